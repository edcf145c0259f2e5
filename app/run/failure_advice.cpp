#include "app/run/failure_advice.h"

#include <utility>

#include "app/run/update_worker.h"

namespace burnbox {

namespace {

// "last page of slave 2 not confirmed (firmware phase, answer EC 00)"
std::string LastPageText(const UnconfirmedLastPage& page) {
  const char* phase = page.phase == Phase::kBootCode ? "boot-code phase" : "firmware phase";
  const std::string answer =
      page.answer == kFlashlinkAnswerTimeout ? "no answer" : "answer " + page.answer;
  return "last page of " + page.chip + " not confirmed (" + phase + ", " + answer + ")";
}

}  // namespace

void LibraryErrors::Note(std::string_view text, int kind) {
  if (kind != kMessageError) {
    return;
  }
  // Line ends and other control characters become blanks: the view shows one line.
  last.assign(text);
  for (char& c : last) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      c = ' ';
    }
  }
  while (!last.empty() && last.back() == ' ') {
    last.pop_back();
  }
}

void LibraryErrors::Take(const FlashlinkFailure& failure) {
  const bool inChip = failure.chip >= 0;
  chip = inChip ? failure.chip : -1;
  pagesWritten = inChip ? failure.pagesWritten : 0;
  pageCount = inChip ? failure.pageCount : 0;
  // A device that went away in one phase stays the cause, whatever a later call came to.
  deviceGone = deviceGone || failure.deviceGone != 0;
}

std::optional<std::string> NextStep(ResultCode result, const LibraryErrors& errors,
                                    std::string_view filePath) {
  if (errors.deviceGone) {
    return "the device went away during the run: check the USB cable and the unit's power, "
           "then program the unit again from the start";
  }
  const std::string file =
      filePath.empty() ? std::string("the phase's file") : "the file " + std::string(filePath);
  switch (result) {
    case kResultNoDevice:
#ifdef _WIN32
      return "check the USB cable and the power of the bridge board or touch device, that the "
             "Device Manager shows it under Human Interface Devices without a warning sign, and "
             "that no other program holds it (burnbox-cli --list-devices shows what is there)";
#else
      return "check the USB cable, the power of the bridge board or touch device, and the udev "
             "rule that lets this user open it (burnbox-cli --list-devices shows what is there)";
#endif
    case kResultDeviceBusy:
      return "another program holds the device: end it (another Burnbox or burnbox-cli on "
             "this device), then start again";
    case kResultNotUnitDevice:
      return "the unit's device was taken away or replaced during its run: that unit is not "
             "fully programmed; program it again from the start (whatever came in its place "
             "is a unit of its own)";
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
    case kResultCallbackThrew:
      return "the program's own handling of a library message failed and ended the phase "
             "there: program the unit again; if it happens again, keep the run's log (--log) "
             "for whoever looks after the station";
    case kResultLastPageUnconfirmed:
      return "a chip did not confirm its last page, which this station's settings make a "
             "failure ([Station] LastPageMustConfirm=1): program the unit again; a chip that "
             "again leaves it unconfirmed needs checking";
    case kResultPageCountMismatch:
      return "the library ended the phase without programming every page of " + file +
             " on every chip: the unit is not fully programmed; program it again, and keep "
             "the run's log (--log) for whoever looks after the station";
    default:
      return std::nullopt;
  }
}

std::optional<std::string> WhereItStopped(const LibraryErrors& errors) {
  if (errors.chip < 0 || (errors.pageCount > 0 && errors.pagesWritten >= errors.pageCount)) {
    return std::nullopt;
  }
  // Pages are counted from 0, as the library's messages and the file's pages are. A chip that
  // stopped at its first page is named without the count.
  std::string where =
      std::string(FlashlinkChipName(errors.chip)) + ", page " + std::to_string(errors.pagesWritten);
  if (errors.pagesWritten > 0 && errors.pageCount > 0) {
    where += " of its " + std::to_string(errors.pageCount) + " (" +
             std::to_string(errors.pagesWritten) + " written)";
  }
  return where;
}

std::vector<std::string> FailureDetails(ResultCode result, const LibraryErrors& errors,
                                        std::string_view filePath) {
  std::vector<std::string> lines;
  if (!errors.last.empty()) {
    lines.push_back("Last error: " + errors.last);
  }
  if (const std::optional<std::string> where = WhereItStopped(errors)) {
    lines.push_back("Where: " + *where);
  }
  if (const std::optional<std::string> step = NextStep(result, errors, filePath)) {
    lines.push_back("Next step: " + *step);
  }
  return lines;
}

std::string LastPageWarning(const std::vector<UnconfirmedLastPage>& pages) {
  std::string text;
  for (const UnconfirmedLastPage& page : pages) {
    if (!text.empty()) {
      text += "; ";
    }
    text += LastPageText(page);
  }
  return text;
}

std::vector<std::string> LastPageLines(const std::vector<UnconfirmedLastPage>& pages) {
  std::vector<std::string> lines;
  for (const UnconfirmedLastPage& page : pages) {
    std::string line = LastPageText(page);
    line[0] = 'L';
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> RefusalDetails(std::string_view reason) {
  return {std::string(reason), "Nothing was programmed: no device was touched."};
}

std::vector<std::string> ShownRefusalDetails(std::string_view reason) {
  std::vector<std::string> lines = RefusalDetails(reason);
  std::string& first = lines.front();
  if (!first.empty() && first[0] >= 'a' && first[0] <= 'z') {
    first[0] = static_cast<char>(first[0] - 'a' + 'A');
  }
  return lines;
}

std::vector<std::string> FailureLines(ResultCode result,
                                      const std::vector<UnconfirmedLastPage>& unconfirmed,
                                      const LibraryErrors& errors, std::string_view filePath) {
  std::vector<std::string> lines = LastPageLines(unconfirmed);
  for (std::string& line : FailureDetails(result, errors, filePath)) {
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace burnbox
