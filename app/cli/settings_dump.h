// The settings as the program reads them, as one JSON object: for each of the fifteen
// keys the text read (or its default), whether it came from the file, the number it gave
// and the values it set. A technician checks a settings file with it without touching a
// device.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "app/settings.h"
#include "library/Flashlink.h"

namespace burnbox::cli {

nlohmann::ordered_json SettingsAsJson(const std::string& file, const LoadedSettings& settings,
                                      const CIIapParam& param);

}  // namespace burnbox::cli
