// Reading a scenario file: its sections and keys into a Scenario, every problem named by
// section and key.
#include "sim/scenario.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <csignal>
#include <utility>

#include "base/utf8.h"
#include "link/build_settings.h"
#include "link/product_ids.h"

namespace flashlink::sim {

namespace {

constexpr std::string_view kScenarioSection = "scenario";
constexpr std::string_view kBridgeSection = "bridge";
constexpr std::string_view kUsbSection = "usb";
constexpr std::array<std::string_view, 3> kChipSections = {"master", "slave1", "slave2"};
constexpr std::string_view kFaultPrefix = "fault";
constexpr std::string_view kPlugPrefix = "plug";

constexpr std::array<std::string_view, 9> kScenarioKeys = {
    "device", "vendor_id", "latency_ms", "noise",         "transcript",
    "dump",   "serial",    "usb_port",   "held_elsewhere"};
constexpr std::array<std::string_view, 3> kBridgeKeys = {"bus", "enters_iap", "hello_ms"};
constexpr std::array<std::string_view, 4> kUsbKeys = {"product_id", "layout", "return_ms",
                                                      "restart_ms"};
constexpr std::array<std::string_view, 9> kChipKeys = {
    "address",       "enter",      "run_iap_answer", "needs_run_iap", "boots_to",
    "enter_busy_ms", "program_ms", "boot_status",    "flash"};
constexpr std::array<std::string_view, 4> kPlugKeys = {"serial", "usb_port", "plugged_ms",
                                                       "unplugged_ms"};
constexpr std::array<std::string_view, 9> kFaultKeys = {
    "kind", "command", "chip", "skip", "count", "answer", "page", "pages", "signal"};

// Changes ASCII letters only and does not depend on the locale; other bytes pass through as they
// are.
std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower;
}

// Takes decimal or 0x-prefixed hex with an optional leading minus: "0x1F" gives 31 and "-12" gives
// -12. The sign is removed first so that the prefix is also found in "-0x10", which gives -16.
std::optional<long long> ParseNumber(std::string_view text) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  int base = 10;
  // At least one character must follow the prefix. A bare "0x" stays decimal, stops at the x and
  // is refused below.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The whole text has to be consumed, so "12ms" is refused rather than read as 12; a value too
  // large for long long is refused through the error code.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// Reads the keys of one section and keeps the first problem.
class SectionReader {
 public:
  // The profile and the error string are held by reference and must outlive the reader. All
  // readers of one parse share the same error string, which is how the first problem of the whole
  // file wins.
  SectionReader(const Profile& profile, std::string section, std::string& error)
      : profile_(profile), section_(std::move(section)), error_(error) {}

  bool ok() const { return error_.empty(); }
  const std::string& section() const { return section_; }

  std::optional<std::string> Text(std::string_view key) const {
    return profile_.Find(section_, key);
  }

  // For values compared without regard to case. A missing key stays nullopt, so callers can tell
  // it from an empty value.
  std::optional<std::string> Word(std::string_view key) const {
    const std::optional<std::string> text = Text(key);
    return text ? std::optional(Lower(*text)) : std::nullopt;
  }

  // Returns the fallback both for a missing key, which is no error, and for a bad value, which is
  // recorded. The fallback itself is not checked against the range, and a caller that must insist
  // on the key has to test for it separately.
  long long Number(std::string_view key, long long fallback, long long min, long long max) {
    const std::optional<std::string> text = Text(key);
    if (!text) {
      return fallback;
    }
    const std::optional<long long> value = ParseNumber(*text);
    if (!value || *value < min || *value > max) {
      Fail(key, "\"" + *text + "\" is not a number from " + std::to_string(min) + " to " +
                    std::to_string(max));
      return fallback;
    }
    // The value lies within min and max here, which is what lets callers narrow it to 8 or 16 bits
    // by a cast.
    return *value;
  }

