#include "engines/iiap.h"

#include <sys/stat.h>

#include <cstdio>
#include <new>
#include <string>

#include "base/posix_compat.h"
#include "engines/messages.h"
#include "engines/timing.h"

namespace flashlink {

EngineSettings EngineSettingsFrom(const CIIapParam& param) {
  EngineSettings settings = param;
  settings.filePath[sizeof settings.filePath - 1] = '\0';
  return settings;
}

IIAP::IIAP(const EngineSettings& settings, HidLink& link, FailureRecord* failures)
    : settings_(settings),
      link_(link),
      failures_(failures),
      type_(InterfaceTypeOf(settings.interfaceType)) {}

ResultCode IIAP::Run() {
  // Refused before the image is read and before anything goes to the device: a run that
  // would program no chip (the USB sequence would still switch the touch device, the bridge
  // sequences would report a success), and a page delay that would stretch the run out of
  // all proportion. A negative delay is no pause, as the link takes it.
  if (!AnyChipPresent()) {
    SendMessage(kMessageError, kMessageBuffer512,
                "No chip to program: the master, slave 1 and slave 2 addresses are all 0");
    return kResultNoChip;
  }
  if (settings_.pageDelayMs > kFlashlinkLongestPageDelayMs) {
    SendMessage(kMessageError, kMessageBuffer512,
                "Page delay of %d ms is longer than the %d ms that a run takes at most",
                settings_.pageDelayMs, kFlashlinkLongestPageDelayMs);
    return kResultPageDelayTooLong;
  }
  const ResultCode loaded = settings_.eraseMode ? BuildEraseImage() : LoadFirmwareFile();
  if (loaded <= 0) {
    return loaded;
  }
  return RunSequence();
}

ResultCode IIAP::BuildEraseImage() {
  return kResultEraseUnsupported;
}

ResultCode IIAP::RunSequence() {
  return kResultNoSequence;
}

bool IIAP::SetBridgeEntry(bool /*entersIap*/) {
  return false;
}

bool IIAP::AnyChipPresent() const {
  for (const ChipRole& chip : kChipOrder) {
    if (FlashlinkChipPresent(AddressOf(chip))) {
      return true;
    }
  }
  return false;
}

Answer IIAP::WaitAnswer(Millis timeout) {
  return AwaitReport(link_, timeout, answer.data(), 10, failures_);
}

namespace {

// What a path that is not a regular file names, for the refusal.
const char* FileKind(mode_t mode) {
  if (S_ISDIR(mode)) {
    return "a directory";
  }
  if (S_ISFIFO(mode)) {
    return "a FIFO";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  if (S_ISCHR(mode)) {
    return "a character device";
  }
  if (S_ISBLK(mode)) {
    return "a block device";
  }
  return "no regular file";
}

void RefuseFileKind(const char* path, unsigned mode) {
  SendMessage(kMessageError, kMessageBuffer512, "IAP file %s is %s, not a regular file", path,
              FileKind(static_cast<mode_t>(mode)));
}

// An erase-range end as the erase message writes it; a negative one keeps its sign.
std::string RangeEnd(int value) {
  char text[16];
  if (value < 0) {
    std::snprintf(text, sizeof text, "-0x%2.2llX", -static_cast<long long>(value));
  } else {
    std::snprintf(text, sizeof text, "0x%2.2X", static_cast<unsigned>(value));
  }
  return text;
}

}  // namespace

ResultCode IIAP::BuildErasePattern() {
  const int eraseFrom = settings_.eraseFrom;
  const int eraseTo = settings_.eraseTo;
  if (const char* problem = EraseRangeProblem(eraseFrom, eraseTo); problem != nullptr) {
    SendMessage(kMessageError, kMessageBuffer256, "Erase range %s~%s is not valid: %s",
                RangeEnd(eraseFrom).c_str(), RangeEnd(eraseTo).c_str(), problem);
    return kResultEraseRange;
  }
  std::vector<std::uint8_t> bytes;
  try {
    bool valid = false;
    bytes = BuildErasePages(eraseFrom, eraseTo, settings_.eraseValue, valid);
  } catch (const std::bad_alloc&) {
    SendMessage(kMessageError, kMessageBuffer256, "Out of memory for the erase image of %d pages",
                static_cast<int>((static_cast<long long>(eraseTo) - eraseFrom + 1) /
                                 static_cast<long long>(kWordsPerPage)));
    return kResultOutOfMemory;
  }
  image.pageCount = static_cast<int>(bytes.size() / kPageSize);
  image.bytes = std::move(bytes);
  return kResultOk;
}

ResultCode IIAP::LoadFirmwareFile() {
  const char* const filePath = settings_.filePath;
  std::vector<std::uint8_t> bytes;
  const FileRead file = ReadImageFile(filePath, bytes);
  switch (file.state) {
    case FileRead::State::kRead:
      break;
    case FileRead::State::kMissing:
    case FileRead::State::kCannotOpen:
      SendMessage(kMessageError, kMessageBuffer512, "Create %s file handle error!", filePath);
      return kResultFileOpen;
    case FileRead::State::kNotRegular:
      RefuseFileKind(filePath, file.mode);
      return kResultFileOpen;
    case FileRead::State::kReadFailed:
      SendMessage(kMessageError, kMessageBuffer512, "Read File %s error! error code = %d\n",
                  filePath, file.error);
      return kResultFileRead;
    case FileRead::State::kTooLarge:
      // Refused before its pages are read: a chip's 16-bit page address reaches no further.
      SendMessage(kMessageError, kMessageBuffer512,
                  "IAP file %s has %zu pages; an image holds at most %d", filePath,
                  static_cast<std::size_t>(WholePages(file.size)), kMaxPages);
      return kResultFileTooLarge;
    case FileRead::State::kNoMemory:
      SendMessage(kMessageError, kMessageBuffer512, "Out of memory for IAP file %s (%zu bytes)",
                  filePath, static_cast<std::size_t>(file.sizeAtOpen));
      return kResultOutOfMemory;
  }
  if (file.size < file.sizeAtOpen) {
    SendMessage(kMessageError, kMessageBuffer512, "Read file size error!");
    return kResultFileShort;
  }
  const std::uint64_t pages = WholePages(file.size);
  const PageCountProblem problem = CheckPageCount(pages, type_);
  if (problem == PageCountProblem::kTooMany) {
    SendMessage(kMessageError, kMessageBuffer512,
                "IAP file %s has %zu pages; an image holds at most %d", filePath,
                static_cast<std::size_t>(pages), kMaxPages);
    return kResultFileTooLarge;
  }
  if (problem == PageCountProblem::kNoWholePage) {
    // Nothing to program: a run on it would report success with nothing written.
    SendMessage(kMessageError, kMessageBuffer512,
                "IAP file %s holds no whole page: %zu of the %zu bytes of a page", filePath,
                static_cast<std::size_t>(file.size), kPageSize);
    return kResultFileNoPage;
  }
  image.bytes = std::move(bytes);
  image.pageCount = static_cast<int>(pages);
  SendMessage(kMessageInfo, kMessageBuffer512, "Succeed to open IAP file %s with %d pages",
              filePath, image.pageCount);
  if (problem == PageCountProblem::kTooFew) {
    // The SPI first page comes from page 247; a shorter file would send a page that was
    // never in it.
    SendMessage(kMessageError, kMessageBuffer512,
                "IAP file %s has %d pages; %s chips need at least %d", filePath, image.pageCount,
                type_.name, type_.minimumPages);
    return kResultFileTooShort;
  }
  ApplyFirstPageRule(image, type_);
  return kResultOk;
}

ResultCode IIAP::ProgramPresentChips() {
  for (const ChipRole& chip : kChipOrder) {
    const int address = AddressOf(chip);
    if (!FlashlinkChipPresent(address)) {
      continue;
    }
    const ResultCode result = ProgramChipPass(address, chip.index, false);
    if (result <= 0) {
      SendMessage(kMessageError, kMessageBuffer512, "%s", chip.recordFailed);
      return result;
    }
    SendMessage(kMessageInfo, kMessageBuffer512, "%s", chip.burnt);
    Pause(timing::kAfterChipPass);
  }
  return kResultOk;
}

// Steps that the I2C and SPI sequences share.
ResultCode IIAP::EnterIapModeAll() {
  for (const ChipRole& chip : kChipOrder) {
    const int address = AddressOf(chip);
    if (!FlashlinkChipPresent(address)) {
      continue;
    }
    const ResultCode result = EnterIapMode(address);
    if (result <= 0) {
      SendMessage(kMessageError, kMessageBuffer512, "%s", chip.cannotEnterIap);
      return result;
    }
  }
  return kResultOk;
}

ResultCode IIAP::FinishBridgeSequence() {
  // A reset or an IAP release that does not go out stops nothing here: the main programs
  // that follow, or the next phase, find the chips as they are.
  static_cast<void>(ResetPulse());
  for (const ChipRole& chip : kChipOrder) {
    const int address = AddressOf(chip);
    if (!FlashlinkChipPresent(address)) {
      continue;
    }
    const ResultCode result = RunMain(address);
    if (result <= 0) {
      return result;
    }
  }
  if (Settings().updateBootCode) {
    if (!UpdateBootCode()) {
      // Released as well as may be; the failure is the boot code's.
      static_cast<void>(ResetPulse());
      static_cast<void>(LeaveIap());
      return kResultBootCodeUpdate;
    }
    return kResultOk;
  }
  static_cast<void>(LeaveIap());
  return kResultOk;
}

// Short exchanges that change the mode of a chip or of the bridge. The bridge's mode hold and its
// signal lines, as the reset pulse and the boot-code update drive them.
bool IIAP::SendModeHold(std::uint8_t value) {
  const std::uint8_t argument[] = {value};
  return Send(MakeCommand(Shape(), MODE_HOLD, argument));
}

bool IIAP::SendSignals(std::uint8_t b5) {
  const std::uint8_t arguments[] = {0, 0, 0, b5};
  return Send(MakeCommand(Shape(), SIGNALS, arguments));
}

ResultCode IIAP::EnterIapMode(int address) {
  const ReportShape shape = Shape();
  if (!Send(MakeSelectTarget(shape, address))) {
    return kResultSelectWrite;
  }
  if (BridgeEntersIap()) {
    return kResultOk;  // the bridge has put the chip into IAP mode already
  }
  Pause(timing::kBeforeEnterWord);
  const ChipWord& word = (Type().enterWord == EnterWord::kEiapWithNewIap && Settings().newIap)
                             ? kEnterIapWord
                             : ENTER_IAP_KEY;
  if (!Send(MakeChipWord(shape, word))) {
    return kResultEnterIapWrite;
  }
  // The chip may answer; what it says, and whether it says anything, is not needed.
  static_cast<void>(WaitAnswer(timing::kEnterIapAnswer));
  return kResultOk;
}

ResultCode IIAP::RunMain(int address) {
  const ReportShape shape = Shape();
  if (!Send(MakeSelectTarget(shape, address))) {
    return kResultSelectWrite;
  }
  return Send(MakeChipWord(shape, kMainWord)) ? kResultOk : kResultMainWrite;
}

bool IIAP::EnterBridgeIap() {
  const std::uint8_t begin[] = {1};
  return Send(MakeCommand(Shape(), IAP_ENABLE, begin));
}

bool IIAP::LeaveIap() {
  const std::uint8_t end[] = {0};
  return Send(MakeCommand(Shape(), IAP_ENABLE, end));
}

bool IIAP::ResetPulse() {
  if (!SendModeHold(1) || !SendSignals(0x00)) {
    return false;
  }
  Pause(timing::kResetLow);
  if (!SendSignals(0x08)) {
    return false;
  }
  Pause(timing::kResetHigh);
  return SendModeHold(0);
}

bool IIAP::UpdateBootCode() {
  if (!SendModeHold(1)) {
    return false;
  }
  // The chip needs the time to replace its boot code before it can report.
  Pause(timing::kBootCodeSettle);
  if (!Send(MakeChipRead(Shape(), 4))) {
    return false;
  }
  const bool answered = WaitAnswer(timing::kBootCodeAnswer) == Answer::kReport;
  if (!answered) {
    SendMessage(kMessageError, kMessageBuffer256, "Read update boot code feedback timeout");
  }
  SendMessage(kMessageDetail, kMessageBuffer256, "Update boot code ACK: 0x%X 0x%X 0x%X 0x%X",
              answer[2], answer[3], answer[4], answer[5]);
  bool outcome = false;
  const bool status = answer[2] == 'U' && answer[3] == 'V' && answer[4] == 'W';
  if (status && answer[5] == 'U') {
    SendMessage(kMessageError, kMessageBuffer256, "FAIL: Checksum mismatch of embedded Boot code");
  } else if (status && answer[5] == 'X') {
    SendMessage(kMessageNotice, kMessageBuffer256,
                "IGNORING: On-chip and new Boot code are the same");
    outcome = true;
  } else if (status && answer[5] == 'Y') {
    SendMessage(kMessageInfo, kMessageBuffer256,
                "SUCCESS: Finish replacing on-chip Boot code with embedded");
    outcome = true;
  } else {
    SendMessage(kMessageError, kMessageBuffer256, "ERROR: Unknow ACK after Update Boot code");
  }
  const bool closed = SendModeHold(0);
  // Without an answer the bytes judged above are an earlier exchange's: whatever they
  // say, the chip never reported its boot code replaced.
  return outcome && closed && answered;
}

}  // namespace flashlink
