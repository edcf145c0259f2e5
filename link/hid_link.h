// A device link: finds the HID device by vendor ID, product ID and report capabilities,
// opens it, runs the reader thread that fills its report queue, writes output reports and
// waits for input reports. It brings its platform (the system's HID backend, or a
// simulator), its clock, the selector of the device it may take, and the last write error.
//
// The library holds the process's one link and hands it to whatever exchanges reports.
// The operations below are for one caller at a time, beside the reader thread: the library
// lets one thread's calls use the link at a time, and a call that finds it in use by another
// thread is refused before it touches anything here. Only Connected() and DeviceGone() may
// be asked from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/annotated_mutex.h"
#include "link/clock.h"
#include "link/device_selector.h"
#include "link/hid_platform.h"
#include "link/product_ids.h"
#include "link/report_queue.h"

namespace flashlink {

// Discovery looks at no more than this many HID interfaces.
inline constexpr int kMaxInterfaces = 20;
inline constexpr Millis kWriteBound{100};
inline constexpr Millis kReaderEndWait{2000};
inline constexpr Millis kAfterReaderEnd{20};
// How long a write that the system refused because the device is gone waits for the
// reader to confirm it (the reader learns of it at the same moment, on its own thread).
inline constexpr Millis kGoneConfirmWait{20};

// Whether the reader keeps a report: touch and noise reports never reach a waiter.
bool ReaderKeepsReport(std::span<const std::uint8_t> report);

class HidLink {
 public:
  // The system's HID backend (hidraw; the Win32 HID calls on Windows) and the steady clock,
  // made when first needed.
  HidLink() = default;
  ~HidLink();
  HidLink(const HidLink&) = delete;
  HidLink& operator=(const HidLink&) = delete;

  // Puts a platform and a clock in place of the present ones; null for either: the
  // system's own. Only while the link is not connected.
  void Install(std::shared_ptr<HidPlatform> platform, std::shared_ptr<Clock> clock);
  HidPlatform& Platform();
  Clock& LinkClock();

  // The device this link may take, when a station has several; any device of the vendor
  // until one is set. May be set from any thread, before a connection.
  void SetSelector(DeviceSelector selector);
  DeviceSelector Selector() const;
  // Holds every later connection, whatever its selector, to one device as well (a station's
  // unit); none: no hold. May be set from any thread, between connections.
  void SetHold(std::optional<DeviceHold> hold);
  std::optional<DeviceHold> Hold() const;

  // Discovery and open: only interfaces that `selector` (the link's own, for the first
  // form) matches are taken, and the read and write directions come from one device.
  bool Connect(std::uint16_t productId);
  bool Connect(std::uint16_t productId, const DeviceSelector& selector);
  void Close();
  // Closes the link and releases everything it holds; the link may connect again after.
  void Shutdown();

  // Sends outputReportLength bytes from the start of `report`; false when the link is not
  // connected or the device did not take the report within 100 ms.
  bool Write(std::span<const std::uint8_t> report);
  // The system error code of the latest failed write (ETIMEDOUT, ENODEV, ...), 0 after a
  // write that went through.
  int LastWriteError() const { return lastWriteError_; }
  // True when it timed out; false when it copied the first `count` bytes of the oldest
  // queued report into `destination`, which is left as it was on a time-out. Once the
  // device is gone it returns true at once when no report is queued.
  bool Wait(int timeoutMs, std::uint8_t* destination, int count);
  // A plain pause on the link's clock; while connected it ends early when the device goes
  // away: nothing can come of the rest then, and the next step fails at once.
  void Pause(Millis duration);
  void Flush() { queue_.Flush(); }
  void Push(Report report) { queue_.Push(std::move(report)); }
  ReportQueue& Queue() { return queue_; }

  bool Connected() const { return connected_.load(); }
  // True once the reader ended because the device went away, until the next Connect. Wait
  // then returns at once (a time-out) when no report is queued, and Write returns false at
  // once with LastWriteError() ENODEV.
  bool DeviceGone() const { return deviceGone_.load(); }
  // The loss of the device has been reported for this connection.
  bool DisconnectReported() const { return disconnectReported_; }
  void NoteDisconnectReported() { disconnectReported_ = true; }