  // Whole milliseconds from 0 up to 3,600,000, which is one hour.
  Millis Duration(std::string_view key, Millis fallback) {
    return Millis(Number(key, fallback.count(), 0, 3'600'000));
  }

  bool Bool(std::string_view key, bool fallback) {
    const std::optional<std::string> word = Word(key);
    if (!word) {
      return fallback;
    }
    if (*word == "1" || *word == "true" || *word == "yes" || *word == "on") {
      return true;
    }
    if (*word == "0" || *word == "false" || *word == "no" || *word == "off") {
      return false;
    }
    Fail(key, "\"" + *word + "\" is not true or false");
    return fallback;
  }

  // One of `choices`, by index; `fallback` when the key is missing.
  template <std::size_t N>
  std::size_t Choice(std::string_view key, const std::array<std::string_view, N>& choices,
                     std::size_t fallback) {
    // Callers turn the returned index into an enum or a flag, so the order of the choices carries
    // meaning and not just their spelling.
    const std::optional<std::string> word = Word(key);
    if (!word) {
      return fallback;
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (*word == choices[i]) {
        return i;
      }
    }
    // The message lists the accepted words, for example: "uart" is not one of i2c, spi.
    std::string known;
    for (const std::string_view choice : choices) {
      known += known.empty() ? "" : ", ";
      known += choice;
    }
    Fail(key, "\"" + *word + "\" is not one of " + known);
    return fallback;
  }

  std::filesystem::path Path(std::string_view key, const std::filesystem::path& baseDir) const {
    const std::optional<std::string> text = Text(key);
    if (!text || text->empty()) {
      return {};
    }
    const std::filesystem::path path = PathFromUtf8(*text);
    return path.is_relative() && !baseDir.empty() ? baseDir / path : path;
  }

  void Fail(std::string_view key, const std::string& message) {
    // Later problems are dropped, since parsing goes on with fallback values after a failure and
    // may run into consequences of the first one.
    if (ok()) {
      error_ = "[" + section_ + "] " + std::string(key) + ": " + message;
    }
  }

  // Catches misspelt keys, which would otherwise be ignored and leave their defaults in force. The
  // message shows the key as the file spells it.
  template <std::size_t N>
  void OnlyKeys(const std::array<std::string_view, N>& known) {
    for (const std::string& key : profile_.KeyNames(section_)) {
      if (std::find(known.begin(), known.end(), Lower(key)) == known.end()) {
        Fail(key, "not a key of this section");
      }
    }
  }

 private:
  const Profile& profile_;
  std::string section_;
  std::string& error_;
};

// Hex bytes separated by spaces, commas or tabs, each with or without 0x: "0xe0, 00" gives the two
// bytes E0 and 00. Nullopt for a bad token and for text without any byte.
std::optional<Answer> ParseBytes(std::string_view text) {
  Answer bytes;
  std::string token;
  const auto flush = [&]() {
    // Neighbouring separators, as in ", ", produce empty tokens, which are passed over and are no
    // error.
    if (token.empty()) {
      return true;
    }
    std::string_view digits = token;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
      digits.remove_prefix(2);
    }
    unsigned value = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    token.clear();
    // Refuses leftovers such as the g in "1g", and anything above one byte, such as "100", which
    // is 256.
    if (error != std::errc() || end != digits.data() + digits.size() || value > 0xFF) {
      return false;
    }
    bytes.push_back(static_cast<std::uint8_t>(value));
    return true;
  };
  for (const char c : text) {
    if (c == ' ' || c == ',' || c == '\t') {
      if (!flush()) {
        return std::nullopt;
      }
    } else {
      token += c;
    }
  }
  // The last token has no separator after it, so it is still waiting in the buffer when the loop
  // ends.
  if (!flush() || bytes.empty()) {
    return std::nullopt;
  }
  return bytes;
}

