// Flashlink: firmware update of a touch controller's chips over USB HID.
//
// The one header of libflashlink.so. A caller fills a CIIapParam, registers a message
// callback, and for each phase runs SetParams, Connect, (ConfigureTarvoBridge in bridge
// mode), Execute, (UnConfigureTarvoBridge), disconnect. Every operation that can fail
// returns a result code: 1 is success, failures are negative.
#pragma once

#if defined(_WIN32)
// flashlink.dll exports what is marked; its clients import it. The project's own code
// (FLASHLINK_INTERNAL) links the library's code statically in its tests and reaches the
// DLL through the import library otherwise.
#if defined(FLASHLINK_EXPORTS)
#define FLASHLINK_API __declspec(dllexport)
#elif defined(FLASHLINK_INTERNAL)
#define FLASHLINK_API
#else
#define FLASHLINK_API __declspec(dllimport)
#endif
#else
#define FLASHLINK_API __attribute__((visibility("default")))
#endif

// Kinds of the library's messages.
enum MessageKind : int {
  kMessageError = 0,
  kMessageInfo = 1,
  kMessageNotice = 2,     // something was retried or skipped; the run goes on
  kMessageProgress = 3,   // one page done: "%d/%d"
  kMessageChipStart = 4,  // a chip is about to be programmed: "0", "1" or "2"
  kMessageDetail = 5,     // detail of the boot-code update answer
};

// Result codes. Whoever adds a code adds its name to FlashlinkResultName below.
using ResultCode = int;
inline constexpr ResultCode kResultOk = 1;
inline constexpr ResultCode kResultNoDevice = -2;
// Connect found a matching device, but another program holds it open.
inline constexpr ResultCode kResultDeviceBusy = -3;
inline constexpr ResultCode kResultFileOpen = -5;
inline constexpr ResultCode kResultFileRead = -6;
inline constexpr ResultCode kResultFileShort = -7;
// The engine has no programming sequence, or SetParams created no engine.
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

// A short name for a result code, for logs and the console; "UNKNOWN" for other values.
constexpr const char* FlashlinkResultName(ResultCode code) {
  switch (code) {
    case kResultOk:
      return "OK";
    case kResultNoDevice:
      return "NO_DEVICE";
    case kResultDeviceBusy:
      return "DEVICE_BUSY";
    case kResultFileOpen:
      return "FILE_OPEN";
    case kResultFileRead:
      return "FILE_READ";
    case kResultFileShort:
      return "FILE_SHORT_READ";
    case kResultFileTooShort:
      return "FILE_TOO_SHORT";
    case kResultFileNoPage:
      return "FILE_NO_PAGE";
    case kResultFileTooLarge:
      return "FILE_TOO_LARGE";
    case kResultOutOfMemory:
      return "OUT_OF_MEMORY";
    case kResultNoSequence:
      return "NO_SEQUENCE";
    case kResultUsbSwitchWrite:
      return "USB_SWITCH_WRITE";
    case kResultUsbNoIapDevice:
      return "USB_NO_IAP_DEVICE";
    case kResultUsbClosingWrite:
      return "USB_CLOSING_WRITE";
    case kResultBootCodeUpdate:
      return "BOOT_CODE_UPDATE";
    case kResultEnterIapWrite:
      return "ENTER_IAP_WRITE";
    case kResultMainWrite:
      return "MAIN_WRITE";
    case kResultSelectWrite:
      return "SELECT_WRITE";
    case kResultRunIapWrite:
      return "RUN_IAP_WRITE";
    case kResultRunIapTimeout:
      return "RUN_IAP_TIMEOUT";
    case kResultRunIapRefused:
      return "RUN_IAP_REFUSED";
    case kResultWritePageWrite:
      return "WRITE_PAGE_WRITE";
    case kResultWritePageTimeout:
      return "WRITE_PAGE_TIMEOUT";
    case kResultWritePageRefused:
      return "WRITE_PAGE_REFUSED";
    case kResultFeedbackWrite:
      return "FEEDBACK_WRITE";
    case kResultPageFailed:
      return "PAGE_FAILED";
    case kResultEraseUnsupported:
      return "ERASE_UNSUPPORTED";
    case kResultEraseRange:
      return "ERASE_RANGE";
    case kResultRekUnlockWrite:
      return "REK_UNLOCK_WRITE";
    case kResultRekWrite:
      return "REK_WRITE";
    case kResultRekTimeout:
      return "REK_TIMEOUT";
    case kResultRekRefused:
      return "REK_REFUSED";
    default:
      return "UNKNOWN";
  }
}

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
  int pageDelayMs = 0;
  bool updateBootCode = false;
  char filePath[512] = {};
  bool eraseMode = false;
  int eraseFrom = 0;
  int eraseTo = 0;
  int eraseValue = 0;
  int rekMode = 0;  // non-zero: Execute recalibrates instead of programming
};

// Receives every message of the library, on the thread that called it. The text is
// valid only during the call.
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
