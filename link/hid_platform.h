// The one interface through which the link reaches the operating system's HID devices.
// The hidraw backend implements it for real devices; the simulator implements it for
// tests, benchmarks and rehearsals without hardware.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace flashlink {

class Clock;
class DeviceWatcher;

// An open device path. Values are chosen by the platform; kNoHandle means "none".
using HidHandle = int;
inline constexpr HidHandle kNoHandle = -1;

struct HidAttributes {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
};

// Report lengths count the report ID byte, also for devices without report IDs.
struct HidCaps {
  std::uint32_t inputReportLength = 0;
  std::uint32_t outputReportLength = 0;
  std::uint32_t numberInputValueCaps = 0;
  std::uint32_t numberOutputValueCaps = 0;
};

// Where an interface's device sits, for choosing one of several; empty fields are not known.
struct HidLocation {
  std::string node;     // the device node ("/dev/hidraw3"), without a collection's "#N"
  std::string serial;   // the USB serial number
  std::string usbPort;  // the chain of hub ports, as sysfs names the USB device ("1-1.4");
                        // on Windows the USB device's location path
                        // ("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4)")
};

enum class ReportDirection { kInput, kOutput };

struct HidValueCap {
  std::uint8_t reportId = 0;
  std::uint16_t usagePage = 0;
  std::uint16_t usage = 0;
  std::uint32_t bitSize = 0;
  std::uint32_t reportCount = 0;
};

// What a blocking read ended with. A reader must be able to tell "asked to stop" from
// "the device is gone" from "a report came".
enum class ReadStatus {
  kReport,  // a whole input report, byte 0 the report ID (0 for devices without IDs)
  kWoken,   // another thread called WakeReader
  kGone,    // the device was unplugged; later reads block until woken
  kError,   // a transient failure; the caller may read again
};

struct ReadResult {
  ReadStatus status = ReadStatus::kError;
  std::vector<std::uint8_t> report;
};

enum class WriteStatus {
  kWritten,
  kTimedOut,  // not taken within the bound; the platform has given up on it
  kFailed,    // refused at once (bad handle, device gone); LastWriteError says why
};

// What became of a write that timed out, once the caller has given it up.
enum class CancelOutcome {
  kNotSent,        // it never reached the system: it cannot reach the device any more
  kCancelled,      // the system took it back
  kInFlight,       // the system has it and cannot take it back: it may still reach the device,
                   // before any later report of the handle
  kUnknownHandle,  // the handle is not open
};

enum class OpenFailureReason {
  kNone,    // the latest open gave a handle
  kAbsent,  // no such interface, or the system refused to open it
  kBusy,    // another program holds the interface's device
};

// Why the latest open gave no handle.
struct OpenFailure {
  OpenFailureReason reason = OpenFailureReason::kNone;
  // kBusy: the device node that is held (the same for every interface of the node), and
  // its IDs when the system tells them without opening it.
  std::string node;
  std::optional<HidAttributes> attributes;
};

class HidPlatform {
 public:
  virtual ~HidPlatform() = default;

  // Paths of the present HID interfaces in a stable order; nullopt when the system
  // cannot list them.
  virtual std::optional<std::vector<std::string>> ListInterfaces() = 0;

  // Where the interface's device sits, as far as the system tells it without opening the
  // device. A platform that cannot tell leaves the fields empty.
  virtual HidLocation Location(const std::string& /*path*/) { return {}; }

  virtual HidHandle OpenForRead(const std::string& path) = 0;
  virtual HidHandle OpenForWrite(const std::string& path) = 0;
  // Why the latest OpenForRead or OpenForWrite gave kNoHandle; reason kNone after one that
  // gave a handle. The link opens from one thread at a time.
  virtual OpenFailure LastOpenFailure() const = 0;
  // Closing a read handle ends a read that is blocked on it.
  virtual void Close(HidHandle handle) = 0;

  virtual std::optional<HidAttributes> GetAttributes(HidHandle handle) = 0;
  virtual std::optional<HidCaps> GetCaps(HidHandle handle) = 0;
  // Every value capability of one direction, in descriptor order.
  virtual std::optional<std::vector<HidValueCap>> GetValueCaps(HidHandle handle,
                                                               ReportDirection direction) = 0;

  // Blocks until a report comes, the device goes away or WakeReader is called.
  virtual ReadResult Read(HidHandle handle, std::uint32_t reportLength) = 0;
  // Makes the current (or the next) Read on the handle return kWoken.
  virtual void WakeReader(HidHandle handle) = 0;
  // The reader thread of the handle has ended and will not read it again. Simulated
  // devices hold virtual time still between a wake-up and this call.
  virtual void ReaderStopped(HidHandle /*handle*/) {}

  // Sends one output report; holds the caller at most `bound`.
  virtual WriteStatus Write(HidHandle handle, std::span<const std::uint8_t> report,
                            std::chrono::milliseconds bound) = 0;
  // The system's error code of the handle's latest write when it ended kFailed (ENODEV for
  // a device that is gone, EBADF for a handle that is not open for writing, ...); 0 after
  // a write that did not fail.
  virtual int LastWriteError(HidHandle handle) = 0;
  // Gives up the handle's latest write, which timed out, and says what became of it.
  virtual CancelOutcome CancelWrite(HidHandle handle) = 0;

  // Asks for real-time priority for the reader thread; quietly does nothing when the
  // system refuses.
  virtual void PrioritizeReader(std::thread& reader) = 0;

  // A watcher of the arrival and removal of vendor `vendorId`'s interfaces
  // (link/device_watcher.h), whose deadlines are times on `clock`; clock and platform
  // outlive it. Never null: a platform that cannot watch gives one whose Problem says so,
  // as this default does.
  virtual std::unique_ptr<DeviceWatcher> WatchDevices(Clock& clock, std::uint16_t vendorId);
};

}  // namespace flashlink
