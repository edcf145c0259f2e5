#include "link/hidraw_platform.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <semaphore>
#include <system_error>
#include <utility>

#include "link/debug_output.h"
#include "link/hid_probe.h"
#include "link/report_descriptor.h"
#include "link/udev_watcher.h"

namespace flashlink {

namespace {

// Above every normal thread, below the kernel's threaded interrupt handlers (SCHED_FIFO 50)
// that deliver the reports in the first place.
constexpr int kReaderPriority = 10;

// 0, or the system's error code of a failed write. hidraw writes a report whole or not at
// all; a short write (a socket in the tests) counts as EIO.
int WriteReport(int fd, const std::vector<std::uint8_t>& report) {
  for (;;) {
    const ssize_t n = ::write(fd, report.data(), report.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return errno;
    }
    return n == static_cast<ssize_t>(report.size()) ? 0 : EIO;
  }
}

}  // namespace

// Runs the writes of one write handle, so that a write() stuck in the kernel holds this
// thread rather than the caller. hidraw hands a report to the device synchronously: an
// interrupt-out transfer, or a SET_REPORT control transfer, that sleeps in the kernel until
// the device takes it or the USB core gives up after 5 s, whatever O_NONBLOCK says. A
// device that is busy (its endpoint NAKs) holds the write that long. Nothing in hidraw can
// take such a write back, and closing the descriptor does not end it; so a write given up
// after its bound may still reach the device later. It does so before any later report of
// the handle: one thread writes them in order, and a later report that cannot start
// within its own bound is dropped before it reaches the kernel.
//
// Three semaphores hand the work over, without a lock:
// - idle_: the writer takes a new report; held by a caller from submission until it has
//   the result, or by the writer itself while it finishes a write that its caller gave up;
// - request_: a report is in pending_ (or stop_ is set);
// - done_: result_ holds the outcome for a caller still waiting.
// state_ settles the race between a caller giving up and the writer finishing.
class HidrawPlatform::Writer {
 public:
  explicit Writer(int fd) : fd_(fd) {}
  ~Writer() { Stop(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  WriteStatus Submit(std::span<const std::uint8_t> report, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    if (report.empty() || closed_.load()) {
      return Failed(report.empty() ? EINVAL : EBADF);
    }
    // An earlier write that timed out may still be stuck in the kernel.
    if (!idle_.try_acquire_until(deadline)) {
      return TimedOut(CancelOutcome::kNotSent);
    }
    if (!thread_.joinable()) {
      // Started with the first write: discovery opens many interfaces it never writes to.
      try {
        thread_ = std::thread(&Writer::Run, this);
      } catch (const std::system_error& error) {
        idle_.release();
        return Failed(error.code().value());
      }
    }
    pending_.assign(report.begin(), report.end());
    state_.store(kInFlight);
    request_.release();
    if (!done_.try_acquire_until(deadline)) {
      if (state_.exchange(kAbandoned) != kFinished) {
        // The writer releases idle_ when the kernel lets go.
        return TimedOut(CancelOutcome::kInFlight);
      }
      done_.acquire();  // finished just now; its signal is on its way
    }
    const int error = error_;
    idle_.release();
    if (error != 0) {
      return Failed(error);
    }
    lastError_.store(0);
    return WriteStatus::kWritten;
  }

  // The system's error code of the latest Submit that failed; 0 after one that did not.
  int LastError() const { return lastError_.load(); }
  // What became of the latest Submit that timed out.
  CancelOutcome LastTimeOut() const { return lastTimeOut_.load(); }

  // Joins the thread. Takes idle_ for good, so no write starts afterwards.
  void Stop() {
    if (stopped_) {
      return;
    }
    stopped_ = true;
    closed_.store(true);
    if (!idle_.try_acquire()) {
      // A write is in flight or stuck. On a socket, shutting the sending side down ends a
      // blocked send; on a hidraw node this fails with ENOTSOCK and the USB core's time-out
      // ends the write.
      ::shutdown(fd_, SHUT_WR);
      idle_.acquire();
    }
    if (thread_.joinable()) {
      stop_ = true;
      request_.release();
      thread_.join();
    }
  }

 private:
  enum State { kInFlight, kFinished, kAbandoned };

  WriteStatus Failed(int error) {
    lastError_.store(error);
    return WriteStatus::kFailed;
  }

  WriteStatus TimedOut(CancelOutcome outcome) {
    lastError_.store(ETIMEDOUT);
    lastTimeOut_.store(outcome);
    return WriteStatus::kTimedOut;
  }

  void Run() {
    for (;;) {
      request_.acquire();
      if (stop_) {
        return;
      }
      error_ = WriteReport(fd_, pending_);
      if (state_.exchange(kFinished) == kAbandoned) {
        // Its caller counted it as failed; say what it came to after all.
        if (error_ == 0) {
          DebugLine("A write given up after its time-out reached the device after all");
        } else {
          DebugLine("A write given up after its time-out failed: error %d", error_);
        }
        idle_.release();
      } else {
        done_.release();
      }
    }
  }

  const int fd_;
  std::binary_semaphore idle_{1};
  std::binary_semaphore request_{0};
  std::binary_semaphore done_{0};
  std::atomic<State> state_{kFinished};
  std::atomic<bool> closed_{false};
  // Written by the holder of idle_ before request_ is released.
  std::vector<std::uint8_t> pending_;
  bool stop_ = false;
  // Written by the writer before done_ (or idle_) is released: 0 or the write's errno.
  int error_ = 0;
  // The caller's view of its latest Submit.
  std::atomic<int> lastError_{0};
  std::atomic<CancelOutcome> lastTimeOut_{CancelOutcome::kNotSent};
  std::thread thread_;    // touched only by the holder of idle_
  bool stopped_ = false;  // Stop runs from Close or, later, from the last owner's release
};

class HidrawPlatform::Device {
 public:
  Device(int fd, std::string node, std::string sysfsDir)
      : fd_(fd), node_(std::move(node)), sysfsDir_(std::move(sysfsDir)) {}
  ~Device() {
    writer_.reset();  // joins the writer before its descriptor goes
    if (wakeFd_ >= 0) {
      ::close(wakeFd_);
    }
    ::close(fd_);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  int fd() const { return fd_; }
  const std::string& node() const { return node_; }
  const std::string& sysfsDir() const { return sysfsDir_; }
  int wakeFd() const { return wakeFd_; }
  Writer* writer() const { return writer_.get(); }
  const std::optional<ReportDescriptorInfo>& descriptor() const { return descriptor_; }
  // The collection the handle stands for; null for a handle on the whole node.
  const CollectionInfo* collection() const {
    return collection_ && descriptor_ ? &descriptor_->collections[*collection_] : nullptr;
  }

  std::optional<HidCaps> Caps() const {
    if (!descriptor_) {
      return std::nullopt;
    }
    return collection() != nullptr ? collection()->caps : descriptor_->caps;
  }
  std::optional<std::vector<HidValueCap>> ValueCaps(ReportDirection direction) const {
    if (!descriptor_) {
      return std::nullopt;
    }
    const bool input = direction == ReportDirection::kInput;
    if (const CollectionInfo* own = collection()) {
      return input ? own->inputValueCaps : own->outputValueCaps;
    }
    return input ? descriptor_->inputValueCaps : descriptor_->outputValueCaps;
  }
  // Whether a report read from the node is the handle's: a collection's handle takes only
  // the reports of its own collection, by report ID, as the other platform's interfaces do.
  bool Takes(std::uint8_t reportId) const {
    const CollectionInfo* own = collection();
    if (own == nullptr || !descriptor_->usesReportIds) {
      return true;
    }
    return std::binary_search(own->inputReportIds.begin(), own->inputReportIds.end(), reportId);
  }

  // Set while the Device is still private to Open.
  bool MakeWakeFd() {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return wakeFd_ >= 0;
  }
  void MakeWriter() { writer_ = std::make_unique<Writer>(fd_); }
  // False when the descriptor has no such collection.
  bool SetDescriptor(std::optional<ReportDescriptorInfo> descriptor,
                     std::optional<std::size_t> collection) {
    descriptor_ = std::move(descriptor);
    if (!collection) {
      return true;
    }
    collection_ = collection;
    return descriptor_ && descriptor_->SplitsIntoCollections() &&
           *collection < descriptor_->collections.size();
  }

  void Wake() const {
    if (wakeFd_ >= 0) {
      const std::uint64_t one = 1;
      // Fails only when the counter is near 2^64, and then a wake is pending anyway.
      [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
  }

  // Set by the reader when the device hangs up or fails for good.
  std::atomic<bool> gone{false};

 private:
  const int fd_;
  const std::string node_;
  const std::string sysfsDir_;
  int wakeFd_ = -1;                 // read handles only
  std::unique_ptr<Writer> writer_;  // write handles only
  std::optional<ReportDescriptorInfo> descriptor_;
  std::optional<std::size_t> collection_;
};

HidrawPlatform::HidrawPlatform(HidrawRoots roots, HidrawOpener opener)
    : roots_(std::move(roots)), opener_(std::move(opener)) {}

HidrawPlatform::~HidrawPlatform() {
  for (const HidHandle handle : handles_.Handles()) {
    Close(handle);
  }
}

std::optional<std::vector<std::string>> HidrawPlatform::ListInterfaces() {
  const auto nodes = ListHidrawNodes(roots_);
  if (!nodes) {
    return std::nullopt;
  }
  std::vector<std::string> paths;
  paths.reserve(nodes->size());
  for (const HidrawNode& node : *nodes) {
    // The kernel gives one node per USB interface, holding every top-level collection; the
    // other platform lists each collection as an interface of its own, and so do we.
    const auto descriptor = ReadReportDescriptor(node.sysfsDir);
    if (descriptor && descriptor->SplitsIntoCollections()) {
      for (std::size_t i = 0; i < descriptor->collections.size(); ++i) {
        paths.push_back(CollectionPath(node.node, i));
      }
    } else {
      paths.push_back(node.node);
    }
  }
  return paths;
}

HidHandle HidrawPlatform::OpenForRead(const std::string& path) {
  return Open(path, false);
}

HidHandle HidrawPlatform::OpenForWrite(const std::string& path) {
  return Open(path, true);
}

HidLocation HidrawPlatform::Location(const std::string& path) {
  return ReadHidLocation(HidrawNodeOf(roots_, SplitCollectionPath(path).node));
}

OpenFailure HidrawPlatform::LastOpenFailure() const {
  return handles_.LastOpenFailure();
}

bool HidrawPlatform::HoldNode(const std::string& node, int fd) {
  MutexLock lock(nodesMutex_);
  NodeHold& hold = nodes_[node];
  if (hold.users == 0) {
    // One program per device: the lock is exclusive, taken without waiting, and held per
    // node and per process, so that this process's own second handle on the node (the
    // other direction, another collection) is not refused by its first.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      nodes_.erase(node);
      return false;
    }
    // A file system without locks refuses otherwise; the node is used unheld then. The
    // copy keeps the lock when the descriptor of this handle goes before the others'.
    hold.lockFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  }
  ++hold.users;
  return true;
}

void HidrawPlatform::ReleaseNode(const std::string& node) {
  int lockFd = -1;
  {
    MutexLock lock(nodesMutex_);
    const auto it = nodes_.find(node);
    if (it == nodes_.end() || --it->second.users > 0) {
      return;
    }
    lockFd = it->second.lockFd;
    nodes_.erase(it);
  }
  if (lockFd >= 0) {
    ::close(lockFd);
  }
}

HidHandle HidrawPlatform::Open(const std::string& path, bool forWrite) {
  const CollectionPathParts parts = SplitCollectionPath(path);
  const std::string& node = parts.node;
  const std::string sysfsDir = HidrawNodeOf(roots_, node).sysfsDir;
  // Reads are driven by poll(); a write may block in the kernel, on the writer thread.
  const int flags = forWrite ? (O_WRONLY | O_CLOEXEC) : (O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int fd = opener_ ? opener_(node, flags) : ::open(node.c_str(), flags);
  if (fd < 0) {
    return handles_.Fail({OpenFailureReason::kAbsent, {}, std::nullopt});
  }
  if (!HoldNode(node, fd)) {
    ::close(fd);
    return handles_.Fail({OpenFailureReason::kBusy, node, ReadHidId(sysfsDir)});
  }
  auto device = std::make_shared<Device>(fd, node, sysfsDir);
  bool ready = forWrite || device->MakeWakeFd();
  if (forWrite) {
    device->MakeWriter();
  }
  ready = ready && device->SetDescriptor(ReadReportDescriptor(sysfsDir, fd), parts.collection);
  if (!ready) {
    device.reset();
    ReleaseNode(node);
    return handles_.Fail({OpenFailureReason::kAbsent, {}, std::nullopt});
  }
  return handles_.Add(std::move(device));
}

void HidrawPlatform::Close(HidHandle handle) {
  const std::shared_ptr<Device> device = handles_.Remove(handle);
  if (!device) {
    return;
  }
  if (Writer* writer = device->writer()) {
    writer->Stop();
  }
  device->Wake();
  ReleaseNode(device->node());
}

std::optional<HidAttributes> HidrawPlatform::GetAttributes(HidHandle handle) {
  const auto device = handles_.Find(handle);
  if (!device) {
    return std::nullopt;
  }
  return ReadHidId(device->sysfsDir());
}

std::optional<HidCaps> HidrawPlatform::GetCaps(HidHandle handle) {
  const auto device = handles_.Find(handle);
  return device ? device->Caps() : std::nullopt;
}

std::optional<std::vector<HidValueCap>> HidrawPlatform::GetValueCaps(HidHandle handle,
                                                                     ReportDirection direction) {
  const auto device = handles_.Find(handle);
  return device ? device->ValueCaps(direction) : std::nullopt;
}

ReadResult HidrawPlatform::Read(HidHandle handle, std::uint32_t reportLength) {
  const auto device = handles_.Find(handle);
  if (!device) {
    return {ReadStatus::kWoken, {}};
  }
  if (device->wakeFd() < 0) {
    return {ReadStatus::kError, {}};  // a write handle
  }

  for (;;) {
    // After the device has gone its descriptor only ever reports a hang-up; leave it out so
    // that a reader that keeps reading sleeps until it is woken instead of spinning.
    pollfd fds[2] = {{device->wakeFd(), POLLIN, 0}, {device->fd(), POLLIN, 0}};
    const nfds_t count = device->gone.load() ? 1 : 2;
    if (::poll(fds, count, -1) < 0) {
      return {ReadStatus::kError, {}};  // EINTR
    }
    if ((fds[0].revents & POLLIN) != 0) {
      std::uint64_t wakes = 0;
      [[maybe_unused]] const ssize_t n = ::read(device->wakeFd(), &wakes, sizeof wakes);
      return {ReadStatus::kWoken, {}};
    }

    if ((fds[1].revents & POLLIN) != 0) {
      // hidraw gives a device without report IDs its reports without an ID byte; the link's
      // layout always has one.
      const bool unnumbered = device->descriptor() && !device->descriptor()->usesReportIds;
      const std::size_t offset = unnumbered ? 1 : 0;
      // A report longer than the buffer is cut by the kernel, as it would be here anyway.
      std::vector<std::uint8_t> report(offset + std::max<std::size_t>(reportLength, 1));
      const ssize_t n = ::read(device->fd(), report.data() + offset, report.size() - offset);
      if (n > 0) {
        if (!device->Takes(report[0])) {
          continue;  // another collection's report: not for this interface
        }
        report.resize(reportLength);
        return {ReadStatus::kReport, std::move(report)};
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
        return {ReadStatus::kError, {}};
      }
      // hidraw fails reads with EIO (older kernels: ENODEV) once the device is unplugged; a
      // socket-backed handle reads 0 when its peer has left. Any other failure will repeat
      // just the same, so it counts as gone too.
    } else if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) {
      return {ReadStatus::kError, {}};
    }
    device->gone.store(true);
    return {ReadStatus::kGone, {}};
  }
}

void HidrawPlatform::WakeReader(HidHandle handle) {
  if (const auto device = handles_.Find(handle)) {
    device->Wake();
  }
}

WriteStatus HidrawPlatform::Write(HidHandle handle, std::span<const std::uint8_t> report,
                                  std::chrono::milliseconds bound) {
  const auto device = handles_.Find(handle);
  if (!device || device->writer() == nullptr) {
    return WriteStatus::kFailed;
  }
  return device->writer()->Submit(report, bound);
}

int HidrawPlatform::LastWriteError(HidHandle handle) {
  const auto device = handles_.Find(handle);
  if (!device || device->writer() == nullptr) {
    return EBADF;
  }
  return device->writer()->LastError();
}

CancelOutcome HidrawPlatform::CancelWrite(HidHandle handle) {
  const auto device = handles_.Find(handle);
  if (!device || device->writer() == nullptr) {
    return CancelOutcome::kUnknownHandle;
  }
  // hidraw has no way to take a report back from the kernel (see Writer).
  return device->writer()->LastTimeOut();
}

void HidrawPlatform::PrioritizeReader(std::thread& reader) {
  if (std::getenv("FLASHLINK_NO_RT") != nullptr || !reader.joinable()) {
    return;
  }
  sched_param param{};
  param.sched_priority = std::clamp(kReaderPriority, sched_get_priority_min(SCHED_FIFO),
                                    sched_get_priority_max(SCHED_FIFO));
  // Without CAP_SYS_NICE or an RLIMIT_RTPRIO allowance the kernel refuses (EPERM); the
  // reader then runs at normal priority, which is what it gets on most desktops.
  pthread_setschedparam(reader.native_handle(), SCHED_FIFO, &param);
}

std::unique_ptr<DeviceWatcher> HidrawPlatform::WatchDevices(Clock& clock, std::uint16_t vendorId) {
  return std::make_unique<UdevWatcher>(clock, roots_, vendorId);
}

}  // namespace flashlink
