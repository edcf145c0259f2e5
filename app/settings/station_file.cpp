/*
 * Loads a station's own settings from an ini file and judges unit labels by them. StationFileFor
 * reads the system's file and, when another one is named, that one too, then merges the two;
 * LoadStationFile does each reading. Faults are not thrown: they are left in `problem` with an
 * `exitStatus`, while unknown keys only become notes. UnitLabelProblem later applies the loaded
 * `unitIdPattern` to a label.
 */
#include "app/settings/station_file.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <regex>
#include <string_view>

#include "app/settings/program_folder.h"
#include "app/settings/regular_file.h"
#include "app/settings/settings.h"
#include "app/settings/settings_number.h"
#include "app/settings/settings_source.h"
#include "base/utf8.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace burnbox {

namespace {

// The station file's keys, in [Station].
constexpr std::array<std::string_view, 8> kStationFileKeys = {
    "Name", "Operator",   "UnitIdPattern", "AllowReprogram", "LastPageMustConfirm",
    "Loop", "ReleaseKey", "MetricsFile"};

// Only ASCII letters are folded, so "loop" equals "Loop" while bytes of other letters must match
// exactly.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

// The parameter is unsigned because a UTF-8 byte such as 0xC3 is negative in a signed char and
// would count as below 0x20.
bool IsControl(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

// A switch of the station file: 0 or 1, else a problem.
std::optional<bool> Switch(const SettingsSource& source, std::string_view key,
                           StationFile& station) {
  const std::optional<SettingText> found = source.Find(kStationSection, key);
  // A missing key gives nullopt without a problem, so the caller can tell "not set" from "off".
  if (!found) {
    return std::nullopt;
  }
  // The whole text is checked first, since ParseSettingNumber stops at the first non-digit and
  // would take "1x" for 1. "01" and "+1" do pass as 1.
  if (IsWholeNumber(found->text, 10)) {
    const std::int32_t number = ParseSettingNumber(found->text, 10);
    if (number == 0 || number == 1) {
      return number == 1;
    }
  }
  // The first problem found is kept; a later bad switch does not replace it or its exit status.
  if (station.problem.empty()) {
    station.problem = std::string(key) + "=" + found->text + " in [Station] of the station file " +
                      flashlink::Utf8FromPath(station.path) +
                      " is neither 0 (off) nor 1 (on): say which";
    station.exitStatus = 78;
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path DefaultStationFile() {
#if defined(_WIN32)
  const std::string data =
      flashlink::EnvironmentVariable("ProgramData").value_or("C:\\ProgramData");
  return flashlink::PathFromUtf8(data) / "Burnbox" / "station.ini";
#else
  return StationFolder() / "station.ini";
#endif
}

std::string HostName() {
#if defined(_WIN32)
  wchar_t name[256] = {};
  DWORD size = static_cast<DWORD>(std::size(name));
  if (::GetComputerNameW(name, &size) != 0 && size > 0) {
    return flashlink::Utf8FromUtf16(std::wstring(name, size));
  }
#else
  // One byte less than the buffer is offered, so the zeroed last byte ends the string even when a
  // long name is cut without a terminator.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') {
    return name;
  }
#endif
  return "station";
}

StationFile LoadStationFile(const std::filesystem::path& path, bool named) {
  StationFile station;
  station.path = path;
  station.named = named;
  station.name = HostName();
  const RegularFile contents = ReadRegularFile(path, kMaxSettingsFileBytes);
  if (contents.state != RegularFile::State::kRead) {
    // A missing file is a fault only when it was named. Otherwise the station runs on defaults,
    // with `found` false and the host name as its name.
    if (contents.state != RegularFile::State::kMissing || named) {
      station.problem =
          "the station file " + flashlink::Utf8FromPath(path) + " cannot be read: " +
          (contents.state == RegularFile::State::kMissing ? "it is not there" : contents.problem);
      station.exitStatus = 66;
    }
    return station;
  }
  station.found = true;
  const SettingsSource source = SettingsSource::FromFile(path, contents.bytes);
  // An empty Name counts as none and leaves the host name in place.
  if (const auto name = source.Find(kStationSection, "Name"); name && !name->text.empty()) {
    station.name = name->text;
  }
  if (const auto name = source.Find(kStationSection, "Operator")) {
    station.operatorName = name->text;
  }
  if (const auto pattern = source.Find(kStationSection, "UnitIdPattern")) {
    station.unitIdPattern = pattern->text;
    // Compiled only to find a bad pattern at load time; the result is dropped, and
    // UnitLabelProblem compiles the text again.
    try {
      const std::regex compiled(station.unitIdPattern, std::regex::extended);
    } catch (const std::regex_error& error) {
      station.problem = "UnitIdPattern=" + pattern->text + " in the station file " +
                        flashlink::Utf8FromPath(path) +
                        " is no extended regular expression: " + error.what();
      station.exitStatus = 78;
    }
  }
  if (const auto keys = source.Find(kStationSection, "ReleaseKey")) {
    std::size_t start = 0;
    // Splits at semicolons. "a.pub; b.pub" has 12 characters: the first piece ends at 5, the
    // second runs from 6 to 12 and loses its blank, then `start` is 13 and the loop ends. Without
    // the min, a failed find would make `end + 1` wrap to 0 and the loop would never finish.
    while (start <= keys->text.size()) {
      const std::size_t end = std::min(keys->text.find(';', start), keys->text.size());
      std::string file = keys->text.substr(start, end - start);
      file.erase(0, file.find_first_not_of(" \t"));
      file.erase(file.find_last_not_of(" \t") + 1);
      // Skips the empty pieces that a trailing or doubled semicolon leaves.
      if (!file.empty()) {
        const std::filesystem::path key = flashlink::PathFromUtf8(ToLocalPath(file));
        // A relative key path is taken from the station file's folder, not the current directory:
        // keys/a.pub in /etc/burnbox/station.ini names /etc/burnbox/keys/a.pub.
        station.releaseKeyFiles.push_back(
            flashlink::Utf8FromPath(key.is_absolute() ? key : path.parent_path() / key));
      }
      start = end + 1;
    }
  }
  if (const auto figures = source.Find(kStationSection, "MetricsFile");
      figures && !figures->text.empty()) {
    const std::filesystem::path file = flashlink::PathFromUtf8(ToLocalPath(figures->text));
    station.metricsFile =
        flashlink::Utf8FromPath(file.is_absolute() ? file : path.parent_path() / file);
  }
  // AllowReprogram is off unless set to 1, whereas the next two stay optional so that an absent
  // key remains distinct from 0.
  station.allowReprogram = Switch(source, "AllowReprogram", station).value_or(false);
  station.lastPageMustConfirm = Switch(source, "LastPageMustConfirm", station);
  station.loop = Switch(source, "Loop", station);
  for (const std::string& key : source.KeyNames(kStationSection)) {
    bool known = false;
    for (const std::string_view name : kStationFileKeys) {
      known = known || SameName(key, name);
    }
    if (!known) {
      station.notes.push_back(key + " in [Station] of the station file is not one of its keys (" +
                              "Name, Operator, UnitIdPattern, AllowReprogram, LastPageMustConfirm, "
                              "Loop, ReleaseKey, MetricsFile): it is passed over");
    }
  }
  return station;
}

StationFile StationFileFor(const std::optional<std::filesystem::path>& named) {
  return StationFileFor(DefaultStationFile(), named);
}

// The named file supplies the name, pattern and switches alone, with no fallback to the system's
// values. Release keys add up, the system's first: s1 there and n1 in the named file give s1, n1.
StationFile StationFileFor(const std::filesystem::path& systemFile,
                           const std::optional<std::filesystem::path>& named) {
  StationFile system = LoadStationFile(systemFile, false);
  if (!named) {
    return system;
  }
  StationFile station = LoadStationFile(*named, true);
  // Nothing but the system's own file can drop a key it names.
  station.releaseKeyFiles.insert(station.releaseKeyFiles.begin(), system.releaseKeyFiles.begin(),
                                 system.releaseKeyFiles.end());
  // The named file's own problem goes first, but a fault in the system file still counts, and its
  // text and exit status move together.
  if (station.problem.empty() && !system.problem.empty()) {
    station.problem = system.problem;
    station.exitStatus = system.exitStatus;
  }
  return station;
}

// Gives the first reason to refuse the label, or nullopt when it is acceptable. The length check
// precedes the pattern, so the regex only sees labels within the limit.
std::optional<std::string> UnitLabelProblem(const std::string& label, const StationFile& station) {
  if (label.empty()) {
    return "the label is empty";
  }
  if (label.size() > kLongestUnitLabel) {
    return "the label has " + std::to_string(label.size()) + " characters, more than the " +
           std::to_string(kLongestUnitLabel) + " a label may have";
  }
  for (const char c : label) {
    if (IsControl(static_cast<unsigned char>(c))) {
      return "the label holds a control character";
    }
  }
  if (!flashlink::IsUtf8(label)) {
    return "the label is not UTF-8 text";
  }
  if (!station.unitIdPattern.empty()) {
    // A pattern that does not compile, or a match that throws, refuses the label instead of
    // letting it pass.
    try {
      // regex_match must cover the whole label: [0-9]{4} accepts 1234 but refuses 12345.
      if (!std::regex_match(label, std::regex(station.unitIdPattern, std::regex::extended))) {
        return "the label does not match the station's UnitIdPattern " + station.unitIdPattern;
      }
    } catch (const std::exception& error) {
      return std::string("the station's UnitIdPattern cannot be used: ") + error.what();
    }
  }
  return std::nullopt;
}

}  // namespace burnbox
