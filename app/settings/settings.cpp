#include "app/settings/settings.h"

#include <algorithm>
#include <cstdio>

#include "app/settings/program_folder.h"
#include "app/settings/settings_number.h"
#include "app/settings/settings_source.h"
#include "profile/profile_reader.h"

namespace burnbox {

namespace {

enum KeyIndex : std::size_t {
  kWin8Bridge,
  kNewIap,
  kRekDelayTime,
  kInterface,
  kMasterAddr,
  kSlave1Addr,
  kSlave2Addr,
  kPid,
  kVdd,
  kVio,
  kBcFilePath,
  kFwFilePath,
  kUpdateBcTime,
  kUpdateBootCode,
  kUpdateFw,
};

enum StationKeyIndex : std::size_t {
  kLastPageMustConfirm,
  kLoop,
};

std::string Hex(std::int32_t number) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(number));
  return text;
}

// What a key's number means for the run, as the tail of a note: ", so there is no master".
std::string MeaningOf(KeyIndex index, std::int32_t number) {
  switch (index) {
    case kWin8Bridge:
      return number == 1 ? ", so the device is reached directly"
                         : ", so the device is reached through the bridge board";
    case kNewIap:
      return number == 1 ? ", so NEW_IAP is on" : ", so NEW_IAP is off";
    case kRekDelayTime:
      return number == 0 ? ", so there is no recalibration" : "";
    case kInterface:
      return ", so the interface type is " + std::to_string(number);
    case kMasterAddr:
      return number == 0 ? ", so there is no master" : ", so the master is at " + Hex(number);
    case kSlave1Addr:
      return number == 0 ? ", so there is no slave 1" : ", so slave 1 is at " + Hex(number);
    case kSlave2Addr:
      return number == 0 ? ", so there is no slave 2" : ", so slave 2 is at " + Hex(number);
    case kPid:
      return ", so the product ID is " + Hex(number);
    case kUpdateBootCode:
      return number == 1 ? ", so the boot-code phase is on" : ", so the boot-code phase is off";
    case kUpdateFw:
      return number == 1 ? ", so the firmware phase is on" : ", so the firmware phase is off";
    default:
      return "";
  }
}

class KeyReader {
 public:
  KeyReader(const std::optional<SettingsSource>& source, LoadedSettings& settings)
      : source_(source), settings_(settings) {}

  const std::string& Text(KeyIndex index) {
    return Read(kSettingsSection, kSettingKeys[index], settings_.readings[index]);
  }

  std::int32_t Number(KeyIndex index) {
    return Number(kSettingsSection, kSettingKeys[index], settings_.readings[index],
                  [index](std::int32_t number) { return MeaningOf(index, number); });
  }

  // A switch of [Station]: on only for the number 1.
  bool StationSwitch(std::size_t index) {
    const SettingKey& key = kStationKeys[index];
    return Number(kStationSection, key, settings_.stationReadings[index],
                  [&key](std::int32_t number) {
                    return ", so " + std::string(key.name) + (number == 1 ? " is on" : " is off");
                  }) == 1;
  }

  // A wait in seconds, kept within 0..kMaxWaitSeconds; what was changed becomes a note.
  std::int32_t WaitSeconds(KeyIndex index, std::int32_t seconds, std::string_view consequence) {
    const std::string name(kSettingKeys[index].name);
    if (seconds < 0) {
      settings_.notes.push_back(name + " is " + std::to_string(seconds) +
                                ": a wait cannot be negative, so there is none; " +
                                std::string(consequence));
      return 0;
    }
    if (seconds > kMaxWaitSeconds) {
      settings_.notes.push_back(name + " is " + std::to_string(seconds) + " s: longer than the " +
                                std::to_string(kMaxWaitSeconds) + " s a wait may last, so it is " +
                                std::to_string(kMaxWaitSeconds) + " s");
      return kMaxWaitSeconds;
    }
    return seconds;
  }

 private:
  const std::string& Read(std::string_view section, const SettingKey& key,
                          SettingReading& reading) {
    reading.section = section;
    reading.key = key.name;
    std::optional<SettingText> found;
    if (source_) {
      found = source_->Find(section, key.name);
    }
    reading.fromFile = found.has_value();
    reading.text = found ? std::move(found->text) : flashlink::ProfileDefault(key.defaultText);
    reading.length = found ? found->length : reading.text.size();
    return reading.text;
  }

  // The key read as a number of its base; a text that is not wholly a number becomes a
  // note that says what it reads as and, from `meaning`, what that means for the run.
  template <typename Meaning>
  std::int32_t Number(std::string_view section, const SettingKey& key, SettingReading& reading,
                      const Meaning& meaning) {
    const std::int32_t number = ParseSettingNumber(Read(section, key, reading), key.base);
    reading.number = number;
    if (reading.fromFile && !IsWholeNumber(reading.text, key.base)) {
      std::string note = std::string(key.name);
      note += reading.text.empty() ? " is empty" : " is \"" + reading.text + "\"";
      note +=
          key.base == 16 ? ", not wholly a hexadecimal number" : ", not wholly a decimal number";
      note += ": it reads as " + std::to_string(number) + meaning(number);
      settings_.notes.push_back(std::move(note));
    }
    return number;
  }