  // What the latest discovery found and chose.
  std::uint16_t ProductId() const { return productId_; }
  // Byte 0 of every output report: 0 for the IAP product ID, 3 otherwise.
  int ReportId() const { return reportId_; }
  std::uint32_t InputReportLength() const { return inputReportLength_; }
  std::uint32_t OutputReportLength() const { return outputReportLength_; }
  // The handles of the two directions (kNoHandle: not found).
  HidHandle ReadHandle() const { return readHandle_; }
  HidHandle WriteHandle() const { return writeHandle_; }
  // Where the connected device sits (its read interface), as the platform tells it.
  const HidLocation& Location() const { return location_; }
  // The nodes of matching devices that another program holds, which the latest discovery
  // passed over (each named once).
  const std::vector<std::string>& BusyNodes() const { return busyNodes_; }
  // The interfaces on the held device's USB port that the latest discovery passed over
  // because they are another device (each node once).
  const std::vector<HidLocation>& Strangers() const { return strangers_; }
  // Where the latest successful connection went and under which product ID; none before the
  // first. Kept after the link closes.
  const std::optional<std::pair<HidLocation, std::uint16_t>>& LastConnected() const {
    return lastConnected_;
  }
  // Tests: as before the first connection.
  void ForgetLastConnected() { lastConnected_.reset(); }

  // The reader's state, for tests of its start and end.
  bool ReaderJoinable() const { return readerThread_.joinable(); }
  bool ReaderEnded() const { return readerEnded_.load(); }
  std::size_t InputBufferSize() const { return inputBuffer_.size(); }

 private:
  void FindDevice(std::uint16_t productId, const DeviceSelector& selector);
  HidHandle OpenInterface(int index, const std::vector<std::string>& paths);
  // After an interface failed to open: notes its node when another program holds it and
  // it is a device that this discovery looks for.
  void NoteIfBusy(std::uint16_t productId);
  void CloseHandle(HidHandle& handle);
  // Reads `handle`'s input reports of `length` bytes into the queue until stopped.
  void ReadReports(HidPlatform& platform, HidHandle handle, std::uint32_t length);

  std::shared_ptr<HidPlatform> platform_;
  std::shared_ptr<Clock> clock_;
  ReportQueue queue_;

  // A selector is set once, before the first connection, but may be set from any thread.
  mutable Mutex selectorMutex_;
  DeviceSelector selector_ FL_GUARDED_BY(selectorMutex_);
  std::optional<DeviceHold> hold_ FL_GUARDED_BY(selectorMutex_);

  std::thread readerThread_;
  std::atomic<bool> stopReader_{false};
  std::atomic<bool> readerEnded_{false};
  // Set by the reader when it ended because the device went away; cleared by Connect.
  std::atomic<bool> deviceGone_{false};
  // Read from any thread (IsConnect); written only by the calls that hold the link.
  std::atomic<bool> connected_{false};
  bool disconnectReported_ = false;
  int lastWriteError_ = 0;

  std::vector<std::string> busyNodes_;
  std::vector<HidLocation> strangers_;
  std::optional<std::pair<HidLocation, std::uint16_t>> lastConnected_;
  std::uint16_t vendorId_ = 0;
  std::uint16_t productId_ = 0;
  HidLocation location_;
  int reportId_ = 0;
  // Owned by the reader thread while it runs; allocated by Connect, released by Close only
  // after the reader has ended.
  std::vector<std::uint8_t> inputBuffer_;
  HidHandle candidateRead_ = kNoHandle;
  HidHandle candidateWrite_ = kNoHandle;
  HidHandle readHandle_ = kNoHandle;
  std::uint32_t inputReportLength_ = 0;
  HidHandle writeHandle_ = kNoHandle;
  std::uint32_t outputReportLength_ = 0;
};

}  // namespace flashlink