// Fills one ChipConfig from its section. After a recorded failure the values no longer matter,
// because ParseScenario returns nothing once the error is set.
void ReadChip(SectionReader& reader, const std::string& name, const std::filesystem::path& baseDir,
              Scenario& scenario) {
  reader.OnlyKeys(kChipKeys);
  ChipConfig chip;
  chip.name = name;
  // The address has no default. Number would quietly return its fallback 0 for a missing key, a
  // value outside the range 1 to 255 that it accepts from the file.
  if (!reader.Text("address")) {
    reader.Fail("address", "missing");
    return;
  }
  chip.address = static_cast<std::uint8_t>(reader.Number("address", 0, 1, 0xFF));
  chip.enterWord = reader.Choice("enter", std::array<std::string_view, 2>{"key", "eiap"}, 0) == 1
                       ? EnterWord::kEiap
                       : EnterWord::kKey;
  chip.runIapAnswersFa =
      reader.Choice("run_iap_answer", std::array<std::string_view, 2>{"address", "fa"}, 0) == 1;
  // The default depends on the section: false for master, true for slave1 and slave2.
  chip.needsRunIap = reader.Bool("needs_run_iap", name != "master");
  chip.bootsToIap =
      reader.Choice("boots_to", std::array<std::string_view, 2>{"main", "iap"}, 0) == 1;
  chip.enterBusy = reader.Duration("enter_busy_ms", Millis(0));
  chip.programTime = reader.Duration("program_ms", Millis(0));
  const std::string status = reader.Text("boot_status").value_or("Y");
  // An empty value is refused as well, since its size is 0; the test for empty further down only
  // keeps front() from being called on an empty string.
  if (status.size() != 1) {
    reader.Fail("boot_status", "\"" + status + "\" is not one letter");
  }
  chip.bootStatus = static_cast<std::uint8_t>(status.empty() ? 'Y' : status.front());
  const std::filesystem::path flash = reader.Path("flash", baseDir);
  if (!flash.empty()) {
    // Kept beside the ChipConfig and under the same name, so the name is the link between a chip
    // and its flash file.
    scenario.flash[name] = flash;
  }
  scenario.chips.push_back(std::move(chip));
}

// A signal fault: the signal, and when it comes: once the device has taken a number of
// pages (`pages`), or at a send of a command (`command`, with `chip`, `skip` and `count`).
void ReadSignalFault(SectionReader& reader, Fault& fault) {
#ifdef _WIN32
  (void)fault;
  // Any signal fault makes the whole scenario fail here, because this sets the shared error.
  reader.Fail("kind", "\"signal\" is not available on Windows");
#else
  // The two arrays are parallel: the index found in the names picks the number, so an entry has to
  // be added to both at the same position.
  static constexpr std::array<std::string_view, 5> kNames = {"hup", "int", "term", "pipe", "stop"};
  static constexpr std::array<int, 5> kNumbers = {SIGHUP, SIGINT, SIGTERM, SIGPIPE, SIGSTOP};
  if (!reader.Text("signal")) {
    reader.Fail("signal", "missing (hup, int, term, pipe or stop)");
    return;
  }
  fault.signal = kNumbers[reader.Choice("signal", kNames, 0)];
  const std::optional<std::string> name = reader.Word("command");
  // Equal means both keys are present or both are missing, and either is an error; exactly one of
  // them has to be given.
  if (reader.Text("pages").has_value() == name.has_value()) {
    reader.Fail("pages", "a signal comes at a page (pages) or at a send (command): one of the two");
    return;
  }
  if (!name) {
    // The command stays kUnknown on this path, which marks the signal as one that comes by page
    // count.
    fault.pages = static_cast<int>(reader.Number("pages", 1, 1, 1'000'000));
    return;
  }
  const std::optional<Command> command = CommandFromName(*name);
  if (!command) {
    reader.Fail("command", "\"" + *name + "\" is not a command that is sent");
    return;
  }
  fault.command = *command;
#endif
}

