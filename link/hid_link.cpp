#include "link/hid_link.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "base/annotated_mutex.h"
#include "base/posix_compat.h"
#include "link/build_settings.h"
#include "link/debug_output.h"
#include "link/link_environment.h"

namespace flashlink {

namespace {

constexpr std::uint8_t kOutputReportId = 3;
constexpr std::uint8_t kInputReportId = 2;

HidPlatform& Platform() {
  return *CurrentLinkEnvironment().platform;
}
Clock& LinkClock() {
  return *CurrentLinkEnvironment().clock;
}

void CloseHandle(HidHandle& handle) {
  if (handle != kNoHandle) {
    Platform().Close(handle);
    handle = kNoHandle;
  }
}

// Whether the first value capability of a direction belongs to the wanted report ID.
bool FirstValueCapIs(HidHandle handle, ReportDirection direction, std::uint8_t reportId) {
  const std::optional<std::vector<HidValueCap>> caps = Platform().GetValueCaps(handle, direction);
  return caps && !caps->empty() && caps->front().reportId == reportId;
}

// After an interface failed to open: notes its node when another program holds it and it
// is a device that this discovery looks for.
void NoteIfBusy(HidLink& link, std::uint16_t productId) {
  const OpenFailure failure = Platform().LastOpenFailure();
  if (failure.reason != OpenFailureReason::kBusy || !failure.attributes ||
      failure.attributes->vendorId != link.vendorId ||
      (productId != 0 && failure.attributes->productId != productId)) {
    return;
  }
  if (std::find(link.busyNodes.begin(), link.busyNodes.end(), failure.node) ==
      link.busyNodes.end()) {
    DebugLine("%s is in use by another program", failure.node.c_str());
    link.busyNodes.push_back(failure.node);
  }
}

}  // namespace

HidLink& Link() {
  static HidLink link;
  return link;
}

ReportQueue& Queue() {
  static ReportQueue queue;
  return queue;
}

void InitLink() {
  HidLink& link = Link();
  link.readHandle = kNoHandle;
  link.writeHandle = kNoHandle;
  link.candidateRead = kNoHandle;
  link.candidateWrite = kNoHandle;
  link.stopReader = false;
  link.readerEnded = false;
  link.connected = false;
}

void ShutdownLink() {
  HidLink& link = Link();
  if (link.connected) {
    CloseLink();
  }
  CloseHandle(link.readHandle);
  CloseHandle(link.writeHandle);
  if (link.readerThread.joinable()) {
    link.readerThread.join();
  }
  Queue().Flush();
}

namespace {

// A process's selector is set once, before its first connection, but the library may be
// asked from any thread.
Mutex g_selectorMutex;
DeviceSelector g_selector FL_GUARDED_BY(g_selectorMutex);

// Whether two interfaces belong to one device, as far as their locations tell: the same
// USB port, else the same serial number; when neither is known, they may.
bool SameDevice(const HidLocation& a, const HidLocation& b) {
  if (!a.usbPort.empty() && !b.usbPort.empty()) {
    return a.usbPort == b.usbPort;
  }
  if (!a.serial.empty() && !b.serial.empty()) {
    return a.serial == b.serial;
  }
  return true;
}

}  // namespace

void SetDeviceSelector(DeviceSelector selector) {
  const MutexLock lock(g_selectorMutex);
  g_selector = std::move(selector);
}

DeviceSelector CurrentDeviceSelector() {
  const MutexLock lock(g_selectorMutex);
  return g_selector;
}

HidHandle OpenInterface(int index, const std::vector<std::string>& paths) {
  HidLink& link = Link();
  link.candidateRead = kNoHandle;
  link.candidateWrite = kNoHandle;
  if (index < 0 || static_cast<std::size_t>(index) >= paths.size()) {
    return kNoHandle;
  }
  const std::string& path = paths[static_cast<std::size_t>(index)];
  link.candidateRead = Platform().OpenForRead(path);
  if (link.candidateRead == kNoHandle) {
    return kNoHandle;
  }
  link.candidateWrite = Platform().OpenForWrite(path);
  return link.candidateRead;
}

void FindDevice(std::uint16_t productId, const DeviceSelector& selector) {
  HidLink& link = Link();
  link.vendorId = build::kVendorId;
  link.productId = productId;
  // Every run starts with nothing chosen; what an earlier run chose does not count.
  link.readHandle = kNoHandle;
  link.writeHandle = kNoHandle;
  link.location = {};
  link.busyNodes.clear();
  // Where the first direction taken came from: the other must come from the same device.
  std::optional<HidLocation> chosenAt;

  const std::optional<std::vector<std::string>> paths = Platform().ListInterfaces();
  if (!paths) {
    return;
  }
  for (int index = 0; index < kMaxInterfaces; ++index) {
    HidLocation location;
    if (static_cast<std::size_t>(index) < paths->size()) {
      location = Platform().Location((*paths)[static_cast<std::size_t>(index)]);
      if (!selector.Matches(location) || (chosenAt && !SameDevice(*chosenAt, location))) {
        continue;  // another device: never opened, so never locked or counted busy
      }
    }
    if (OpenInterface(index, *paths) == kNoHandle) {
      if (static_cast<std::size_t>(index) < paths->size()) {
        NoteIfBusy(link, productId);
      }
      continue;
    }
    bool done = false;
    const std::optional<HidAttributes> attributes = Platform().GetAttributes(link.candidateRead);
    const std::optional<HidCaps> caps =
        attributes ? Platform().GetCaps(link.candidateRead) : std::nullopt;
    if (attributes && caps && attributes->vendorId == link.vendorId) {
      if (productId == kIapProductId && attributes->productId == kIapProductId) {
        // The IAP product speaks on one interface, whatever its report IDs.
        link.readHandle = std::exchange(link.candidateRead, kNoHandle);
        link.writeHandle = std::exchange(link.candidateWrite, kNoHandle);
        link.inputReportLength = caps->inputReportLength;
        link.outputReportLength = caps->outputReportLength;
        link.location = location;
        done = true;
      } else if (productId == 0 || attributes->productId == productId) {
        if (link.writeHandle == kNoHandle && link.candidateWrite != kNoHandle &&
            FirstValueCapIs(link.candidateRead, ReportDirection::kOutput, kOutputReportId)) {
          link.writeHandle = std::exchange(link.candidateWrite, kNoHandle);
          link.outputReportLength = caps->outputReportLength;
          chosenAt = location;
        }
        if (link.readHandle == kNoHandle &&
            FirstValueCapIs(link.candidateRead, ReportDirection::kInput, kInputReportId)) {
          link.readHandle = std::exchange(link.candidateRead, kNoHandle);
          link.inputReportLength = caps->inputReportLength;
          link.location = location;
          chosenAt = location;
        }
        if (link.readHandle != kNoHandle && link.writeHandle != kNoHandle) {
          link.productId = attributes->productId;
          done = true;
        }
      }
    }
    // Handles of an interface (or a direction) that was not chosen are never used again.
    CloseHandle(link.candidateRead);
    CloseHandle(link.candidateWrite);
    if (done) {
      return;
    }
  }
}

bool ConnectLink(std::uint16_t productId) {
  return ConnectLink(productId, CurrentDeviceSelector());
}

bool ConnectLink(std::uint16_t productId, const DeviceSelector& selector) {
  HidLink& link = Link();
  if (link.connected) {
    CloseLink();
  }
  link.inputBuffer.clear();
  link.inputBuffer.shrink_to_fit();

  link.productId = productId;
  link.reportId = productId == kIapProductId ? 0 : kOutputReportId;
  link.deviceGone = false;
  link.disconnectReported = false;
  FindDevice(productId, selector);
  if (link.readHandle == kNoHandle) {
    // A write direction found without a read direction is of no use.
    CloseHandle(link.writeHandle);
    return false;
  }
  link.inputBuffer.assign(link.inputReportLength, 0);
  link.stopReader = false;
  link.readerEnded = false;
  if (link.readerThread.joinable()) {
    link.readerThread.join();
  }
  try {
    // The handle and the length go with the thread: CloseLink may reset the link's fields
    // before a slow-starting reader has looked at them.
    link.readerThread =
        std::thread(ReaderThread, std::ref(link), link.readHandle, link.inputReportLength);
  } catch (const std::system_error&) {
    CloseHandle(link.readHandle);
    CloseHandle(link.writeHandle);
    link.inputBuffer.clear();
    return false;
  }
  Platform().PrioritizeReader(link.readerThread);
  link.connected = true;
  return true;
}

void CloseLink() {
  HidLink& link = Link();
  if (!link.connected) {
    link.inputBuffer.clear();
    link.inputBuffer.shrink_to_fit();
    return;
  }
  Clock& clock = LinkClock();
  link.stopReader = true;
  Platform().WakeReader(link.readHandle);
  Queue().WaitFor(clock, clock.Now() + kReaderEndWait, [&link] { return link.readerEnded.load(); });
  clock.Sleep(kAfterReaderEnd);
  // Closing the read handle ends a read that is still pending, so the reader ends now
  // also when it did not confirm in time; only then is its buffer released.
  CloseHandle(link.readHandle);
  CloseHandle(link.writeHandle);
  if (link.readerThread.joinable()) {
    link.readerThread.join();
  }
  link.inputBuffer.clear();
  link.inputBuffer.shrink_to_fit();
  link.connected = false;
}

void FlushReports() {
  Queue().Flush();
}

void PushReport(Report report) {
  Queue().Push(std::move(report));
}

namespace {
int g_lastWriteError = 0;  // the caller's thread only
}  // namespace

int LastWriteError() {
  return g_lastWriteError;
}

bool DeviceGone() {
  return Link().deviceGone.load();
}

bool WriteReport(std::span<const std::uint8_t> report) {
  HidLink& link = Link();
  // No device to write to: not connected, gone, or no write direction found.
  g_lastWriteError = ENODEV;
  if (!link.connected || DeviceGone()) {
    return false;
  }
  FlushReports();
  if (link.writeHandle == kNoHandle) {
    return false;
  }
  std::vector<std::uint8_t> bytes(link.outputReportLength, 0);
  std::copy_n(report.begin(), std::min<std::size_t>(report.size(), bytes.size()), bytes.begin());
  switch (Platform().Write(link.writeHandle, bytes, kWriteBound)) {
    case WriteStatus::kWritten:
      g_lastWriteError = 0;
      return true;
    case WriteStatus::kTimedOut:
      g_lastWriteError = ETIMEDOUT;
      DebugLine("Write file timeout!");
      switch (Platform().CancelWrite(link.writeHandle)) {
        case CancelOutcome::kCancelled:
          DebugLine("CancelIO success");
          break;
        case CancelOutcome::kNotSent:
          DebugLine("Write not sent: an earlier report still held the device; nothing to cancel");
          break;
        case CancelOutcome::kInFlight:
          DebugLine("Write cannot be cancelled: the report may still reach the device");
          break;
        case CancelOutcome::kUnknownHandle:
          DebugLine("error:%d", EBADF);
          break;
      }
      return false;
    case WriteStatus::kFailed: {
      g_lastWriteError = Platform().LastWriteError(link.writeHandle);
      if (g_lastWriteError == ENODEV || g_lastWriteError == ESHUTDOWN) {
        // The device went away; the reader hears of it at the same moment. Let it say so,
        // so that whoever looks at DeviceGone next sees it.
        Clock& clock = LinkClock();
        Queue().WaitFor(clock, clock.Now() + kGoneConfirmWait, [] { return DeviceGone(); });
      }
      return false;
    }
  }
  return false;
}

bool WaitReport(int timeoutMs, std::uint8_t* destination, int count) {
  Clock& clock = LinkClock();
  const std::optional<Report> report =
      Queue().TakeOldest(clock, clock.Now() + Millis(timeoutMs), [] { return DeviceGone(); });
  if (!report) {
    return true;
  }
  const std::size_t copied = std::min(report->size(), static_cast<std::size_t>(std::max(count, 0)));
  if (copied > 0) {
    std::memcpy(destination, report->data(), copied);
  }
  return false;
}

bool ReaderKeepsReport(std::span<const std::uint8_t> report) {
  // Touch reports (ID 0x01), the controller's status reports (0xCD) and its
  // 0x5B..0x63 notifications are not answers to anything the library sends.
  if (!report.empty() && (report[0] == 0x01 || report[0] == 0xCD)) {
    return false;
  }
  if (report.size() > 2 && report[2] >= 0x5B && report[2] <= 0x63) {
    return false;
  }
  return true;
}

void ReaderThread(HidLink& link, HidHandle handle, std::uint32_t length) {
  HidPlatform& platform = Platform();
  for (;;) {
    ReadResult result = platform.Read(handle, length);
    const bool gone = result.status == ReadStatus::kGone;
    if (link.stopReader || gone) {
      // The device going away ends the reader as a stop does, and wakes a waiting caller
      // at once: nothing will come any more.
      if (gone) {
        link.deviceGone = true;
      }
      link.readerEnded = true;
      platform.ReaderStopped(handle);
      Queue().Notify();
      return;
    }
    if (result.status != ReadStatus::kReport) {
      continue;
    }
    std::fill(link.inputBuffer.begin(), link.inputBuffer.end(), std::uint8_t{0});
    std::copy_n(result.report.begin(), std::min(result.report.size(), link.inputBuffer.size()),
                link.inputBuffer.begin());
    if (ReaderKeepsReport(link.inputBuffer)) {
      PushReport(link.inputBuffer);
    }
  }
}

}  // namespace flashlink
