/*
 * Sorts raw bridge reports into commands and decides, event by event, which faults of a plan
 * strike. The hooks for a write, an answer, a page and a taken page each match the event against
 * the faults of their own kinds; the first three also advance a counter per fault that picks the
 * occurrences to hit. The counters are shared under one mutex. Signals are the exception to
 * working under it: they are gathered while it is held and sent after its release, because sending
 * one waits for the program to react.
 */
#include "sim/faults.h"

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "sim/bridge_protocol.h"

namespace flashlink::sim {

namespace {

struct NamedCommand {
  Command command;
  std::string_view name;
};

// Read in both directions, by name and by command. A command without an entry here could not be
// named in a plan and would print as "unknown".
constexpr std::array kCommandNames = {
    NamedCommand{Command::kUnknown, "unknown"},
    NamedCommand{Command::kHello, "hello"},
    NamedCommand{Command::kSelect, "select"},
    NamedCommand{Command::kRunIap, "run_iap"},
    NamedCommand{Command::kPageData, "page_data"},
    NamedCommand{Command::kWritePage, "write_page"},
    NamedCommand{Command::kFeedback, "feedback"},
    NamedCommand{Command::kBootStatus, "boot_status"},
    NamedCommand{Command::kChipRead, "chip_read"},
    NamedCommand{Command::kEnterIap, "enter_iap"},
    NamedCommand{Command::kMain, "main"},
    NamedCommand{Command::kUnlock, "unlock"},
    NamedCommand{Command::kRecalibrate, "rek"},
    NamedCommand{Command::kRegisterRead, "register_read"},
    NamedCommand{Command::kChipWrite, "chip_write"},
    NamedCommand{Command::kBusSetup, "bus_setup"},
    NamedCommand{Command::kI2cSetup, "i2c_setup"},
    NamedCommand{Command::kPostHello, "post_hello"},
    NamedCommand{Command::kSignals, "signals"},
    NamedCommand{Command::kInterfaceSelect, "interface_select"},
    NamedCommand{Command::kPower, "power"},
    NamedCommand{Command::kModeHold, "mode_hold"},
    NamedCommand{Command::kIapEnable, "iap_enable"},
};

bool WordIs(std::span<const std::uint8_t> word, const ChipWord& expected) {
  return std::equal(expected.begin(), expected.end(), word.begin(), word.end());
}

// Byte 2 is the number of bytes for the chip. When it is 0, byte 3 is the read count, so 00 00 00
// 02 is a feedback read; otherwise the chip's bytes start at byte 3, so 00 00 01 42 is Run-IAP.
Command ClassifyChipIo(std::span<const std::uint8_t> report) {
  if (report.size() < 4) {
    return Command::kUnknown;
  }
  const std::size_t length = report[2];
  if (length == 0) {
    switch (report[3]) {
      case 2:
        return Command::kFeedback;
      case 4:
        return Command::kBootStatus;
      default:
        return Command::kChipRead;
    }
  }
  if (length == 1) {
    return Command::kRunIap;
  }
  // The word fills bytes 3 to 6, so a report under 7 bytes cannot hold one and must not reach the
  // subspan below.
  if (length != 4 || report.size() < 7) {
    return Command::kChipWrite;
  }
  const std::span<const std::uint8_t> word = report.subspan(3, 4);
  // Both enter words count, whichever one the target chip was made for: the sorting knows nothing
  // of the chip.
  if (WordIs(word, kEnterIapWord) || WordIs(word, ENTER_IAP_KEY)) {
    return Command::kEnterIap;
  }
  if (WordIs(word, kMainWord)) {
    return Command::kMain;
  }
  if (WordIs(word, UNLOCK_KEY)) {
    return Command::kUnlock;
  }
  if (WordIs(word, kRecalibrateWord)) {
    return Command::kRecalibrate;
  }
  // Byte 1 of the word is left open, so any 53 xx 00 01 matches.
  if (word[0] == 0x53 && word[2] == 0x00 && word[3] == 0x01) {
    return Command::kRegisterRead;
  }
  return Command::kChipWrite;
}

}  // namespace

Command Classify(std::span<const std::uint8_t> report) {
  if (report.size() < 2) {
    return Command::kUnknown;
  }
  switch (report[1]) {
    case CHIP_IO:
      return ClassifyChipIo(report);
    case BUS_SETUP:
      return Command::kBusSetup;
    case I2C_SETUP:
      return Command::kI2cSetup;
    case POST_HELLO:
      return Command::kPostHello;
    case SIGNALS:
      return Command::kSignals;
    case INTERFACE_SELECT:
      return Command::kInterfaceSelect;
    case POWER:
      return Command::kPower;
    case MODE_HOLD:
      return Command::kModeHold;
    case SELECT_TARGET:
      return Command::kSelect;
    case PAGE_DATA:
      return Command::kPageData;
    case WRITE_PAGE:
      return Command::kWritePage;
    case IAP_ENABLE:
      return Command::kIapEnable;
    default:
      return Command::kUnknown;
  }
}

std::optional<Command> CommandFromName(std::string_view name) {
  for (const NamedCommand& named : kCommandNames) {
    // "unknown" is refused like a name that is not listed, because kUnknown in a signal fault
    // means that no command was given.
    if (named.name == name && named.command != Command::kUnknown) {
      return named.command;
    }
  }
  return std::nullopt;
}

std::string_view CommandName(Command command) {
  for (const NamedCommand& named : kCommandNames) {
    if (named.command == command) {
      return named.name;
    }
  }
  return "unknown";
}

FaultPlan::FaultPlan(std::vector<Fault> faults) {
  for (Fault& fault : faults) {
    faults_.push_back(Armed{std::move(fault), 0});
  }
}

// Counts the event as well as judging it, so it must run once per matching event and only after
// the other conditions hold. With skip 2 and count 3, events 3, 4 and 5 are hit and the sixth is
// not; with count 0 every event from the third on is hit.
bool FaultPlan::Hit(Armed& armed) {
  ++armed.seen;
  const Fault& fault = armed.fault;
  return armed.seen > fault.skip && (fault.count == 0 || armed.seen <= fault.skip + fault.count);
}

namespace {

bool ChipMatches(const Fault& fault, std::string_view chip) {
  return fault.chip.empty() || fault.chip == chip;
}

}  // namespace

#ifndef _WIN32
namespace {

// Whether `signal`, SIGHUP, SIGINT or SIGTERM waits to be taken by the process.
bool SignalPending(int signal) {
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  // The other three are watched whichever signal was sent, so one that was already waiting holds
  // the device back as well.
  for (const int watched : {signal, SIGHUP, SIGINT, SIGTERM}) {
    if (sigismember(&pending, watched) == 1) {
      return true;
    }
  }
  return false;
}

// Whether every other thread of this process waits for something: none is still at work
// on a signal it took (running, or ready to run).
bool OtherThreadsWait() {
  const std::string self = std::to_string(::gettid());
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    const std::string id = task.path().filename().string();
    // The calling thread is running while it looks; counting it would make the answer false every
    // time.
    if (id == self) {
      continue;
    }
    std::string stat;
    std::getline(std::ifstream(task.path() / "stat"), stat);
    // "<id> (<name>) <state> ...": the name may hold anything, the state follows its last ')'.
    const std::size_t nameEnd = stat.rfind(')');
    // A thread that ended since the listing leaves an empty line and counts as waiting. State D,
    // an uninterruptible sleep such as disk access, counts as work still going on.
    if (nameEnd != std::string::npos && nameEnd + 2 < stat.size() &&
        (stat[nameEnd + 2] == 'R' || stat[nameEnd + 2] == 'D')) {
      return false;
    }
  }
  return true;
}

}  // namespace
#endif