void ReadFault(SectionReader& reader, Scenario& scenario) {
  // Checks against the keys of all fault kinds together, so a key that belongs to another kind,
  // such as "page" in a drop fault, is accepted and not used.
  reader.OnlyKeys(kFaultKeys);
  static constexpr std::array<std::string_view, 6> kKinds = {"drop",         "replace", "stall",
                                                             "corrupt_page", "vanish",  "signal"};
  if (!reader.Text("kind")) {
    reader.Fail("kind", "missing");
    return;
  }
  Fault fault;
  // The index is cast straight to FaultKind, so kKinds must list the names in the order of the
  // enumerators: "stall" is index 2 and so is kStall.
  fault.kind = static_cast<FaultKind>(reader.Choice("kind", kKinds, 0));
  fault.skip = static_cast<int>(reader.Number("skip", 0, 0, 1'000'000));
  // Skip and count form a window over the matching sends: skip 2 with count 3 hits the third,
  // fourth and fifth. A count of 0 is accepted and hits none.
  fault.count = static_cast<int>(reader.Number("count", 1, 0, 1'000'000));
  if (const std::optional<std::string> chip = reader.Word("chip")) {
    // Looks only at chips already read, which is why ParseScenario reads the fault sections in a
    // second pass. An empty value is no chip name and is refused; leaving out the key means any
    // chip.
    const bool known =
        std::any_of(scenario.chips.begin(), scenario.chips.end(),
                    [&](const ChipConfig& present) { return present.name == *chip; });
    if (!known) {
      reader.Fail("chip", "\"" + *chip + "\" is not a chip of this scenario");
    }
    fault.chip = *chip;
  }
  switch (fault.kind) {
    case FaultKind::kDrop:
    case FaultKind::kReplace:
    case FaultKind::kStall: {
      const std::optional<std::string> name = reader.Word("command");
      const std::optional<Command> command = name ? CommandFromName(*name) : std::nullopt;
      // A stall acts on a write, and kHello stands for an answer without a send of its own, so it
      // can be dropped or replaced but not stalled.
      if (!command || (fault.kind == FaultKind::kStall && *command == Command::kHello)) {
        reader.Fail("command", "\"" + name.value_or("") + "\" is not a command that is sent");
        return;
      }
      fault.command = *command;
      if (fault.kind == FaultKind::kReplace) {
        // A missing answer is parsed as empty text, which ParseBytes refuses, so both cases give
        // the same message.
        const std::optional<Answer> answer = ParseBytes(reader.Text("answer").value_or(""));
        if (!answer) {
          reader.Fail("answer", "hex bytes wanted, e.g. \"e0 00\"");
          return;
        }
        fault.answer = *answer;
      }
      break;
    }
    case FaultKind::kCorruptPage:
      if (!reader.Text("page")) {
        reader.Fail("page", "missing");
      }
      // The page's address word is 64 times this number and must fit 16 bits: page 1023 gives
      // 65472, while 1024 would give 65536.
      fault.page = static_cast<int>(reader.Number("page", 0, 0, 1023));
      break;
    case FaultKind::kVanish:
      if (!reader.Text("pages")) {
        reader.Fail("pages", "missing");
      }
      fault.pages = static_cast<int>(reader.Number("pages", 1, 1, 1'000'000));
      break;
    case FaultKind::kSignal:
      ReadSignalFault(reader, fault);
      break;
  }
  // Reached with an error set too, when a check above did not return; the scenario is then thrown
  // away by ParseScenario.
  scenario.faults.push_back(std::move(fault));
}

