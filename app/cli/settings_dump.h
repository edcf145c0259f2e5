// The settings as the program reads them, as one JSON object: for each of the fifteen
// keys (and of the keys of [Station]) the text read (or its default), whether it came from
// the file, the number it gave and the values it set; the notes on them; and, when given,
// what the check before a run says of the settings and their files. A technician checks a settings
// file with it without touching a device.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "Flashlink.h"
#include "app/check/preflight.h"
#include "app/settings/settings.h"

namespace burnbox::cli {

nlohmann::ordered_json SettingsAsJson(const std::string& file, const LoadedSettings& settings,
                                      const CIIapParam& param,
                                      const PreflightResult* check = nullptr);

}  // namespace burnbox::cli
