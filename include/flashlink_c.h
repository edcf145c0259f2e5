/* Flashlink's C interface: the library for C and for every language that calls C (Python's
 * ctypes, C#'s P/Invoke, ...), and for a compiler whose C++ names are not GCC's (Visual C++).
 *
 * A program makes a handle (one library object), fills a FlashlinkParams, and for each phase
 * runs FlashlinkSetParams, FlashlinkConnect, (FlashlinkConfigureTarvoBridge in bridge mode),
 * FlashlinkExecute, (FlashlinkUnConfigureTarvoBridge), FlashlinkDisconnect, as a C++ program
 * does with CFlashlink (Flashlink.h, which includes this header). Every call that can fail
 * returns a result code: FLASHLINK_RESULT_OK (1) is success, failures are negative. Texts,
 * file paths among them, are UTF-8 on every system. Nothing is thrown across this interface.
 *
 * The records (FlashlinkParams, FlashlinkDevice, ...) start with a size field that the caller
 * sets to sizeof the record: a record only ever grows by fields added at its end, so a program
 * built with this header keeps working with a later library. */
#ifndef FLASHLINK_C_H
#define FLASHLINK_C_H

#include <stdint.h>

#if defined(_WIN32)
/* flashlink.dll exports what is marked; its clients import it. The project's own code
   (FLASHLINK_INTERNAL, set by its flashlink_api target) links the library's code statically in
   its tests and reaches the DLL through the import library otherwise. */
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

