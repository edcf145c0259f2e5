// Flashlink: firmware update of a touch controller's chips over USB HID.
//
// The C++ header of libflashlink.so (flashlink.dll on Windows); flashlink_c.h, which it
// includes, is the same library for C and other languages. A caller fills a
// CIIapParam, registers a message callback, and for each phase runs SetParams, Connect,
// (ConfigureTarvoBridge in bridge mode), Execute, (UnConfigureTarvoBridge), disconnect. Every
// operation that can fail returns a result code: 1 is success, failures are negative.
#pragma once

#include <cstddef>
#include <cstdint>

// The C functions and their records, and the C interface beside the class.
#include "flashlink_c.h"

// Kinds of the library's messages.
enum MessageKind : int {
  kMessageError = 0,
  kMessageInfo = 1,
  kMessageNotice = 2,     // something was retried or skipped; the run goes on
  kMessageProgress = 3,   // one page done: "%d/%d"
  kMessageChipStart = 4,  // a chip is about to be programmed: "0", "1" or "2"
  kMessageDetail = 5,     // detail of the boot-code update answer
};

// The notice (kind 2) of a chip whose last page the check answer did not confirm: neither
// answer byte is 0xAA, or the last feedback read got no answer. The page counts as
// programmed all the same (a chip may leave its programming mode after its last page and
// answer anything then), so the chip's result stays a success; a program that wants such a
// chip to fail looks for this text. The first %s names the chip ("master", "slave 1",
// "slave 2"), the second gives the two answer bytes ("EC 00") or "timeout".
inline constexpr char kFlashlinkLastPageUnconfirmed[] = "Last page of %s not confirmed: ACK=%s";
inline constexpr char kFlashlinkAnswerTimeout[] = "timeout";

// Result codes. Whoever adds a code adds its row to kFlashlinkResults below.
using ResultCode = int;
inline constexpr ResultCode kResultOk = 1;
inline constexpr ResultCode kResultNoDevice = -2;
// Connect found a matching device, but another program holds it open.
inline constexpr ResultCode kResultDeviceBusy = -3;
inline constexpr ResultCode kResultFileOpen = -5;
inline constexpr ResultCode kResultFileRead = -6;
inline constexpr ResultCode kResultFileShort = -7;
// The engine has no programming sequence, or this object's SetParams made no engine (or was
// never called).
inline constexpr ResultCode kResultNoSequence = -50;
inline constexpr ResultCode kResultUsbSwitchWrite = -51;
inline constexpr ResultCode kResultUsbNoIapDevice = -52;
inline constexpr ResultCode kResultUsbClosingWrite = -53;
inline constexpr ResultCode kResultBootCodeUpdate = -54;
inline constexpr ResultCode kResultEnterIapWrite = -80;
inline constexpr ResultCode kResultMainWrite = -81;
inline constexpr ResultCode kResultSelectWrite = -100;
inline constexpr ResultCode kResultRunIapWrite = -101;
inline constexpr ResultCode kResultRunIapTimeout = -102;
inline constexpr ResultCode kResultRunIapRefused = -103;
inline constexpr ResultCode kResultWritePageWrite = -104;
inline constexpr ResultCode kResultWritePageTimeout = -105;
inline constexpr ResultCode kResultWritePageRefused = -106;
inline constexpr ResultCode kResultFeedbackWrite = -107;
inline constexpr ResultCode kResultPageFailed = -109;
inline constexpr ResultCode kResultEraseUnsupported = -150;
inline constexpr ResultCode kResultEraseRange = -151;
inline constexpr ResultCode kResultRekUnlockWrite = -200;
inline constexpr ResultCode kResultRekWrite = -201;
inline constexpr ResultCode kResultRekTimeout = -202;
inline constexpr ResultCode kResultRekRefused = -203;
// The firmware file is too short for what the interface type needs of it.
inline constexpr ResultCode kResultFileTooShort = -8;
// The file holds no whole page: there is nothing to program.
inline constexpr ResultCode kResultFileNoPage = -9;
// The file holds more pages than a chip's 16-bit page address reaches (1024).
inline constexpr ResultCode kResultFileTooLarge = -10;
// Memory for the image or a report could not be had.
inline constexpr ResultCode kResultOutOfMemory = -11;
// A connect held to one device (FlashlinkHoldDevice) did not find it: another device, or
// none, is in its place. Nothing was written to any device.
inline constexpr ResultCode kResultNotUnitDevice = -4;
// A programming run (not the recalibration) whose record names no chip: masterAddr,
// slave1Addr and slave2Addr are all 0. Refused before anything is sent to the device.
inline constexpr ResultCode kResultNoChip = -12;
// A page delay (pageDelayMs) above kFlashlinkLongestPageDelayMs. Refused before anything is
// sent to the device.
inline constexpr ResultCode kResultPageDelayTooLong = -13;
// Another object's SetParams replaced the engine that this object's SetParams made: the
// object has nothing of its own to run until its SetParams is called again. Nothing is sent.
inline constexpr ResultCode kResultEngineReplaced = -14;
// The program's message callback threw; the call that sent the message ended there.
inline constexpr ResultCode kResultCallbackThrew = -15;
// A call of the C interface (flashlink_c.h) got a null handle or record, a record smaller than
// this version's, or a path without its ending 0: nothing was taken or run.
inline constexpr ResultCode kResultBadArgument = -16;