void SignalOwnProcess(int signal) {
#ifdef _WIN32
  (void)signal;
#else
  // Aimed at the process, not at this thread, so any thread that does not block the signal may
  // take it. If sending fails there is nothing to wait for.
  if (::kill(::getpid(), signal) != 0) {
    return;
  }
  // A signal leaves the pending set when a thread of the program takes it, before the
  // program acts on it: the device goes on once it was taken and every other thread waits
  // again, so that whatever the program does with it is done. A signal that nobody takes
  // (blocked, with no thread reading it) stays pending: the wait is bounded.
  for (int waited = 0; (SignalPending(signal) || !OtherThreadsWait()) && waited < 10'000;
       ++waited) {
    // At most 10,000 rounds of 100 microseconds, so a signal nobody takes costs about a second or
    // somewhat more.
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
#endif
}

AnswerFate FaultPlan::OnSend(Command command, std::string_view chip) {
  AnswerFate fate;
  std::vector<int> signals;
  {
    MutexLock guard(mutex_);
    for (Armed& armed : faults_) {
      const Fault& fault = armed.fault;
      // A signal fault without a command comes at a page (OnPageTaken).
      const bool bySend = fault.kind == FaultKind::kDrop || fault.kind == FaultKind::kReplace ||
                          (fault.kind == FaultKind::kSignal && fault.command != Command::kUnknown);
      // Hit stands last so that only events of the right kind, command and chip move the counter.
      if (!bySend || fault.command != command || !ChipMatches(fault, chip) || !Hit(armed)) {
        continue;
      }
      if (fault.kind == FaultKind::kSignal) {
        signals.push_back(fault.signal);
      } else if (fault.kind == FaultKind::kDrop) {
        fate.drop = true;
      } else if (!fate.replacement) {
        // The first replacement in plan order wins. Later ones that match have still used up one
        // of their occurrences, and a drop is recorded beside a replacement, not instead of it.
        fate.replacement = fault.answer;
      }
    }
  }
  // The mutex is free by now; held through the wait, it would block every other hook for that
  // long.
  for (const int signal : signals) {
    SignalOwnProcess(signal);
  }
  return fate;
}

bool FaultPlan::OnWrite(Command command, std::string_view chip) {
  MutexLock guard(mutex_);
  bool stall = false;
  for (Armed& armed : faults_) {
    const Fault& fault = armed.fault;
    if (fault.kind == FaultKind::kStall && fault.command == command && ChipMatches(fault, chip)) {
      // Hit comes before `|| stall` so that each matching fault counts the event even when an
      // earlier one already stalls it.
      stall = Hit(armed) || stall;
    }
  }
  return stall;
}

bool FaultPlan::OnPage(std::uint16_t address, std::string_view chip) {
  MutexLock guard(mutex_);
  bool damage = false;
  for (Armed& armed : faults_) {
    const Fault& fault = armed.fault;
    // The plan counts pages while the address is in data words, 64 to a page: page 3 matches
    // address 192.
    if (fault.kind == FaultKind::kCorruptPage && address == fault.page * 64 &&
        ChipMatches(fault, chip)) {
      damage = Hit(armed) || damage;
    }
  }
  return damage;
}

bool FaultPlan::OnPageTaken() {
  bool vanish = false;
  std::vector<int> signals;
  {
    MutexLock guard(mutex_);
    // One count for all chips, starting at 1 with the first page taken. Since it must equal
    // `pages` exactly, a fault here fires at most once, and its skip, count and chip play no part.
    const int taken = ++pagesTaken_;
    for (const Armed& armed : faults_) {
      const Fault& fault = armed.fault;
      if (fault.pages != taken) {
        continue;
      }
      if (fault.kind == FaultKind::kVanish) {
        vanish = true;
      } else if (fault.kind == FaultKind::kSignal && fault.command == Command::kUnknown) {
        signals.push_back(fault.signal);
      }
    }
  }
  // Any signals are sent and waited for before the caller learns that the device is to vanish.
  for (const int signal : signals) {
    SignalOwnProcess(signal);
  }
  return vanish;
}

}  // namespace flashlink::sim