#ifdef __cplusplus
extern "C" {
#endif

/* The result codes, as the library's one table (Flashlink.h's kFlashlinkResults) names them;
   FlashlinkResultCodeName and FlashlinkResultCodeText tell a code's name and meaning.
   FLASHLINK_RESULT_BAD_ARGUMENT is only returned here: a null handle or record, or a record
   that is too small or whose path has no ending 0 in its 512 bytes. */
enum FlashlinkResultCode {
  FLASHLINK_RESULT_OK = 1,
  FLASHLINK_RESULT_NO_DEVICE = -2,
  FLASHLINK_RESULT_DEVICE_BUSY = -3,
  FLASHLINK_RESULT_NOT_UNIT_DEVICE = -4,
  FLASHLINK_RESULT_FILE_OPEN = -5,
  FLASHLINK_RESULT_FILE_READ = -6,
  FLASHLINK_RESULT_FILE_SHORT_READ = -7,
  FLASHLINK_RESULT_FILE_TOO_SHORT = -8,
  FLASHLINK_RESULT_FILE_NO_PAGE = -9,
  FLASHLINK_RESULT_FILE_TOO_LARGE = -10,
  FLASHLINK_RESULT_OUT_OF_MEMORY = -11,
  FLASHLINK_RESULT_NO_CHIP = -12,
  FLASHLINK_RESULT_PAGE_DELAY_TOO_LONG = -13,
  FLASHLINK_RESULT_ENGINE_REPLACED = -14,
  FLASHLINK_RESULT_CALLBACK_THREW = -15,
  FLASHLINK_RESULT_BAD_ARGUMENT = -16,
  FLASHLINK_RESULT_NO_SEQUENCE = -50,
  FLASHLINK_RESULT_USB_SWITCH_WRITE = -51,
  FLASHLINK_RESULT_USB_NO_IAP_DEVICE = -52,
  FLASHLINK_RESULT_USB_CLOSING_WRITE = -53,
  FLASHLINK_RESULT_BOOT_CODE_UPDATE = -54,
  FLASHLINK_RESULT_ENTER_IAP_WRITE = -80,
  FLASHLINK_RESULT_MAIN_WRITE = -81,
  FLASHLINK_RESULT_SELECT_WRITE = -100,
  FLASHLINK_RESULT_RUN_IAP_WRITE = -101,
  FLASHLINK_RESULT_RUN_IAP_TIMEOUT = -102,
  FLASHLINK_RESULT_RUN_IAP_REFUSED = -103,
  FLASHLINK_RESULT_WRITE_PAGE_WRITE = -104,
  FLASHLINK_RESULT_WRITE_PAGE_TIMEOUT = -105,
  FLASHLINK_RESULT_WRITE_PAGE_REFUSED = -106,
  FLASHLINK_RESULT_FEEDBACK_WRITE = -107,
  FLASHLINK_RESULT_PAGE_FAILED = -109,
  FLASHLINK_RESULT_ERASE_UNSUPPORTED = -150,
  FLASHLINK_RESULT_ERASE_RANGE = -151,
  FLASHLINK_RESULT_REK_UNLOCK_WRITE = -200,
  FLASHLINK_RESULT_REK_WRITE = -201,
  FLASHLINK_RESULT_REK_TIMEOUT = -202,
  FLASHLINK_RESULT_REK_REFUSED = -203,
};

/* The short name of a result code ("NO_DEVICE"), "UNKNOWN" for other values; and what it
   means ("no matching device was found"), "unknown result code" for other values. The texts
   are the library's and stay valid while it is loaded. */
FLASHLINK_API const char* FlashlinkResultCodeName(int code);
FLASHLINK_API const char* FlashlinkResultCodeText(int code);

/* Firmware and boot-code files are plain sequences of pages of this many bytes: the page's
   address word, 64 data words and a checksum word. The longest page delay a run takes, in
   ms. */
enum { FLASHLINK_PAGE_SIZE = 132, FLASHLINK_LONGEST_PAGE_DELAY_MS = 1000 };

/* Kinds of the library's messages. */
enum FlashlinkMessageKind {
  FLASHLINK_MESSAGE_ERROR = 0,
  FLASHLINK_MESSAGE_INFO = 1,
  FLASHLINK_MESSAGE_NOTICE = 2,     /* something was retried or skipped; the run goes on */
  FLASHLINK_MESSAGE_PROGRESS = 3,   /* one page done: "%d/%d" */
  FLASHLINK_MESSAGE_CHIP_START = 4, /* a chip is about to be programmed: "0", "1" or "2" */
  FLASHLINK_MESSAGE_DETAIL = 5      /* detail of the boot-code update answer */
};

/* Receives every message of the library, on the thread whose call sent it, with the
   `userData` it was registered with. The text (UTF-8) is valid only during the call.

   There is one receiver per process, as with the class's SetCallBackReceiveMsg, and setting
   either replaces the other: the library has one link and one engine at a time (another
   handle's FlashlinkSetParams replaces this one's engine, and this one's FlashlinkExecute is
   then FLASHLINK_RESULT_ENGINE_REPLACED), so the messages of whichever handle's call runs
   reach the one receiver. Null registers none: messages are dropped. */
typedef void (*FlashlinkMessageFunction)(const char* text, int kind, void* userData);
FLASHLINK_API void FlashlinkSetMessageCallback(FlashlinkMessageFunction callback, void* userData);

/* One library object (CFlashlink). A handle is used by one thread at a time; calls of two
   threads on the process's one device are refused as the class refuses them. */
typedef struct FlashlinkHandle FlashlinkHandle;

/* Makes a handle; null when memory could not be had. The first handle (or object) made
   chooses the platform: the simulator when FLASHLINK_SIMULATE names a scenario, the system's
   HID devices otherwise. */
FLASHLINK_API FlashlinkHandle* FlashlinkCreate(void);

/* Ends a handle, with its link when its own Connect opened it and its engine. Null does
   nothing. */
FLASHLINK_API void FlashlinkDestroy(FlashlinkHandle* handle);

/* The parameter record: CIIapParam's fields, as fixed-size integers. Flags are 0 or not 0. */
typedef struct FlashlinkParams {
  /* Set by the caller to sizeof(FlashlinkParams) before the call. */
  int32_t size;
  int32_t viaBridge;
  int32_t vddLevel;      /* 1 by default */
  int32_t vioLevel;      /* 1 by default */
  int32_t pid;           /* FlashlinkSetParams writes 0x0b here in bridge mode */
  int32_t interfaceType; /* 1 USB, 2 I2C, 3 to 6 SPI variants */
  int32_t newIap;
  int32_t masterAddr;
  int32_t slave1Addr;
  int32_t slave2Addr;
  /* The pause after each page write, in ms: at most FLASHLINK_LONGEST_PAGE_DELAY_MS; a
     negative one is none. The interface type may raise it. */
  int32_t pageDelayMs;
  int32_t updateBootCode;
  int32_t eraseMode;
  int32_t eraseFrom;
  int32_t eraseTo;
  int32_t eraseValue;
  int32_t rekMode; /* not 0: FlashlinkExecute recalibrates instead of programming */
  /* The file's path, UTF-8, ending with a 0. */
  char filePath[512];
} FlashlinkParams;

/* Fills `params` with the defaults (CIIapParam's): size set, vddLevel, vioLevel and
   interfaceType 1, everything else 0. Null does nothing. */
FLASHLINK_API void FlashlinkDefaultParams(FlashlinkParams* params);

/* CFlashlink::SetParams: takes the record for the calls that follow and makes the engine of
   its interface type. Returns FLASHLINK_RESULT_OK, or FLASHLINK_RESULT_BAD_ARGUMENT (nothing
   taken) for a null handle or record, a size below this version's, or a path without its
   ending 0. */
FLASHLINK_API int FlashlinkSetParams(FlashlinkHandle* handle, FlashlinkParams* params);

/* CFlashlink::Connect, disconnect and IsConnect (1 when the process's link is open, 0
   otherwise and for a null handle). FlashlinkDisconnect returns FLASHLINK_RESULT_OK, or
   FLASHLINK_RESULT_BAD_ARGUMENT for a null handle. */
FLASHLINK_API int FlashlinkConnect(FlashlinkHandle* handle);
FLASHLINK_API int FlashlinkDisconnect(FlashlinkHandle* handle);
FLASHLINK_API int FlashlinkIsConnected(FlashlinkHandle* handle);

/* CFlashlink::Execute (programs, or recalibrates when rekMode is set, and closes the link
   after it), Do_IAP and ReK. */
FLASHLINK_API int FlashlinkExecute(FlashlinkHandle* handle);
FLASHLINK_API int FlashlinkDoIap(FlashlinkHandle* handle);
FLASHLINK_API int FlashlinkReK(FlashlinkHandle* handle);

/* CFlashlink::ConfigureTarvoBridge and UnConfigureTarvoBridge: the bridge board's
   configuration before a phase and its release after it. Return FLASHLINK_RESULT_OK once the
   call ran (what went wrong is said in the messages, as with the class), or
   FLASHLINK_RESULT_BAD_ARGUMENT for a null handle. */
FLASHLINK_API int FlashlinkConfigureTarvoBridge(FlashlinkHandle* handle);
FLASHLINK_API int FlashlinkUnConfigureTarvoBridge(FlashlinkHandle* handle);

/* CFlashlink::GetFlashlinkVer: the library's version (1.42); 0 for a null handle. */
FLASHLINK_API double FlashlinkGetVersion(FlashlinkHandle* handle);

/* The device choice, the device the process connected, the hold on it, what a call came to,
   and device arrival and removal: functions of the process, beside its handles. */

/* Which device this process takes when a station has several, in place of FLASHLINK_DEVICE:
   a hidraw node ("/dev/hidraw3", "hidraw3"), a USB port path ("1-1.4") or a USB serial
   number; "node:", "port:" or "serial:" in front says which. Call it before the first
   Connect. Returns 1 when the text names a device: Connect then takes only that one. Returns
   0 when it names none (empty or blank, control characters, an empty value after a prefix, a
   port path that is not one), with the reason in `reason` (at most `reasonSize` characters
   with the ending 0; null for none): Connect then takes no device at all, never any device,
   and says why. A selector chosen here is the process's; FLASHLINK_DEVICE is not read. */
FLASHLINK_API int FlashlinkSelectDevice(const char* selector, char* reason, int reasonSize);

/* The device selector in force for this process: the program's (FlashlinkSelectDevice), else
   FLASHLINK_DEVICE's, as the library reads it (here or at its first use, once). Returns the
   selector's length, its text in `selector` (at most `size` characters with the ending 0;
   null for none); 0 when none is in force: any device. A selector that names no device is
   in force too (Connect then takes none). */
FLASHLINK_API int FlashlinkSelectedDevice(char* selector, int size);

/* A device as the library found it: where it sits. Fields are only ever added at the end. */
typedef struct FlashlinkDevice {
  /* Set by the caller to sizeof(FlashlinkDevice) before the call; the library sets it to the
     bytes it filled. */
  int32_t size;
  /* The product ID it was connected under. */
  int32_t productId;
  /* Where it sits; an empty text is not known. Texts end with a 0 and are cut to fit. */
  char node[256];
  char serial[128];
  char port[256];
} FlashlinkDevice;

/* Fills `device` with the device that this process's latest connection opened: a Connect's,
   or the touch device's return under product ID 0x0b after its switch into IAP mode. It
   stays told after the link closes. Returns 1 when it filled it; 0 before the first
   connection, for a null `device` or a size below this version's, and then writes nothing.
   It throws nothing. */
FLASHLINK_API int FlashlinkConnectedDevice(FlashlinkDevice* device);

/* Holds every later connection of this process to one device, as a station holds the phases
   of one unit to the device the unit began on: Connect (and its retry under 0x0b) and the
   touch device's return under 0x0b after its switch take only an interface at `device`'s USB
   port and with its serial number, each where `device` tells it (the node is not held: it
   changes with the switch; an interface on the held port that tells no serial number, as a
   boot loader may, is held by the port alone). The hold narrows the device selector in force; it
   does not replace it. A Connect that does not find the held device returns
   FLASHLINK_RESULT_NOT_UNIT_DEVICE and says what it found in its place, before anything is written
   to a device; a touch device that does not come back is -52 as before, and -4 when another device
   came back on its port. Null ends the hold. Returns 1 when the device is held; 0 when `device`
   tells neither a port nor a serial number (nothing to hold it by: no hold is in force then) or its
   size is below this version's. It throws nothing. */
FLASHLINK_API int FlashlinkHoldDevice(const FlashlinkDevice* device);

/* What the latest Connect, Execute, Do_IAP or ReK of this process came to, as fields beside
   the messages that said it: a program reads these and never parses a message's text.
   Fields are only ever added at the end. */
typedef struct FlashlinkFailure {
  /* Set by the caller to sizeof(FlashlinkFailure) before the call; the library sets it to the
     bytes it filled. */
  int32_t size;
  /* The call's result code; 0 before the first such call of the process. */
  int32_t result;
  /* The chip whose pages were being programmed when the call ended, as the chip-start message
     and FlashlinkChipName number them (0 master, 1 slave 1, 2 slave 2); -1 when the call
     ended outside a chip's pages (before the first chip, after a chip's last page, and after
     every success). */
  int32_t chip;
  /* Pages of that chip written and checked before it stopped (the page it stopped at has
     this number, counted from 0), and the pages of the image; both 0 without a chip. */
  int32_t pagesWritten;
  int32_t pageCount;
  /* The system's error code of the call's last write that did not go out (on Linux an errno:
     ETIMEDOUT when the device did not take the report within 100 ms, ENODEV when it is gone);
     0 when every write went out. */
  int32_t systemError;
  /* 1 when the device went away during the call, or before it on the connection the call
     used ("Device disconnected" was said); 0 otherwise. */
  int32_t deviceGone;
} FlashlinkFailure;

/* Fills `failure` with what the latest Connect, Execute, Do_IAP or ReK of this process came to;
   Execute's value covers the Do_IAP or ReK that it runs. Returns 1 when it filled it; 0 when
   `failure` is null or its size is below sizeof(FlashlinkFailure) of this version (28 bytes),
   and then writes nothing. It may be called from any thread, at any time (while such a call
   runs, it tells of the one before); a call refused because another thread's call holds the
   device ("... refused: the device is in use ...") leaves the value as it was. It throws
   nothing. */
FLASHLINK_API int FlashlinkLastFailure(FlashlinkFailure* failure);

/* Device arrival and removal, for a program that programs one unit after another: the
   process's one watch of the vendor's HID interfaces, on the platform and the clock that the
   library's calls use (the simulator's timeline when FLASHLINK_SIMULATE chose it). */
typedef enum FlashlinkDeviceEventKind {
  kFlashlinkDeviceArrived = 1,   /* the interface came (or was there when the watch started) */
  kFlashlinkDeviceRemoved = 2,   /* the interface went */
  kFlashlinkWatchTimedOut = 3,   /* the time-out passed with nothing to tell */
  kFlashlinkWatchWoken = 4,      /* FlashlinkWatchWake was called */
  kFlashlinkWatchUnavailable = 5 /* this system's watch tells nothing; `problem` says why */
} FlashlinkDeviceEventKind;

/* One event, or one interface present at the watch's start. Fields are only ever added at
   the end. A USB touch device that switches to its IAP mode goes away and comes back under
   product ID 0x0b with the same serial number and USB port. */
typedef struct FlashlinkDeviceEvent {
  /* Set by the caller to sizeof(FlashlinkDeviceEvent) before the call; the library sets it to
     the bytes it filled. */
  int32_t size;
  int32_t kind; /* a FlashlinkDeviceEventKind */
  /* The interface's vendor and product ID; 0 for the events without an interface. */
  int32_t vendorId;
  int32_t productId;
  /* 1 when the device selector in force (FlashlinkSelectDevice, FLASHLINK_DEVICE) takes this
     interface, or none is set; 0 when it does not (a selector that names no device takes
     none). */
  int32_t selected;
  int32_t reserved; /* 0 */
  /* When it was told, in ms on the library's clock (virtual under FLASHLINK_SIM_CLOCK=virtual). */
  int64_t timeMs;
  /* Where the interface sits; an empty text is not known. Texts end with a 0 and are cut to
     fit. */
  char node[256];
  char serial[128];
  char port[256];
  /* kFlashlinkWatchUnavailable: why. */
  char problem[256];
} FlashlinkDeviceEvent;

/* Starts the process's watch (in place of an earlier one) and returns how many of the
   vendor's interfaces are present at its start (FlashlinkWatchPresent tells them), or -1 when
   it could not be started. On a system whose watch tells nothing it returns 0, and every wait
   then ends at once as kFlashlinkWatchUnavailable. It throws nothing. */
FLASHLINK_API int FlashlinkWatchDevices(void);

/* Fills `event` (kind kFlashlinkDeviceArrived) with the interface number `index` (from 0)
   present at the watch's start. Returns 1 when it filled it; 0 for no such interface, no watch,
   a null `event` or a size below this version's, and then writes nothing. */
FLASHLINK_API int FlashlinkWatchPresent(int index, FlashlinkDeviceEvent* event);

/* Waits for the watch's next event, in the order they happened, for at most `timeoutMs` ms on
   the library's clock (0: tells what is due and returns). Returns 1 when it filled `event`
   (a time-out and a wake-up too, with the time); 0 for a null `event` or a size below this
   version's. Without a watch the event is kFlashlinkWatchUnavailable. One thread waits at a
   time. It throws nothing. */
FLASHLINK_API int FlashlinkWatchWait(int timeoutMs, FlashlinkDeviceEvent* event);

/* Makes the current (or else the next) FlashlinkWatchWait end as kFlashlinkWatchWoken. Any
   thread may call it, a signal-reading thread too. Returns 1. */
FLASHLINK_API int FlashlinkWatchWake(void);

/* Ends the watch: the system's registration and the watch's own threads go, here and now
   rather than when the library is unloaded (on Windows a thread cannot be waited for then).
   A wait that runs ends first. A later FlashlinkWatchWait tells kFlashlinkWatchUnavailable
   until FlashlinkWatchDevices starts a watch again. Returns 1. */
FLASHLINK_API int FlashlinkWatchEnd(void);

#ifdef __cplusplus
}
#endif

#endif /* FLASHLINK_C_H */
