#include "link/hid_link.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "base/annotated_mutex.h"
#include "base/posix_compat.h"
#include "link/build_settings.h"
#include "link/debug_output.h"
#ifdef _WIN32
#include "link/win32_hid_platform.h"
#else
#include "link/hidraw_platform.h"
#endif

namespace flashlink {

namespace {

constexpr std::uint8_t kOutputReportId = 3;
constexpr std::uint8_t kInputReportId = 2;

// Whether the first value capability of a direction belongs to the wanted report ID.
bool FirstValueCapIs(HidPlatform& platform, HidHandle handle, ReportDirection direction,
                     std::uint8_t reportId) {
  const std::optional<std::vector<HidValueCap>> caps = platform.GetValueCaps(handle, direction);
  return caps && !caps->empty() && caps->front().reportId == reportId;
}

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

HidLink::~HidLink() {
  Shutdown();
}

void HidLink::Install(std::shared_ptr<HidPlatform> platform, std::shared_ptr<Clock> clock) {
  platform_ = std::move(platform);
  clock_ = std::move(clock);
}

HidPlatform& HidLink::Platform() {
  if (!platform_) {
#ifdef _WIN32
    platform_ = std::make_shared<Win32HidPlatform>();
#else
    platform_ = std::make_shared<HidrawPlatform>();
#endif
  }
  return *platform_;
}

Clock& HidLink::LinkClock() {
  if (!clock_) {
    clock_ = std::make_shared<SteadyClock>();
  }
  return *clock_;
}

void HidLink::SetSelector(DeviceSelector selector) {
  const MutexLock lock(selectorMutex_);
  selector_ = std::move(selector);
}

DeviceSelector HidLink::Selector() const {
  const MutexLock lock(selectorMutex_);
  return selector_;
}

void HidLink::SetHold(std::optional<DeviceHold> hold) {
  const MutexLock lock(selectorMutex_);
  hold_ = std::move(hold);
}

std::optional<DeviceHold> HidLink::Hold() const {
  const MutexLock lock(selectorMutex_);
  return hold_;
}

void HidLink::CloseHandle(HidHandle& handle) {
  if (handle != kNoHandle) {
    Platform().Close(handle);
    handle = kNoHandle;
  }
}

void HidLink::Shutdown() {
  if (connected_) {
    Close();
  }
  CloseHandle(readHandle_);
  CloseHandle(writeHandle_);
  if (readerThread_.joinable()) {
    readerThread_.join();
  }
  queue_.Flush();
}

void HidLink::NoteIfBusy(std::uint16_t productId) {
  const OpenFailure failure = Platform().LastOpenFailure();
  if (failure.reason != OpenFailureReason::kBusy || !failure.attributes ||
      failure.attributes->vendorId != vendorId_ ||
      (productId != 0 && failure.attributes->productId != productId)) {
    return;
  }
  if (std::find(busyNodes_.begin(), busyNodes_.end(), failure.node) == busyNodes_.end()) {
    DebugLine("%s is in use by another program", failure.node.c_str());
    busyNodes_.push_back(failure.node);
  }
}

HidHandle HidLink::OpenInterface(int index, const std::vector<std::string>& paths) {
  candidateRead_ = kNoHandle;
  candidateWrite_ = kNoHandle;
  if (index < 0 || static_cast<std::size_t>(index) >= paths.size()) {
    return kNoHandle;
  }
  const std::string& path = paths[static_cast<std::size_t>(index)];
  candidateRead_ = Platform().OpenForRead(path);
  if (candidateRead_ == kNoHandle) {
    return kNoHandle;
  }
  candidateWrite_ = Platform().OpenForWrite(path);
  return candidateRead_;
}

void HidLink::FindDevice(std::uint16_t productId, const DeviceSelector& selector) {
  HidPlatform& platform = Platform();
  vendorId_ = build::kVendorId;
  productId_ = productId;
  // Every run starts with nothing chosen; what an earlier run chose does not count.
  readHandle_ = kNoHandle;
  writeHandle_ = kNoHandle;
  location_ = {};
  busyNodes_.clear();
  strangers_.clear();
  const std::optional<DeviceHold> hold = Hold();
  // Where the first direction taken came from: the other must come from the same device.
  std::optional<HidLocation> chosenAt;

  const std::optional<std::vector<std::string>> paths = platform.ListInterfaces();
  if (!paths) {
    return;
  }
  for (int index = 0; index < kMaxInterfaces; ++index) {
    HidLocation location;
    if (static_cast<std::size_t>(index) < paths->size()) {
      location = platform.Location((*paths)[static_cast<std::size_t>(index)]);
      if (!selector.Matches(location) || (chosenAt && !SameDevice(*chosenAt, location))) {
        continue;  // another device: never opened, so never locked or counted busy
      }
      if (hold && !hold->Matches(location)) {
        // Not the held device; one in its place on its port is told.
        if (!hold->port.empty() && location.usbPort == hold->port &&
            std::none_of(strangers_.begin(), strangers_.end(),
                         [&](const HidLocation& seen) { return seen.node == location.node; })) {
          strangers_.push_back(location);
        }
        continue;
      }
    }
    if (OpenInterface(index, *paths) == kNoHandle) {
      if (static_cast<std::size_t>(index) < paths->size()) {
        NoteIfBusy(productId);
      }
      continue;
    }
    bool done = false;
    const std::optional<HidAttributes> attributes = platform.GetAttributes(candidateRead_);
    const std::optional<HidCaps> caps =
        attributes ? platform.GetCaps(candidateRead_) : std::nullopt;
    if (attributes && caps && attributes->vendorId == vendorId_) {
      if (productId == kIapProductId && attributes->productId == kIapProductId) {
        // The IAP product speaks on one interface, whatever its report IDs.
        readHandle_ = std::exchange(candidateRead_, kNoHandle);
        writeHandle_ = std::exchange(candidateWrite_, kNoHandle);
        inputReportLength_ = caps->inputReportLength;
        outputReportLength_ = caps->outputReportLength;
        location_ = location;
        done = true;
      } else if (productId == 0 || attributes->productId == productId) {
        if (writeHandle_ == kNoHandle && candidateWrite_ != kNoHandle &&
            FirstValueCapIs(platform, candidateRead_, ReportDirection::kOutput, kOutputReportId)) {
          writeHandle_ = std::exchange(candidateWrite_, kNoHandle);
          outputReportLength_ = caps->outputReportLength;
          chosenAt = location;
        }
        if (readHandle_ == kNoHandle &&
            FirstValueCapIs(platform, candidateRead_, ReportDirection::kInput, kInputReportId)) {
          readHandle_ = std::exchange(candidateRead_, kNoHandle);
          inputReportLength_ = caps->inputReportLength;
          location_ = location;
          chosenAt = location;
        }
        if (readHandle_ != kNoHandle && writeHandle_ != kNoHandle) {
          productId_ = attributes->productId;
          done = true;
        }
      }
    }
    // Handles of an interface (or a direction) that was not chosen are never used again.
    CloseHandle(candidateRead_);
    CloseHandle(candidateWrite_);
    if (done) {
      return;
    }
  }
}

bool HidLink::Connect(std::uint16_t productId) {
  return Connect(productId, Selector());
}

bool HidLink::Connect(std::uint16_t productId, const DeviceSelector& selector) {
  if (connected_) {
    Close();
  }
  inputBuffer_.clear();
  inputBuffer_.shrink_to_fit();

  productId_ = productId;
  reportId_ = productId == kIapProductId ? 0 : kOutputReportId;
  deviceGone_ = false;
  disconnectReported_ = false;
  FindDevice(productId, selector);
  if (readHandle_ == kNoHandle) {
    // A write direction found without a read direction is of no use.
    CloseHandle(writeHandle_);
    return false;
  }
  inputBuffer_.assign(inputReportLength_, 0);
  stopReader_ = false;
  readerEnded_ = false;
  if (readerThread_.joinable()) {
    readerThread_.join();
  }
  try {
    // The platform, the handle and the length go with the thread: Close may reset the
    // link's fields before a slow-starting reader has looked at them.
    readerThread_ = std::thread(&HidLink::ReadReports, this, std::ref(Platform()), readHandle_,
                                inputReportLength_);
  } catch (const std::system_error&) {
    CloseHandle(readHandle_);
    CloseHandle(writeHandle_);
    inputBuffer_.clear();
    return false;
  }
  Platform().PrioritizeReader(readerThread_);
  lastConnected_ = std::pair(location_, productId_);
  connected_ = true;
  return true;
}

void HidLink::Close() {
  if (!connected_) {
    inputBuffer_.clear();
    inputBuffer_.shrink_to_fit();
    return;
  }
  Clock& clock = LinkClock();
  stopReader_ = true;
  Platform().WakeReader(readHandle_);
  queue_.WaitFor(clock, clock.Now() + kReaderEndWait, [this] { return readerEnded_.load(); });
  clock.Sleep(kAfterReaderEnd);
  // Closing the read handle ends a read that is still pending, so the reader ends now
  // also when it did not confirm in time; only then is its buffer released.
  CloseHandle(readHandle_);
  CloseHandle(writeHandle_);
  if (readerThread_.joinable()) {
    readerThread_.join();
  }
  inputBuffer_.clear();
  inputBuffer_.shrink_to_fit();
  connected_ = false;
}

void HidLink::Pause(Millis duration) {
  if (duration <= Millis(0)) {
    return;
  }
  Clock& clock = LinkClock();
  if (!connected_) {
    clock.Sleep(duration);
    return;
  }
  queue_.PauseUnless(clock, duration, [this] { return deviceGone_.load(); });
}

bool HidLink::Write(std::span<const std::uint8_t> report) {
  // No device to write to: not connected, gone, or no write direction found.
  lastWriteError_ = ENODEV;
  if (!connected_ || DeviceGone()) {
    return false;
  }
  Flush();
  if (writeHandle_ == kNoHandle) {
    return false;
  }
  HidPlatform& platform = Platform();
  std::vector<std::uint8_t> bytes(outputReportLength_, 0);
  std::copy_n(report.begin(), std::min<std::size_t>(report.size(), bytes.size()), bytes.begin());
  switch (platform.Write(writeHandle_, bytes, kWriteBound)) {
    case WriteStatus::kWritten:
      lastWriteError_ = 0;
      return true;
    case WriteStatus::kTimedOut:
      lastWriteError_ = ETIMEDOUT;
      DebugLine("Write file timeout!");
      switch (platform.CancelWrite(writeHandle_)) {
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
      lastWriteError_ = platform.LastWriteError(writeHandle_);
      if (lastWriteError_ == ENODEV || lastWriteError_ == ESHUTDOWN) {
        // The device went away; the reader hears of it at the same moment. Let it say so,
        // so that whoever looks at DeviceGone next sees it.
        Clock& clock = LinkClock();
        queue_.WaitFor(clock, clock.Now() + kGoneConfirmWait, [this] { return DeviceGone(); });
      }
      return false;
    }
  }
  return false;
}

bool HidLink::Wait(int timeoutMs, std::uint8_t* destination, int count) {
  Clock& clock = LinkClock();
  const std::optional<Report> report =
      queue_.TakeOldest(clock, clock.Now() + Millis(timeoutMs), [this] { return DeviceGone(); });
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

void HidLink::ReadReports(HidPlatform& platform, HidHandle handle, std::uint32_t length) {
  for (;;) {
    ReadResult result = platform.Read(handle, length);
    const bool gone = result.status == ReadStatus::kGone;
    if (stopReader_ || gone) {
      // The device going away ends the reader as a stop does, and wakes a waiting caller
      // at once: nothing will come any more.
      if (gone) {
        deviceGone_ = true;
      }
      readerEnded_ = true;
      platform.ReaderStopped(handle);
      queue_.Notify();
      return;
    }
    if (result.status != ReadStatus::kReport) {
      continue;
    }
    std::fill(inputBuffer_.begin(), inputBuffer_.end(), std::uint8_t{0});
    std::copy_n(result.report.begin(), std::min(result.report.size(), inputBuffer_.size()),
                inputBuffer_.begin());
    if (ReaderKeepsReport(inputBuffer_)) {
      Push(inputBuffer_);
    }
  }
}

}  // namespace flashlink