// The longest page delay that a run takes (pageDelayMs, in ms). A chip is given a second to
// answer each step of its pages, so no chip needs a longer pause after a page write; and the
// bound keeps a run's pauses in proportion: three chips of 1024 pages pause for 51 minutes
// at most when every page takes at once, where INT_MAX per page would be months.
inline constexpr int kFlashlinkLongestPageDelayMs = 1000;

// One result code: its value, its short name for logs and the console, and what it means.
struct FlashlinkResult {
  ResultCode code;
  const char* name;
  const char* text;
};

// Every result code the library returns, and no other.
inline constexpr FlashlinkResult kFlashlinkResults[] = {
    {kResultOk, "OK", "success"},
    {kResultNoDevice, "NO_DEVICE", "no matching device was found"},
    {kResultDeviceBusy, "DEVICE_BUSY", "the matching device is held by another program"},
    {kResultNotUnitDevice, "NOT_UNIT_DEVICE",
     "the unit's device is not there: another device, or none, is in its place"},
    {kResultFileOpen, "FILE_OPEN", "the firmware file cannot be opened or is no regular file"},
    {kResultFileRead, "FILE_READ", "the firmware file cannot be read"},
    {kResultFileShort, "FILE_SHORT_READ", "the firmware file gave fewer bytes than its size"},
    {kResultFileTooShort, "FILE_TOO_SHORT",
     "the firmware file has too few pages for the interface type"},
    {kResultFileNoPage, "FILE_NO_PAGE", "the firmware file holds no whole page"},
    {kResultFileTooLarge, "FILE_TOO_LARGE", "the firmware file has more pages than a chip holds"},
    {kResultOutOfMemory, "OUT_OF_MEMORY", "memory or another resource ran out"},
    {kResultNoChip, "NO_CHIP", "the parameters name no chip to program: every address is 0"},
    {kResultPageDelayTooLong, "PAGE_DELAY_TOO_LONG",
     "the page delay is longer than the longest that a run takes"},
    {kResultEngineReplaced, "ENGINE_REPLACED",
     "another object's SetParams replaced the engine that this object's SetParams made"},
    {kResultCallbackThrew, "CALLBACK_THREW", "the program's message callback threw an exception"},
    {kResultBadArgument, "BAD_ARGUMENT",
     "a call of the C interface got a null handle or record, or a record that is too small"},
    {kResultNoSequence, "NO_SEQUENCE", "the interface type has no programming sequence"},
    {kResultUsbSwitchWrite, "USB_SWITCH_WRITE",
     "the words that switch the touch device to IAP mode could not be sent"},
    {kResultUsbNoIapDevice, "USB_NO_IAP_DEVICE",
     "the touch device did not come back under the IAP product ID"},
    {kResultUsbClosingWrite, "USB_CLOSING_WRITE",
     "the report that ends the update could not be sent"},
    {kResultBootCodeUpdate, "BOOT_CODE_UPDATE",
     "the chips did not report their boot code replaced"},
    {kResultEnterIapWrite, "ENTER_IAP_WRITE", "the enter-IAP word could not be sent"},
    {kResultMainWrite, "MAIN_WRITE", "the word that starts a chip's firmware could not be sent"},
    {kResultSelectWrite, "SELECT_WRITE", "the chip selection could not be sent"},
    {kResultRunIapWrite, "RUN_IAP_WRITE", "the Run-IAP command could not be sent"},
    {kResultRunIapTimeout, "RUN_IAP_TIMEOUT", "a chip did not answer the Run-IAP command"},
    {kResultRunIapRefused, "RUN_IAP_REFUSED", "a chip refused the Run-IAP command"},
    {kResultWritePageWrite, "WRITE_PAGE_WRITE", "a page write could not be sent"},
    {kResultWritePageTimeout, "WRITE_PAGE_TIMEOUT", "a chip did not answer a page write"},
    {kResultWritePageRefused, "WRITE_PAGE_REFUSED", "a chip refused a page write"},
    {kResultFeedbackWrite, "FEEDBACK_WRITE", "the page feedback read could not be sent"},
    {kResultPageFailed, "PAGE_FAILED", "a page failed its check too many times"},
    {kResultEraseUnsupported, "ERASE_UNSUPPORTED", "the interface type has no erase"},
    {kResultEraseRange, "ERASE_RANGE", "the erase range is not valid"},
    {kResultRekUnlockWrite, "REK_UNLOCK_WRITE",
     "the unlock word before the recalibration could not be sent"},
    {kResultRekWrite, "REK_WRITE", "the recalibration word could not be sent"},
    {kResultRekTimeout, "REK_TIMEOUT",
     "the touch controller did not acknowledge the recalibration"},
    {kResultRekRefused, "REK_REFUSED", "the touch controller refused the recalibration"},
};