// One board of the timeline.
void ReadPlug(SectionReader& reader, Scenario& scenario) {
  reader.OnlyKeys(kPlugKeys);
  Plug plug;
  plug.section = reader.section();
  const std::optional<std::string> serial = reader.Text("serial");
  if (!serial) {
    // A board without one is said so: "serial =" with nothing after it.
    reader.Fail("serial", "missing: give the board's serial number, or nothing for none");
    return;
  }
  plug.serial = *serial;
  plug.usbPort = reader.Text("usb_port").value_or("");
  plug.pluggedAt = reader.Duration("plugged_ms", Millis(0));
  if (reader.Text("unplugged_ms")) {
    plug.unpluggedAt = reader.Duration("unplugged_ms", Millis(0));
    if (reader.ok() && *plug.unpluggedAt <= plug.pluggedAt) {
      reader.Fail("unplugged_ms", std::to_string(plug.unpluggedAt->count()) +
                                      " is not after plugged_ms (" +
                                      std::to_string(plug.pluggedAt.count()) + ")");
    }
  }
  scenario.plugs.push_back(std::move(plug));
}

// The boards in the order they are plugged in; two boards never share a USB port at once.
void CheckTimeline(Scenario& scenario, std::string& error) {
  std::stable_sort(scenario.plugs.begin(), scenario.plugs.end(),
                   [](const Plug& a, const Plug& b) { return a.pluggedAt < b.pluggedAt; });
  for (std::size_t i = 0; i < scenario.plugs.size() && error.empty(); ++i) {
    const Plug& later = scenario.plugs[i];
    for (std::size_t j = 0; j < i; ++j) {
      const Plug& earlier = scenario.plugs[j];
      if (!later.usbPort.empty() && later.usbPort == earlier.usbPort &&
          (!earlier.unpluggedAt || *earlier.unpluggedAt > later.pluggedAt)) {
        error =
            "[" + later.section + "] plugged_ms: USB port " + later.usbPort +
            " still holds the board of [" + earlier.section + "] " +
            (earlier.unpluggedAt ? "until " + std::to_string(earlier.unpluggedAt->count()) + " ms"
                                 : "for good");
        break;
      }
    }
  }
}

bool IsChipSection(const std::string& name) {
  return std::find(kChipSections.begin(), kChipSections.end(), name) != kChipSections.end();
}

}  // namespace

