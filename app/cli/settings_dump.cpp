#include "app/cli/settings_dump.h"

namespace burnbox::cli {

namespace {

// The values that one key sets, by the name of the field or setting.
nlohmann::ordered_json ValuesOf(std::string_view key, const PhaseSettings& phases,
                                const CIIapParam& param) {
  // Keys are compared exactly, case included, and the values come from either of the two structs.
  // The double braces matter: the inner pair makes an object, while single braces would give an
  // array of name and value.
  if (key == "WIN8_BRIDGE")
    return {{"viaBridge", param.viaBridge}};
  if (key == "NEW_IAP")
    return {{"newIap", param.newIap}};
  // One key fills two fields, so both are shown.
  if (key == "REK_DELAY_TIME")
    return {{"rekDelayMs", phases.rekDelayMs}, {"doRek", phases.doRek}};
  if (key == "INTERFACE")
    return {{"interfaceType", param.interfaceType}};
  if (key == "MASTER_ADDR")
    return {{"masterAddr", param.masterAddr}};
  if (key == "SLAVE1_ADDR")
    return {{"slave1Addr", param.slave1Addr}};
  if (key == "SLAVE2_ADDR")
    return {{"slave2Addr", param.slave2Addr}};
  if (key == "PID")
    return {{"pid", param.pid}};
  if (key == "VDD")
    return {{"vddLevel", param.vddLevel}};
  if (key == "VIO")
    return {{"vioLevel", param.vioLevel}};
  if (key == "BC_FILE_PATH")
    return {{"bootCodePath", phases.bootCodePath}};
  if (key == "FW_FILE_PATH")
    return {{"firmwarePath", phases.firmwarePath}};
  if (key == "Update_BC_Time")
    return {{"bootCodeWaitSeconds", phases.bootCodeWaitSeconds}};
  if (key == "Update_Boot_Code")
    return {{"doBootCode", phases.doBootCode}};
  if (key == "Update_FW")
    return {{"doFirmware", phases.doFirmware}};
  // A key without a branch above still gets its entry, with its text and an empty object as the
  // value.
  return nlohmann::ordered_json::object();
}

// The same for a key of [Station].
nlohmann::ordered_json StationValuesOf(std::string_view key, const StationSettings& station) {
  if (key == "LastPageMustConfirm")
    return {{"lastPageMustConfirm", station.lastPageMustConfirm}};
  return nlohmann::ordered_json::object();
}

nlohmann::ordered_json ReadingAsJson(const SettingReading& reading, nlohmann::ordered_json value) {
  nlohmann::ordered_json entry;
  entry["text"] = reading.text;
  entry["from_file"] = reading.fromFile;
  // Without a number the field is left out, which keeps it apart from a number of 0.
  if (reading.number) {
    entry["number"] = *reading.number;
  }
  entry["value"] = std::move(value);
  return entry;
}

}  // namespace

nlohmann::ordered_json SettingsAsJson(const std::string& file, const LoadedSettings& settings,
                                      const CIIapParam& param, const PreflightResult* check) {
  nlohmann::ordered_json keys = nlohmann::ordered_json::object();
  for (const SettingReading& reading : settings.readings) {
    keys[std::string(reading.key)] =
        ReadingAsJson(reading, ValuesOf(reading.key, settings.phases, param));
  }
  nlohmann::ordered_json station = nlohmann::ordered_json::object();
  for (const SettingReading& reading : settings.stationReadings) {
    station[std::string(reading.key)] =
        ReadingAsJson(reading, StationValuesOf(reading.key, settings.station));
  }
  nlohmann::ordered_json dump;
  dump["file"] = file;
  dump["file_read"] = settings.fileRead;
  dump["section"] = kSettingsSection;
  dump["settings"] = std::move(keys);
  dump["station_section"] = kStationSection;
  dump["station"] = std::move(station);
  dump["notes"] = settings.notes;
  if (check != nullptr) {
    nlohmann::ordered_json result;
    result["passed"] = check->Passed();
    result["exit_status"] = check->exitStatus;
    result["reason"] =
        check->Passed() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(check->reason);
    result["notes"] = check->notes;
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const CheckedFile& checked : check->files) {
      files.push_back({{"phase", PhaseName(checked.phase)},
                       {"path", checked.path},
                       {"size", checked.size},
                       {"pages", checked.pages},
                       {"trailing_bytes", checked.trailingBytes},
                       {"sha256", checked.sha256}});
    }
    result["files"] = std::move(files);
    dump["check"] = std::move(result);
  }
  return dump;
}

}  // namespace burnbox::cli
