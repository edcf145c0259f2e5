// The library's one device link: finds the HID device by vendor ID, product ID and report
// capabilities, opens it, runs the reader thread that fills the report queue, writes
// output reports and waits for input reports. One link and one queue per process.
//
// The operations below are for one caller at a time, beside the reader thread: the library
// lets one thread's calls use the link at a time, and a call that finds it in use by another
// thread is refused before it touches anything here. Only `connected` may be read from any
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <thread>
#include <vector>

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

struct HidLink {
  std::thread readerThread;
  std::atomic<bool> stopReader{false};
  std::atomic<bool> readerEnded{false};
  // Set by the reader when it ended because the device went away; cleared by ConnectLink.
  std::atomic<bool> deviceGone{false};
  // The loss of the device has been reported for this connection (caller's thread).
  std::atomic<bool> disconnectReported{false};
  // The nodes of matching devices that another program holds, which the latest discovery
  // passed over (each named once).
  std::vector<std::string> busyNodes;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  // Where the connected device sits (its read interface), as the platform tells it.
  HidLocation location;
  // Byte 0 of every output report: 0 for the IAP product ID, 3 otherwise.
  int reportId = 0;
  // Read from any thread (IsConnect, the message filter); written only by the calls that
  // hold the link.
  std::atomic<bool> connected{false};
  // Owned by the reader thread while it runs; allocated by ConnectLink, released by
  // CloseLink only after the reader has ended.
  std::vector<std::uint8_t> inputBuffer;
  HidHandle candidateRead = kNoHandle;
  HidHandle candidateWrite = kNoHandle;
  HidHandle readHandle = kNoHandle;
  std::uint32_t inputReportLength = 0;
  HidHandle writeHandle = kNoHandle;
  std::uint32_t outputReportLength = 0;
};

// The process-wide link and queue.
HidLink& Link();
ReportQueue& Queue();

void InitLink();
void ShutdownLink();

// The device this process may take, when a station has several (FLASHLINK_DEVICE, or a
// program's --device); any device of the vendor until one is set.
void SetDeviceSelector(DeviceSelector selector);
DeviceSelector CurrentDeviceSelector();

// Discovery and open: only interfaces that `selector` (the current one, for the first
// form) matches are taken, and the read and write directions come from one device.
bool ConnectLink(std::uint16_t productId);
bool ConnectLink(std::uint16_t productId, const DeviceSelector& selector);
void CloseLink();
void FindDevice(std::uint16_t productId, const DeviceSelector& selector);
HidHandle OpenInterface(int index, const std::vector<std::string>& paths);
// Sends outputReportLength bytes from the start of `report`; false when the link is not
// connected or the device did not take the report within 100 ms.
bool WriteReport(std::span<const std::uint8_t> report);
// The system error code of the latest failed write (ETIMEDOUT, ENODEV, ...), 0 after a
// write that went through.
int LastWriteError();
// True when it timed out; false when it copied the first `count` bytes of the oldest
// queued report into `destination`, which is left as it was on a time-out. Once the device
// is gone it returns true at once when no report is queued.
bool WaitReport(int timeoutMs, std::uint8_t* destination, int count);
// True once the reader ended because the device went away, until the next ConnectLink.
// WaitReport then returns at once (a time-out) when no report is queued, and WriteReport
// returns false at once with LastWriteError() ENODEV.
bool DeviceGone();
void FlushReports();
void PushReport(Report report);
// Reads `handle`'s input reports of `length` bytes into the queue until stopped.
void ReaderThread(HidLink& link, HidHandle handle, std::uint32_t length);

// Whether the reader keeps a report: touch and noise reports never reach a waiter.
bool ReaderKeepsReport(std::span<const std::uint8_t> report);

}  // namespace flashlink
