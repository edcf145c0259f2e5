#include "app/run/update_view.h"

namespace burnbox {

const char* PhaseName(Phase phase) {
  switch (phase) {
    case Phase::kBootCode:
      return "boot_code";
    case Phase::kFirmware:
      return "firmware";
    case Phase::kRecalibration:
      return "rek";
  }
  return "unknown";
}

}  // namespace burnbox
