#include "app/settings.h"

#include "app/program_folder.h"
#include "app/settings_number.h"
#include "app/settings_source.h"
#include "link/profile_reader.h"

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

class KeyReader {
 public:
  KeyReader(const std::optional<SettingsSource>& source, LoadedSettings& settings)
      : source_(source), settings_(settings) {}

  const std::string& Text(KeyIndex index) {
    const SettingKey& key = kSettingKeys[index];
    SettingReading& reading = settings_.readings[index];
    reading.key = key.name;
    std::optional<std::string> found;
    if (source_) {
      found = source_->Find(kSettingsSection, key.name);
    }
    reading.fromFile = found.has_value();
    reading.text = found ? std::move(*found) : flashlink::ProfileDefault(key.defaultText);
    return reading.text;
  }

  std::int32_t Number(KeyIndex index) {
    const std::int32_t number = ParseSettingNumber(Text(index), kSettingKeys[index].base);
    settings_.readings[index].number = number;
    return number;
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
  const std::optional<SettingsSource>& source_;
  LoadedSettings& settings_;
};

}  // namespace

LoadedSettings LoadSettings(const std::filesystem::path& file, CIIapParam& param) {
  LoadedSettings settings;
  const std::optional<SettingsSource> source = SettingsSource::Open(file);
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
  return settings;
}

}  // namespace burnbox
