/*
 * Simulates a USB device that takes output reports from the host, runs them against in-memory
 * chips and sends back input reports. A report first passes Stalls, where write faults are
 * counted, and then OnOutput, which handles it under the lock, lets the fault plan drop or replace
 * the answer, and hands the result to AnswerPort with a due time. HandleLocked holds the command
 * logic and changes the shared state: the target chip, bus byte, reset line and armed hello.
 * Vanishing and restarting are expressed as new presence times on the platform.
 */
#include "sim/bridge_board.h"

#include <algorithm>
#include <array>
#include <utility>

#include "sim/bridge_protocol.h"

namespace flashlink::sim {

namespace {

constexpr std::size_t kInputReportLength = 65;
constexpr std::uint8_t kTransferSize = static_cast<std::uint8_t>(kPageSize);
constexpr std::uint8_t kResetReleased = 0x08;  // SIGNALS byte 5

// Compares bytes 2 to 5; a report too short to hold all four counts as no match.
bool ArgumentsAre(std::span<const std::uint8_t> report, std::array<std::uint8_t, 4> expected) {
  return report.size() >= 6 && std::equal(expected.begin(), expected.end(), report.begin() + 2);
}

bool BusByteMatches(Bus bus, std::uint8_t selected) {
  if (bus == Bus::kI2c) {
    return selected == 0x81;
  }
  return selected == 0x82 || selected == 0xA2 || selected == 0x83;
}

// A noise report of the kinds that a controller sends unasked: touch reports (ID 0x01),
// status reports (0xCD), and notifications with byte 2 in 0x5B..0x63.
std::vector<std::uint8_t> NoiseReport(int index, std::uint8_t reportId) {
  std::vector<std::uint8_t> report(kInputReportLength, 0);
  switch (index % 3) {
    case 0:
      report[0] = 0x01;
      report[2] = 0x01;  // a finger down
      break;
    case 1:
      report[0] = 0xCD;
      report[2] = 0x5A;
      break;
    default:
      report[0] = reportId;
      // Every third noise report lands here, and byte 2 steps through nine values: index 2 gives
      // 0x5B, index 5 gives 0x5C, index 26 gives 0x63, and index 29 starts again at 0x5B.
      report[2] = static_cast<std::uint8_t>(0x5B + (index / 3) % 9);
      break;
  }
  return report;
}

}  // namespace

AnswerPort::AnswerPort(SimulatedPlatform& platform, InterfaceId input, std::uint8_t reportId,
                       AnswerTiming timing)
    : platform_(platform), input_(input), reportId_(reportId), timing_(timing) {}

// Noise shares the answer's due time and is queued ahead of it. The noise counter runs on between
// calls, so with one noise report per answer the kinds still alternate.
void AnswerPort::Send(Millis due, std::uint8_t echo, const Answer& answer) {
  for (int i = 0; i < timing_.noise; ++i) {
    platform_.DeliverReport(input_, NoiseReport(noiseSent_++, reportId_), due);
  }
  std::vector<std::uint8_t> report(kInputReportLength, 0);
  report[0] = reportId_;
  report[1] = echo;
  // At most 63 answer bytes fit after the ID and echo bytes; a longer answer is cut, a shorter one
  // leaves zeros.
  std::copy_n(answer.begin(), std::min(answer.size(), report.size() - 2), report.begin() + 2);
  platform_.DeliverReport(input_, std::move(report), due);
}

// A null fault plan becomes an empty one, so later code calls it unchecked. The port needs the
// interface number, so `interface_` must stay declared before `port_`.
BridgeBoard::BridgeBoard(SimulatedPlatform& platform, InterfaceSpec spec, BridgeConfig config,
                         std::vector<ChipConfig> chips, AnswerTiming timing,
                         std::shared_ptr<FaultPlan> faults, bool usbDevice)
    : platform_(platform),
      config_(config),
      usbDevice_(usbDevice),
      faults_(faults ? std::move(faults) : std::make_shared<FaultPlan>()),
      interface_(platform.AddInterface(spec)),
      unpluggedAt_(spec.vanishAt),
      port_(platform, interface_, 0, timing),
      busByte_(config.bus == Bus::kI2c ? 0x81 : 0x82),
      appearAt_(spec.appearAt) {
  for (ChipConfig& chip : chips) {
    chips_.emplace_back(std::move(chip));
  }
  platform_.SetOutputHandler(interface_,
                             [this](std::span<const std::uint8_t> report) { OnOutput(report); });
  platform_.SetStallFilter(interface_,
                           [this](std::span<const std::uint8_t> report) { return Stalls(report); });
}

// Both handlers capture `this`, so they are taken off the platform before the members are
// destroyed.
BridgeBoard::~BridgeBoard() {
  platform_.SetOutputHandler(interface_, nullptr);
  platform_.SetStallFilter(interface_, nullptr);
}

// The time is also stored because each later presence change has to pass it again.
void BridgeBoard::AppearAt(Millis appearAt) {
  MutexLock guard(mutex_);
  appearAt_ = appearAt;
  platform_.SetPresence(interface_, appearAt, unpluggedAt_);
}

Millis BridgeBoard::GoneBy(Millis when) const {
  return unpluggedAt_ ? std::min(when, *unpluggedAt_) : when;
}

void BridgeBoard::EnterIapAll() {
  MutexLock guard(mutex_);
  for (Chip& chip : chips_) {
    chip.EnterIapByBridge();
  }
}

std::vector<std::string> BridgeBoard::ChipNames() const {
  MutexLock guard(mutex_);
  std::vector<std::string> names;
  for (const Chip& chip : chips_) {
    names.push_back(chip.name());
  }
  return names;
}

namespace {

// Serves both FindLocked overloads: a const vector yields a const pointer. Where two chips share a
// name, the first is found.
template <typename Chips>
auto FindChip(Chips& chips, const std::string& name) -> decltype(&chips.front()) {
  for (auto& chip : chips) {
    if (chip.name() == name) {
      return &chip;
    }
  }
  return nullptr;
}

}  // namespace

Chip* BridgeBoard::FindLocked(const std::string& name) {
  return FindChip(chips_, name);
}

const Chip* BridgeBoard::FindLocked(const std::string& name) const {
  return FindChip(chips_, name);
}

std::optional<std::map<std::uint16_t, Page>> BridgeBoard::Flash(const std::string& chip) const {
  MutexLock guard(mutex_);
  const Chip* found = FindLocked(chip);
  return found != nullptr ? std::optional(found->flash()) : std::nullopt;
}

std::optional<std::vector<std::uint8_t>> BridgeBoard::Dump(const std::string& chip) const {
  MutexLock guard(mutex_);
  const Chip* found = FindLocked(chip);
  return found != nullptr ? std::optional(found->Dump()) : std::nullopt;
}

std::optional<bool> BridgeBoard::InIap(const std::string& chip) const {
  MutexLock guard(mutex_);
  const Chip* found = FindLocked(chip);
  return found != nullptr ? std::optional(found->InIap()) : std::nullopt;
}

bool BridgeBoard::Preload(const std::string& chip, const Page& page) {
  MutexLock guard(mutex_);
  Chip* found = FindLocked(chip);
  if (found == nullptr) {
    return false;
  }
  found->Preload(page);
  return true;
}

// Three cases: before any select, the chip named "master" if there is one; after a matching
// select, that chip; after a select that matched nothing, null.
Chip* BridgeBoard::TargetLocked() {
  if (!targetChosen_) {
    return FindLocked("master");
  }
  return target_ ? &chips_[*target_] : nullptr;
}

std::string BridgeBoard::TargetNameLocked() {
  const Chip* target = TargetLocked();
  return target != nullptr ? target->name() : std::string();
}

bool BridgeBoard::ChipsReachableLocked() const {
  return usbDevice_ || (resetReleased_ && BusByteMatches(config_.bus, busByte_));
}

// A pending departure is settled before the fault plan is asked, so this write uses up no stall
// fault.
bool BridgeBoard::Stalls(std::span<const std::uint8_t> report) {
  MutexLock guard(mutex_);
  if (leaving_) {
    // Unplugged after its last answer: this report finds no device.
    leaving_ = false;
    platform_.SetPresence(interface_, appearAt_, GoneBy(platform_.clock().Now()));
    return false;
  }
  return faults_->OnWrite(Classify(report), TargetNameLocked());
}

void BridgeBoard::SetRestart(Millis after, std::function<void(Millis returnAt)> restarted) {
  MutexLock guard(mutex_);
  restartAfter_ = after;
  restarted_ = std::move(restarted);
}

void BridgeBoard::OnOutput(std::span<const std::uint8_t> report) {
  std::optional<Millis> returnAt;
  std::function<void(Millis)> restarted;
  {
    MutexLock guard(mutex_);
    returnAt = OnOutputLocked(report);
    // Copied under the lock and called after its release, so the callback can use methods that
    // lock `mutex_`, such as AppearAt.
    restarted = restarted_;
  }
  if (returnAt && restarted) {
    restarted(*returnAt);
  }
}

std::optional<Millis> BridgeBoard::OnOutputLocked(std::span<const std::uint8_t> report) {
  // A report with another ID in byte 0 is not one of this device's reports.
  if (report.size() < 4 || report[0] != 0) {
    // HandleLocked reads bytes 1 to 3 unchecked and relies on the length test above.
    return std::nullopt;
  }
  const Millis now = platform_.clock().Now();
  const Command command = Classify(report);
  // Taken before the command runs, because a select changes the target: faults on a select are
  // matched against the previous chip.
  const std::string targetName = TargetNameLocked();
  Millis due = now + port_.latency();
  const bool helloBefore = helloArmed_;
  std::optional<Answer> answer = HandleLocked(report, command, now, due);
  // HandleLocked disarms the hello on the report that triggers it, even when no answer follows.
  // That send is then counted as kHello, not as its own command.
  const bool hello = helloBefore && !helloArmed_;
  // Judged before faults touch the answer, so a page whose answer is dropped still counts as
  // taken.
  const bool pageTaken =
      command == Command::kWritePage && answer && !answer->empty() && answer->front() == kPageTaken;

  const AnswerFate fate =
      hello ? faults_->OnSend(Command::kHello, "") : faults_->OnSend(command, targetName);
  // A replacement wins over a drop, and is sent even where the device itself had no answer.
  if (fate.replacement) {
    answer = fate.replacement;
  } else if (fate.drop) {
    answer.reset();
  }
  if (answer) {
    port_.Send(due, report[1], *answer);
  }
  if (pageTaken && faults_->OnPageTaken()) {
    // The cable comes out once the board has answered for the page: at the latest 1 ms
    // after that answer, at once when the host writes again.
    leaving_ = true;
    platform_.SetPresence(interface_, appearAt_, GoneBy(due + Millis(1)));
  }
  if (usbDevice_ && restartAfter_ && command == Command::kInterfaceSelect &&
      ArgumentsAre(report, {0, 0, 0, 0})) {
    // The update is over: the device restarts into its normal mode.
    const Millis leaves = GoneBy(now + Millis(1));
    platform_.SetPresence(interface_, appearAt_, leaves);
    // For example, a report at 1000 ms with a restart time of 500 ms leaves at 1001 and returns at
    // 1501.
    return leaves + *restartAfter_;
  }
  return std::nullopt;
}

// Expects at least four bytes. `due` comes in as now plus latency, and only the hello moves it.
std::optional<Answer> BridgeBoard::HandleLocked(std::span<const std::uint8_t> report,
                                                Command command, Millis now, Millis& due) {
  Chip* target = TargetLocked();
  const bool reachable = target != nullptr && ChipsReachableLocked();
  switch (report[1]) {
    case SELECT_TARGET: {
      // Set before the size check, so a malformed select leaves no target instead of falling back
      // to the master.
      targetChosen_ = true;
      target_.reset();
      if (report[2] != kTransferSize) {
        return std::nullopt;
      }
      // The loop runs on after a match: if chips share an address, each is told of the select and
      // the last becomes the target.
      for (std::size_t i = 0; i < chips_.size(); ++i) {
        if (chips_[i].address() == report[3]) {
          target_ = i;
          chips_[i].Selected();
        }
      }
      return std::nullopt;
    }
    case CHIP_IO: {
      if (!reachable) {
        return std::nullopt;
      }
      // Zero means a read, with the count in byte 3; otherwise the chip's bytes start at byte 3,
      // so a 65-byte report carries at most 62.
      const std::size_t length = report[2];
      if (length == 0) {
        return target->Read(report[3], now);
      }
      if (3 + length > report.size()) {
        return std::nullopt;
      }
      return target->Write(report.subspan(3, length), now);
    }
    case PAGE_DATA: {
      // Data starts at byte 4, so a 65-byte report holds up to 61 bytes and a 132-byte page needs
      // at least three chunks.
      const std::size_t count = report[3];
      if (reachable && 4 + count <= report.size()) {
        target->Stage(report[2], report.subspan(4, count));
      }
      return std::nullopt;
    }
    case WRITE_PAGE: {
      if (!reachable) {
        return std::nullopt;
      }
      // Without a staged address the page fault is not consulted, and so not counted.
      const std::optional<std::uint16_t> address = target->StagedAddress();
      const bool damage = address && faults_->OnPage(*address, target->name());
      return Answer{target->WritePage(now, damage)};
    }
    case IAP_ENABLE:
      // Reaches every chip, whatever the target, bus or reset state.
      if (config_.entersIap && report[2] == 1) {
        for (Chip& chip : chips_) {
          chip.EnterIapByBridge();
        }
      }
      return std::nullopt;
    default:
      break;
  }
  // A USB device stops here, so its bus, reset and hello state keep their initial values.
  if (usbDevice_) {
    return std::nullopt;
  }
  // The board's own set-up: bus, reset line, power, and the hello that ends it.
  bool helloNow = false;
  switch (command) {
    case Command::kInterfaceSelect:
      // Zero matches neither bus and cuts the chips off. In the other form any byte 4 is stored,
      // even one that names no bus; other arguments leave the selection alone.
      if (ArgumentsAre(report, {0, 0, 0, 0})) {
        busByte_ = 0;
      } else if (report[2] == 0 && report[3] == 0x80 && report.size() > 5 && report[5] == 0x82) {
        busByte_ = report[4];
      }
      break;
    case Command::kSignals: {
      const bool released = report.size() > 5 && (report[5] & kResetReleased) != 0;
      // Chips boot only on the change from held to released. The line starts released, so
      // repeating the release does not restart them.
      if (released && !resetReleased_) {
        for (Chip& chip : chips_) {
          chip.Boot();
        }
      }
      resetReleased_ = released;
      // Needs the exact arguments: 0x09 in byte 5 releases the reset line too, but brings no
      // hello.
      helloNow = helloArmed_ && ArgumentsAre(report, {0, 0, 0, kResetReleased});
      break;
    }
    case Command::kPower:
      if (ArgumentsAre(report, {0, 0, 0, 0xA2})) {
        helloArmed_ = true;
      }
      break;
    case Command::kBusSetup:
      helloNow = helloArmed_;
      break;
    default:
      break;
  }
  if (!helloNow) {
    return std::nullopt;
  }
  // Disarmed before the reachability check, so a set-up on the wrong bus uses up the hello and
  // POWER must be sent again.
  helloArmed_ = false;
  if (!ChipsReachableLocked()) {
    return std::nullopt;  // a controller on the wrong bus never says hello
  }
  // Added to the latency: with the defaults of 1 ms and 50 ms, the hello is due 51 ms after the
  // report.
  due += config_.helloDelay;
  const std::uint8_t tail = config_.entersIap ? 0x80 : 0x55;
  return Answer{0x55, 0x55, tail, tail};
}

}  // namespace flashlink::sim