// A short name for a result code, for logs and the console; "UNKNOWN" for other values.
constexpr const char* FlashlinkResultName(ResultCode code) {
  for (const FlashlinkResult& result : kFlashlinkResults) {
    if (result.code == code) {
      return result.name;
    }
  }
  return "UNKNOWN";
}

// Firmware and boot-code files are plain sequences of pages of this many bytes: the page's
// address word, 64 data words and a checksum word.
inline constexpr std::size_t kFlashlinkPageSize = 132;

// The parameter record. The caller owns it; SetParams may write 0x0b into pid.
class CIIapParam {
 public:
  bool viaBridge = false;
  int vddLevel = 1;
  int vioLevel = 1;
  int pid = 0;
  int interfaceType = 1;  // 1 USB, 2 I2C, 3 to 6 SPI variants
  bool newIap = false;
  int masterAddr = 0;
  int slave1Addr = 0;
  int slave2Addr = 0;
  // The pause after each page write, in ms: at most kFlashlinkLongestPageDelayMs; a negative
  // one is none. The interface type may raise it (USB and SPI chips take at least 35 ms).
  int pageDelayMs = 0;
  bool updateBootCode = false;
  // The file's path as UTF-8, on Windows too: it is opened by the system's wide calls,
  // whatever the ANSI code page of the program that loads the library.
  char filePath[512] = {};
  bool eraseMode = false;
  int eraseFrom = 0;
  int eraseTo = 0;
  int eraseValue = 0;
  int rekMode = 0;  // non-zero: Execute recalibrates instead of programming
};

// Whether the record names a chip at `address` (masterAddr, slave1Addr, slave2Addr): every
// address but 0 is one, a negative one too. The engines program exactly these chips.
constexpr bool FlashlinkChipPresent(int address) {
  return address != 0;
}

// A chip as the library's texts name it, by its index in the chip-start message: 0 master,
// 1 slave 1, 2 slave 2.
constexpr const char* FlashlinkChipName(int chipIndex) {
  switch (chipIndex) {
    case 0:
      return "master";
    case 1:
      return "slave 1";
    case 2:
      return "slave 2";
    default:
      return "chip";
  }
}

// Receives every message of the library, on the thread that called it. The text is
// valid only during the call. One callback is registered per process: this one, or the C
// interface's FlashlinkSetMessageCallback, whichever was set last. A callback that throws ends the
// library's call that sent the message: it returns kResultCallbackThrew (a call without a result
// just ends), after an error message that says so, and what was thrown goes no further.
using FlashlinkMessageCallback = void (*)(char* text, int kind);

FLASHLINK_API void SetCallBackReceiveMsg(FlashlinkMessageCallback callback);

class FLASHLINK_API CFlashlink {
 public:
  CFlashlink();
  ~CFlashlink();
  CFlashlink(const CFlashlink& other) = default;
  CFlashlink& operator=(const CFlashlink& other);

  void SetParams(CIIapParam* param);
  ResultCode Connect();
  void disconnect();
  bool IsConnect();
  ResultCode Execute();
  ResultCode Do_IAP();
  ResultCode ReK();
  double GetFlashlinkVer();
  void ConfigureTarvoBridge();
  void UnConfigureTarvoBridge();

 private:
  double version = 1.42;
  int pid = 0;
  int interfaceType = 1;
  bool viaBridge = false;
  int vddLevel = 1;
  int vioLevel = 1;
  bool iapHelloSeen = false;
  bool rekMode = false;
};
