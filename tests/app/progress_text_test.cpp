// The elapsed time, the remaining-time estimate and the failure text of the progress
// display, and the lines beneath a failure.
#include "app/run/progress_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/run/failure_advice.h"
#include "app/run/update_worker.h"

namespace burnbox {
namespace {

TEST(ProgressText, ElapsedTimeWrapsAtADay) {
  const std::pair<std::int64_t, const char*> rows[] = {
      {0, "00:00:00"},    {5, "00:00:05"},     {61, "00:01:01"},    {3599, "00:59:59"},
      {3600, "01:00:00"}, {86399, "23:59:59"}, {86400, "00:00:00"}, {90061, "01:01:01"},
  };
  for (const auto& [seconds, text] : rows) {
    EXPECT_EQ(ElapsedText(seconds), text) << seconds;
  }
}

TEST(ProgressText, RemainingTimeFromTheRateSoFar) {
  struct Row {
    std::int64_t elapsed;
    std::int32_t steps;
    std::int32_t total;
    std::optional<std::string> text;
  };
  const Row rows[] = {
      {40, 20, 100, "00:02:40"},    // 2 s a step, 80 steps to go
      {40, 10, 100, std::nullopt},  // ten steps are too few to judge by
      {0, 0, 100, std::nullopt},
      {7, 11, 100, "00:00:56"},  // 0.636 s a step x 89 = 56.6, cut to 56
      {50, 100, 100, "00:00:00"},
      // More steps came than the total announced (a short count): nothing left to wait
      // for that the display knows of; never a negative time.
      {65, 120, 0, "00:00:00"},
      {65, 130, 117, "00:00:00"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(RemainingText(row.elapsed, row.steps, row.total), row.text)
        << row.elapsed << " s, " << row.steps << " of " << row.total;
  }
  EXPECT_EQ(RemainingSeconds(65, 120, 0), 0);
  // Absurd rates stay within 32 bits.
  EXPECT_EQ(RemainingSeconds(std::int64_t{1} << 40, 11, 2000000000), 2147483647);
}

TEST(ProgressText, FailureTextNamesThePhaseAndTheResult) {
  EXPECT_EQ(FailureText("F/W Updating...", -2), "F/W Updating... FAILED(-2)");
  EXPECT_EQ(FailureText("Boot Code Downloading...", -109), "Boot Code Downloading... FAILED(-109)");
}

// What the library's latest call came to, as FlashlinkLastFailure gives it.
FlashlinkFailure Came(ResultCode result, int chip = -1, int pagesWritten = 0, int pageCount = 0,
                      bool deviceGone = false) {
  FlashlinkFailure failure{};
  failure.size = sizeof failure;
  failure.result = result;
  failure.chip = chip;
  failure.pagesWritten = pagesWritten;
  failure.pageCount = pageCount;
  failure.deviceGone = deviceGone ? 1 : 0;
  return failure;
}

// Beneath a failure: the library's last error message, and the next step for the failures
// an operator can do something about. The message is only shown; what the run came to is
// read from the fields of the phase's last library call.
TEST(FailureAdvice, TheLastErrorAndTheNextStep) {
  struct Row {
    ResultCode result;
    const char* lastError;
    bool deviceGone;
    std::vector<std::string> lines;
  };
#ifdef _WIN32
  const std::string noDevice =
      "Next step: check the USB cable and the power of the bridge board or touch device, that "
      "the Device Manager shows it under Human Interface Devices without a warning sign, and "
      "that no other program holds it (burnbox-cli --list-devices shows what is there)";
#else
  const std::string noDevice =
      "Next step: check the USB cable, the power of the bridge board or touch device, and the "
      "udev rule that lets this user open it (burnbox-cli --list-devices shows what is there)";
#endif
  const std::string goneStep =
      "Next step: the device went away during the run: check the USB cable and the unit's "
      "power, then program the unit again from the start";
  const Row rows[] = {
      {kResultNoDevice, "", false, {noDevice}},
      {kResultDeviceBusy,
       "Device /dev/hidraw3 is in use by another program",
       false,
       {"Last error: Device /dev/hidraw3 is in use by another program",
        "Next step: another program holds the device: end it (another Burnbox or burnbox-cli "
        "on this device), then start again"}},
      {kResultFileOpen,
       "Create IAP/fw.bin file handle error!",
       false,
       {"Last error: Create IAP/fw.bin file handle error!",
        "Next step: check the file IAP/fw.bin (BC_FILE_PATH or FW_FILE_PATH): it could not be "
        "read whole"}},
      {kResultFileNoPage,
       "",
       false,
       {"Next step: check the file IAP/fw.bin (BC_FILE_PATH or FW_FILE_PATH): it is not a "
        "firmware file for this interface type"}},
      {kResultPageFailed,
       "Programming Fail, exceed 5 times!",
       false,
       {"Last error: Programming Fail, exceed 5 times!"}},
      // A device gone in the middle: whatever code the step gave, the cable and the unit.
      {kResultWritePageTimeout,
       "Device disconnected",
       true,
       {"Last error: Device disconnected", goneStep}},
      // The field says it, never the text: a message that reads the same is only shown.
      {kResultWritePageTimeout, "Device disconnected", false, {"Last error: Device disconnected"}},
      {kResultWritePageWrite, "", true, {goneStep}},
      {kResultInterrupted,
       "",
       false,
       {"Next step: the run was stopped before its end: program the unit again"}},
      {kResultCallbackThrew,
       "The program's message callback threw in Do_IAP: std::bad_alloc; the call ended there",
       false,
       {"Last error: The program's message callback threw in Do_IAP: std::bad_alloc; the call "
        "ended there",
        "Next step: the program's own handling of a library message failed and ended the phase "
        "there: program the unit again; if it happens again, keep the run's log (--log) for "
        "whoever looks after the station"}},
      {kResultRekTimeout, "", false, {}},
  };
  for (const Row& row : rows) {
    LibraryErrors errors;
    errors.Note("Write Page 0 failed 1, ACK=EC 00", kMessageError);
    errors.Note("Waiting Hello...", kMessageInfo);
    errors.last.clear();
    if (*row.lastError != '\0') {
      errors.Note(row.lastError, kMessageError);
    }
    errors.Take(Came(row.result, -1, 0, 0, row.deviceGone));
    EXPECT_EQ(FailureDetails(row.result, errors, "IAP/fw.bin"), row.lines)
        << row.result << " " << row.lastError << " " << row.deviceGone;
  }
  // An error on two lines is shown on one.
  LibraryErrors twoLines;
  twoLines.Note("Slave 1 Record Fail\n", kMessageError);
  EXPECT_EQ(FailureDetails(kResultRekTimeout, twoLines, ""),
            (std::vector<std::string>{"Last error: Slave 1 Record Fail"}));
  EXPECT_EQ(
      RefusalDetails("the reason"),
      (std::vector<std::string>{"the reason", "Nothing was programmed: no device was touched."}));
}

// Which chip and page, from the fields of the phase's last call; the chip-start and progress
// messages are not read.
TEST(FailureAdvice, WhereItStoppedFromTheFields) {
  struct Row {
    FlashlinkFailure failure;
    std::optional<std::string> where;
  };
  const Row rows[] = {
      {Came(kResultPageFailed, 1, 3, 5), "slave 1, page 3 of its 5 (3 written)"},
      {Came(kResultWritePageTimeout, 0, 4, 5), "master, page 4 of its 5 (4 written)"},
      // Stopped at its first page: the chip and the page alone.
      {Came(kResultSelectWrite, 2, 0, 5), "slave 2, page 0"},
      {Came(kResultPageFailed, 0, 0, 2), "master, page 0"},
      // Outside a chip's pages: before the first chip, after the last page, a success.
      {Came(kResultMainWrite), std::nullopt},
      {Came(kResultNoDevice), std::nullopt},
      {Came(kResultOk), std::nullopt},
      {Came(kResultMainWrite, 2, 5, 5), std::nullopt},
      {Came(kResultMainWrite, -7, 2, 5), std::nullopt},
  };
  for (const Row& row : rows) {
    LibraryErrors errors;
    errors.Take(row.failure);
    EXPECT_EQ(WhereItStopped(errors), row.where)
        << row.failure.result << " chip " << row.failure.chip << " " << row.failure.pagesWritten
        << "/" << row.failure.pageCount;
  }

  LibraryErrors page;
  page.Note("1", kMessageChipStart);
  page.Note("3/5", kMessageProgress);
  page.Note("Programming Fail, exceed 5 times!", kMessageError);
  page.Note("Slave 1 Record Fail", kMessageError);
  EXPECT_EQ(FailureDetails(kResultPageFailed, page, ""),
            (std::vector<std::string>{"Last error: Slave 1 Record Fail"}));
  page.Take(Came(kResultPageFailed, 1, 3, 5));
  EXPECT_EQ(FailureDetails(kResultPageFailed, page, ""),
            (std::vector<std::string>{"Last error: Slave 1 Record Fail",
                                      "Where: slave 1, page 3 of its 5 (3 written)"}));

  // Each phase's value takes the place of the one before; a device that went away stays the
  // cause for the rest of the run.
  LibraryErrors run;
  run.Take(Came(kResultOk, -1, 0, 0, true));
  run.Take(Came(kResultNoDevice));
  EXPECT_EQ(WhereItStopped(run), std::nullopt);
  EXPECT_TRUE(run.deviceGone);
  EXPECT_EQ(NextStep(kResultNoDevice, run, ""),
            "the device went away during the run: check the USB cable and the unit's power, "
            "then program the unit again from the start");
}

}  // namespace
}  // namespace burnbox