std::optional<Scenario> ParseScenario(const Profile& profile, const std::filesystem::path& baseDir,
                                      std::string& error) {
  error.clear();
  Scenario scenario;
  SectionReader top(profile, std::string(kScenarioSection), error);
  if (!profile.HasSection(kScenarioSection) || !top.Text("device")) {
    error = "[scenario] device: missing (bridge or usb)";
    return std::nullopt;
  }
  top.OnlyKeys(kScenarioKeys);
  scenario.device = top.Choice("device", std::array<std::string_view, 2>{"bridge", "usb"}, 0) == 1
                        ? DeviceKind::kUsb
                        : DeviceKind::kBridge;
  scenario.vendorId =
      static_cast<std::uint16_t>(top.Number("vendor_id", build::kVendorId, 0, 0xFFFF));
  scenario.timing.latency = top.Duration("latency_ms", Millis(1));
  scenario.timing.noise = static_cast<int>(top.Number("noise", 0, 0, 100));
  scenario.transcript = top.Path("transcript", baseDir);
  scenario.dump = top.Path("dump", baseDir);
  // Where the device sits, for choosing it with a device selector; unset: not told.
  scenario.serial = top.Text("serial").value_or("");
  scenario.usbPort = top.Text("usb_port").value_or("");
  scenario.heldElsewhere = top.Bool("held_elsewhere", false);

  for (const std::string& written : profile.SectionNames()) {
    const std::string name = Lower(written);
    SectionReader reader(profile, written, error);
    if (name == kScenarioSection || name.starts_with(kFaultPrefix)) {
      continue;  // faults come after the chips they may name
    }
    if (name.starts_with(kPlugPrefix)) {
      if (scenario.plugs.size() == kMaxPlugs) {
        reader.Fail("", "more than " + std::to_string(kMaxPlugs) + " boards plugged in");
        return std::nullopt;
      }
      ReadPlug(reader, scenario);
      if (!error.empty()) {
        return std::nullopt;
      }
      continue;
    }
    if (name == kBridgeSection && scenario.device == DeviceKind::kBridge) {
      reader.OnlyKeys(kBridgeKeys);
      scenario.bridge.bus =
          reader.Choice("bus", std::array<std::string_view, 2>{"i2c", "spi"}, 0) == 1 ? Bus::kSpi
                                                                                      : Bus::kI2c;
      scenario.bridge.entersIap = reader.Bool("enters_iap", false);
      scenario.bridge.helloDelay = reader.Duration("hello_ms", Millis(50));
    } else if (name == kUsbSection && scenario.device == DeviceKind::kUsb) {
      reader.OnlyKeys(kUsbKeys);
      scenario.usb.productId = static_cast<std::uint16_t>(
          reader.Number("product_id", scenario.usb.productId, 1, 0xFFFF));
      if (scenario.usb.productId == kIapProductId) {
        reader.Fail("product_id", "0x0b is the IAP product ID");
      }
      scenario.usb.layout = static_cast<TouchLayout>(
          reader.Choice("layout", std::array<std::string_view, 3>{"one", "split", "combined"}, 0));
      scenario.usb.returnAfter = reader.Duration("return_ms", Millis(1500));
      if (reader.Text("restart_ms")) {
        scenario.usb.restartAfter = reader.Duration("restart_ms", Millis(0));
      }
    } else if (IsChipSection(name)) {
      ReadChip(reader, name, baseDir, scenario);
    } else {
      reader.Fail("", "not a section of a " +
                          std::string(scenario.device == DeviceKind::kUsb ? "usb" : "bridge") +
                          " scenario");
    }
    if (!error.empty()) {
      return std::nullopt;
    }
  }
  for (const std::string& written : profile.SectionNames()) {
    if (Lower(written).starts_with(kFaultPrefix)) {
      SectionReader reader(profile, written, error);
      ReadFault(reader, scenario);
    }
  }
  if (error.empty() && !scenario.plugs.empty()) {
    // Each board of a timeline says where it sits; a device of the scenario's own would be
    // one more.
    for (const std::string_view key : {std::string_view("serial"), std::string_view("usb_port")}) {
      if (top.Text(key) && error.empty()) {
        top.Fail(key, "each [plug] section names its own board's; not here as well");
      }
    }
    CheckTimeline(scenario, error);
  }
  if (!error.empty()) {
    return std::nullopt;
  }
  std::sort(scenario.chips.begin(), scenario.chips.end(),
            [](const ChipConfig& a, const ChipConfig& b) { return a.name < b.name; });
  return scenario;
}

LoadedSimulation Simulation::FromFile(const std::filesystem::path& file,
                                      std::shared_ptr<Clock> clock) {
  std::string problem;
  const std::optional<Profile> profile = Profile::Load(file, kMaxScenarioFileBytes, &problem);
  if (!profile) {
    return {nullptr, Utf8FromPath(file) + ": " + problem};
  }
  std::string error;
  std::optional<Scenario> scenario = ParseScenario(*profile, file.parent_path(), error);
  if (!scenario) {
    return {nullptr, Utf8FromPath(file) + ": " + error};
  }
  return FromScenario(std::move(*scenario), std::move(clock));
}

LoadedSimulation Simulation::FromText(std::string_view text, std::shared_ptr<Clock> clock,
                                      const std::filesystem::path& baseDir) {
  std::string error;
  // The temporary Profile lives until the call has returned, which is enough because the Scenario
  // holds copies and no references into it.
  std::optional<Scenario> scenario = ParseScenario(Profile::Parse(text), baseDir, error);
  if (!scenario) {
    return {nullptr, error};
  }
  return FromScenario(std::move(*scenario), std::move(clock));
}

}  // namespace flashlink::sim
