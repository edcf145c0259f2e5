#include "app/failure_advice.h"

#include "app/update_worker.h"

namespace burnbox {

std::optional<std::string> NextStep(ResultCode result, std::string_view lastError,
                                    std::string_view filePath) {
  if (lastError == kDisconnectedMessage) {
    return "the device went away during the run: check the USB cable and the unit's power, "
           "then program the unit again from the start";
  }
  const std::string file =
      filePath.empty() ? std::string("the phase's file") : "the file " + std::string(filePath);
  switch (result) {
    case kResultNoDevice:
      return "check the USB cable, the power of the bridge board or touch device, and the udev "
             "rule that lets this user open it (burnbox-cli --list-devices shows what is there)";
    case kResultDeviceBusy:
      return "another program holds the device: end it (another Burnbox or burnbox-cli on "
             "this device), then start again";
    case kResultFileOpen:
    case kResultFileRead:
    case kResultFileShort:
      return "check " + file + " (BC_FILE_PATH or FW_FILE_PATH): it could not be read whole";
    case kResultFileTooShort:
    case kResultFileNoPage:
    case kResultFileTooLarge:
      return "check " + file +
             " (BC_FILE_PATH or FW_FILE_PATH): it is not a firmware file "
             "for this interface type";
    case kResultInterrupted:
      return "the run was stopped before its end: program the unit again";
    default:
      return std::nullopt;
  }
}

std::vector<std::string> FailureDetails(ResultCode result, std::string_view lastError,
                                        std::string_view filePath) {
  std::vector<std::string> lines;
  if (!lastError.empty()) {
    lines.push_back("Last error: " + std::string(lastError));
  }
  if (const std::optional<std::string> step = NextStep(result, lastError, filePath)) {
    lines.push_back("Next step: " + *step);
  }
  return lines;
}

std::vector<std::string> RefusalDetails(std::string_view reason) {
  // The second line is fixed, so this suits only a run refused before it opened a device.
  return {std::string(reason), "Nothing was programmed: no device was touched."};
}

}  // namespace burnbox
