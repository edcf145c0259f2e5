// burnbox-cli --check-release: the release check's verdict on the station's settings as lines,
// file by file, touching no device.
#pragma once

#include <string>

#include "app/station/station.h"

namespace burnbox::cli {

// The verdict's lines, and the program's exit status for it: 0 for a release that may run (or a
// station without release keys), 78 for one the station refuses, else the check's own refusal.
std::string ReleaseReport(const Station& station, int& status);

}  // namespace burnbox::cli