  const std::optional<SettingsSource>& source_;
  LoadedSettings& settings_;
};

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The edit distance of two names, case aside: the insertions, deletions and replacements
// that make one the other.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) {
    row[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const std::size_t replace = diagonal + (Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1);
      row[j] = std::min({replace, above + 1, row[j - 1] + 1});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// How many characters two names share at their start, case aside.
std::size_t CommonStart(std::string_view a, std::string_view b) {
  std::size_t n = 0;
  while (n < a.size() && n < b.size() && Lower(a[n]) == Lower(b[n])) {
    ++n;
  }
  return n;
}

// A note for each key of `section` that is none of `keys` (matched as the reader matches
// them, whatever the case), naming the known key nearest to it: such a key is never read,
// and is most often a known one misspelt. Of two keys as near, the one that starts as the
// name does is nearer (FW_PATH: FW_FILE_PATH rather than NEW_IAP).
template <std::size_t N>
void NoteUnknownKeys(const SettingsSource& source, std::string_view section,
                     const std::array<SettingKey, N>& keys, std::vector<std::string>& notes) {
  for (const std::string& name : source.KeyNames(section)) {
    if (EditDistance(name, kReleaseKeyName) == 0) {
      // A release cannot choose the keys it is checked with.
      notes.push_back(name + " in [" + std::string(section) +
                      "] of the settings file is ignored: only the station's own settings file "
                      "names the keys a release must be signed with");
      continue;
    }
    const SettingKey* nearest = nullptr;
    std::size_t distance = 0;
    std::size_t start = 0;
    for (const SettingKey& key : keys) {
      const std::size_t d = EditDistance(name, key.name);
      const std::size_t common = CommonStart(name, key.name);
      if (nearest == nullptr || d < distance || (d == distance && common > start)) {
        nearest = &key;
        distance = d;
        start = common;
      }
    }
    if (nearest != nullptr && distance > 0) {
      notes.push_back(name + " in [" + std::string(section) +
                      "] is not a key of the settings, so it is not read; the nearest key is " +
                      std::string(nearest->name));
    }
  }
}

// A section or a key written twice: which one is read (the first, as the system's reader
// takes it) is said, since the other may be the one that was meant.
void NoteRepeats(const flashlink::Profile& profile, std::vector<std::string>& notes) {
  for (const std::string_view section : {kSettingsSection, kStationSection}) {
    const std::string name = "[" + std::string(section) + "]";
    if (const std::size_t count = profile.SectionCount(section); count > 1) {
      notes.push_back(name + " is written " + std::to_string(count) +
                      " times: only the first is read, the others are not");
    }
    for (const std::string& key : profile.RepeatedKeys(section)) {
      notes.push_back(key + " is written more than once in " + name +
                      ": the first one is read, the others are not");
    }
  }
}

}  // namespace

bool IsWholeNumber(std::string_view text, int base) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
    ++i;
  }
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    ++i;
  }
  if (base == 16 && i + 1 < text.size() && text[i] == '0' &&
      (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    i += 2;
  }
  if (i == text.size()) {
    return false;
  }
  for (; i < text.size(); ++i) {
    const char c = text[i];
    const bool digit = (c >= '0' && c <= '9') ||
                       (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    if (!digit) {
      return false;
    }
  }
  return true;
}

LoadedSettings LoadSettings(const std::filesystem::path& file, CIIapParam& param) {
  LoadedSettings settings;
  // A file past the limit is refused by the check before the run, and never read whole.
  const RegularFile contents = ReadRegularFile(file, kMaxSettingsFileBytes);
  settings.fileState = contents.state;
  settings.fileProblem = contents.problem;
  settings.fileSize = contents.size;
  std::optional<SettingsSource> source;
  if (contents.state == RegularFile::State::kRead) {
    source = SettingsSource::FromFile(file, contents.bytes);
    settings.sectionFound = source->HasSection(kSettingsSection);
    settings.fileBytes = contents.bytes;
  }
  settings.fileRead = source.has_value();
  KeyReader read(source, settings);
  PhaseSettings& phases = settings.phases;

  // 1 means the device is reached directly; any other value, through the bridge board.
  param.viaBridge = read.Number(kWin8Bridge) != 1;
  param.newIap = read.Number(kNewIap) == 1;
  // Any value but 0 asks for the recalibration, a negative one too (without a wait).
  const std::int32_t rekDelay = read.Number(kRekDelayTime);
  phases.doRek = rekDelay != 0;
  phases.rekDelayMs =
      read.WaitSeconds(kRekDelayTime, rekDelay, "the recalibration runs at once") * 1000;
  param.interfaceType = read.Number(kInterface);
  param.masterAddr = read.Number(kMasterAddr);
  param.slave1Addr = read.Number(kSlave1Addr);
  param.slave2Addr = read.Number(kSlave2Addr);
  param.pid = read.Number(kPid);
  param.vddLevel = read.Number(kVdd);
  param.vioLevel = read.Number(kVio);
  phases.bootCodePath = ToLocalPath(read.Text(kBcFilePath));
  phases.firmwarePath = ToLocalPath(read.Text(kFwFilePath));
  phases.bootCodeWaitSeconds = read.WaitSeconds(kUpdateBcTime, read.Number(kUpdateBcTime),
                                                "the firmware phase follows the boot code at once");
  // Only a number equal to 1 switches a phase on: 2, yes or true leave it off.
  phases.doBootCode = read.Number(kUpdateBootCode) == 1;
  phases.doFirmware = read.Number(kUpdateFw) == 1;

  settings.station.lastPageMustConfirm = read.StationSwitch(kLastPageMustConfirm);
  settings.station.loop = read.StationSwitch(kLoop);

  if (source) {
    NoteUnknownKeys(*source, kSettingsSection, kSettingKeys, settings.notes);
    NoteUnknownKeys(*source, kStationSection, kStationKeys, settings.notes);
    NoteRepeats(flashlink::Profile::Parse(contents.bytes), settings.notes);
  }
  return settings;
}

}  // namespace burnbox
