#include "link/hidraw_platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "link/hid_link.h"
#include "sim/descriptors.h"
#include "tests/support/simulated_link.h"

namespace flashlink {
namespace {

using namespace std::chrono_literals;
using flashlink::testing::TestLink;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Vendor page, 64 bytes each way, no report IDs.
const Bytes kUnnumbered = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95,
                           0x40, 0x09, 0x01, 0x81, 0x02, 0x09, 0x01, 0x91, 0x02, 0xC0};
// Vendor page, input report 2 and output report 3 of 64 bytes each.
const Bytes kNumbered = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x40, 0x85,
                         0x02, 0x09, 0x02, 0x81, 0x02, 0x85, 0x03, 0x09, 0x03, 0x91, 0x02, 0xC0};

std::size_t OpenDescriptorCount() {
  const std::filesystem::directory_iterator entries("/proc/self/fd");
  return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

Bytes Counting(std::size_t size, std::uint8_t first) {
  Bytes bytes(size);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

// A fake sysfs tree and, for each node, a SOCK_SEQPACKET pair standing in for the device:
// the platform gets copies of one end, the test holds the other as the device's side.
class HidrawPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = ::testing::TempDir() + "flashlink_hidraw_XXXXXX";
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    root_ = dir;
    roots_.sysClassHidraw = root_ + "/sys/class/hidraw";
    roots_.dev = root_ + "/dev";
    AddNode("hidraw10", "HID_ID=0003:zz:0000000B\n", std::nullopt);
    AddNode("hidraw2", "HID_ID=0003:00001209:00000123\n", kNumbered);
    AddNode("hidraw0", "DRIVER=hid-generic\nHID_ID=0003:00001209:0000000B\n", kUnnumbered);
    std::filesystem::create_directories(roots_.sysClassHidraw + "/hidraw-stale");
    platform_.emplace(roots_, Opener());
  }

  // Socket nodes give the platform a copy of their end; any other path is opened as it is
  // (the file nodes of the lock tests).
  HidrawOpener Opener() {
    return [this](const std::string& path, int flags) {
      const auto it = ends_.find(path);
      if (it == ends_.end()) {
        return ::open(path.c_str(), flags);
      }
      return ::dup(it->second.platformSide);
    };
  }

  void TearDown() override {
    platform_.reset();
    for (const auto& [path, ends] : ends_) {
      ::close(ends.platformSide);
      if (ends.deviceSide >= 0) {
        ::close(ends.deviceSide);
      }
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  void AddNode(const std::string& name, const std::string& uevent,
               const std::optional<Bytes>& descriptor) {
    const std::string device = roots_.sysClassHidraw + "/" + name + "/device";
    std::filesystem::create_directories(device);
    std::ofstream(device + "/uevent") << uevent;
    if (descriptor) {
      std::ofstream(device + "/report_descriptor", std::ios::binary)
          .write(reinterpret_cast<const char*>(descriptor->data()),
                 static_cast<std::streamsize>(descriptor->size()));
    }
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    ends_[Dev(name)] = {pair[0], pair[1]};
  }

  // A node whose device file is an ordinary file: each open of it is an open file of its
  // own, as with a real device node, so that locks taken on it meet.
  void AddFileNode(const std::string& name, const std::string& uevent, const Bytes& descriptor) {
    const std::string device = roots_.sysClassHidraw + "/" + name + "/device";
    std::filesystem::create_directories(device);
    std::ofstream(device + "/uevent") << uevent;
    std::ofstream(device + "/report_descriptor", std::ios::binary)
        .write(reinterpret_cast<const char*>(descriptor.data()),
               static_cast<std::streamsize>(descriptor.size()));
    std::filesystem::create_directories(roots_.dev);
    std::ofstream(Dev(name)) << "";
  }

  // Moves the node's HID device into a USB device's folder on `port`, as sysfs has it
  // (<usb device>/<port>:1.0/<hid device>, the node's `device` a link to it), with the USB
  // device's serial file when `usbSerial` is given.
  void PlaceOnUsbPort(const std::string& name, const std::string& port,
                      const std::string& usbSerial = "") {
    const std::filesystem::path usbDevice = root_ + "/sys/devices/usb1/1-1/" + port;
    const std::filesystem::path hidDevice =
        usbDevice / (port + ":1.0") / ("0003:1209:0C10." + name);
    std::filesystem::create_directories(hidDevice.parent_path());
    const std::filesystem::path link = roots_.sysClassHidraw + "/" + name + "/device";
    std::filesystem::rename(link, hidDevice);
    std::filesystem::create_directory_symlink(hidDevice, link);
    if (!usbSerial.empty()) {
      std::ofstream(usbDevice / "serial") << usbSerial << "\n";
    }
  }

  std::string Dev(const std::string& name) const { return roots_.dev + "/" + name; }
  int DeviceSide(const std::string& name) { return ends_.at(Dev(name)).deviceSide; }
  void Unplug(const std::string& name) {
    ::close(std::exchange(ends_.at(Dev(name)).deviceSide, -1));
  }

  void Send(const std::string& name, const Bytes& report) {
    ASSERT_EQ(::send(DeviceSide(name), report.data(), report.size(), 0),
              static_cast<ssize_t>(report.size()));
  }

  // Every report the device side has received so far, oldest first.
  std::vector<Bytes> Received(const std::string& name) {
    std::vector<Bytes> reports;
    for (;;) {
      Bytes buffer(512);
      const ssize_t n = ::recv(DeviceSide(name), buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n < 0) {
        return reports;
      }
      buffer.resize(static_cast<std::size_t>(n));
      reports.push_back(buffer);
    }
  }

  // Makes the device stop taking reports: the platform's side cannot send any more.
  void FillToDevice(const std::string& name) {
    const Bytes filler(65, 0xEE);
    while (::send(ends_.at(Dev(name)).platformSide, filler.data(), filler.size(), MSG_DONTWAIT) >
           0) {
    }
    ASSERT_EQ(errno, EAGAIN);
  }

  struct Ends {
    int platformSide = -1;
    int deviceSide = -1;
  };

  std::string root_;
  HidrawRoots roots_;
  std::map<std::string, Ends> ends_;
  std::optional<HidrawPlatform> platform_;
};

TEST_F(HidrawPlatformTest, ListsNodesByNumber) {
  EXPECT_EQ(platform_->ListInterfaces(),
            (std::vector<std::string>{Dev("hidraw0"), Dev("hidraw2"), Dev("hidraw10")}));
  HidrawPlatform missing({root_ + "/no/such/dir", roots_.dev});
  EXPECT_EQ(missing.ListInterfaces(), std::nullopt);
}

TEST_F(HidrawPlatformTest, AttributesFromUevent) {
  struct Row {
    std::string uevent;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> ids;
  };
  const Row rows[] = {
      {"DRIVER=hid-generic\nHID_ID=0003:00001209:0000000B\nHID_NAME=x\n", {{0x1209, 0x000B}}},
      {"HID_ID=0018:000004F3:00002A1C", {{0x04F3, 0x2A1C}}},  // I2C bus, no line end
      {"HID_ID=0003:zz:0000000B\n", std::nullopt},
      {"HID_ID=0003:00001209\n", std::nullopt},
      {"HID_ID=0003:00011209:0000000B\n", std::nullopt},  // wider than a USB vendor ID
      {"HID_NAME=no id here\n", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.uevent);
    std::ofstream(roots_.sysClassHidraw + "/hidraw10/device/uevent") << row.uevent;
    const HidHandle handle = platform_->OpenForRead(Dev("hidraw10"));
    ASSERT_NE(handle, kNoHandle);
    const auto attributes = platform_->GetAttributes(handle);
    ASSERT_EQ(attributes.has_value(), row.ids.has_value());
    if (attributes) {
      EXPECT_EQ(attributes->vendorId, row.ids->first);
      EXPECT_EQ(attributes->productId, row.ids->second);
    }
    platform_->Close(handle);
  }
  EXPECT_EQ(platform_->GetAttributes(12345), std::nullopt);
}

TEST_F(HidrawPlatformTest, CapsFromReportDescriptor) {
  const HidHandle unnumbered = platform_->OpenForRead(Dev("hidraw0"));
  const auto caps = platform_->GetCaps(unnumbered);
  ASSERT_TRUE(caps.has_value());
  EXPECT_EQ(caps->inputReportLength, 65U);
  EXPECT_EQ(caps->outputReportLength, 65U);
  EXPECT_EQ(caps->numberInputValueCaps, 1U);
  EXPECT_EQ(caps->numberOutputValueCaps, 1U);

  const HidHandle numbered = platform_->OpenForWrite(Dev("hidraw2"));
  const auto output = platform_->GetValueCaps(numbered, ReportDirection::kOutput);
  const auto input = platform_->GetValueCaps(numbered, ReportDirection::kInput);
  ASSERT_TRUE(output && input && !output->empty() && !input->empty());
  EXPECT_EQ(output->front().reportId, 3);
  EXPECT_EQ(input->front().reportId, 2);

  // No descriptor file, and a socket knows no HIDIOCGRDESC.
  const HidHandle without = platform_->OpenForRead(Dev("hidraw10"));
  ASSERT_NE(without, kNoHandle);
  EXPECT_EQ(platform_->GetCaps(without), std::nullopt);
  EXPECT_EQ(platform_->GetValueCaps(without, ReportDirection::kInput), std::nullopt);
}

TEST_F(HidrawPlatformTest, ReadsKeepTheReportIdByte) {
  struct Row {
    std::string node;
    Bytes sent;
    std::uint32_t length;
    Bytes expected;
  };
  const Row rows[] = {
      {"hidraw0", Counting(64, 1), 65, Counting(65, 0)},  // no report IDs: 0 put in front
      {"hidraw0", {0xAA, 0xBB}, 4, {0x00, 0xAA, 0xBB, 0x00}},
      {"hidraw2", {0x02, 0x10, 0x20}, 4, {0x02, 0x10, 0x20, 0x00}},  // numbered: as is
      {"hidraw2", {0x02, 1, 2, 3, 4, 5}, 3, {0x02, 1, 2}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.node + " length " + std::to_string(row.length));
    const HidHandle handle = platform_->OpenForRead(Dev(row.node));
    Send(row.node, row.sent);
    const ReadResult result = platform_->Read(handle, row.length);
    EXPECT_EQ(result.status, ReadStatus::kReport);
    EXPECT_EQ(result.report, row.expected);
    platform_->Close(handle);
  }
}

// Runs one Read on another thread.
class BackgroundRead {
 public:
  BackgroundRead(HidPlatform& platform, HidHandle handle)
      : thread_([this, &platform, handle] {
          result_ = platform.Read(handle, 65);
          done_ = true;
        }) {}
  ~BackgroundRead() {
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  bool done() const { return done_; }
  ReadResult Join() {
    thread_.join();
    return result_;
  }

 private:
  std::atomic<bool> done_{false};
  ReadResult result_;
  std::thread thread_;
};

TEST_F(HidrawPlatformTest, WakeReaderEndsBlockedRead) {
  const HidHandle handle = platform_->OpenForRead(Dev("hidraw0"));
  BackgroundRead read(*platform_, handle);
  std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(read.done());
  platform_->WakeReader(handle);
  EXPECT_EQ(read.Join().status, ReadStatus::kWoken);

  // A wake given before the read is kept for it.
  platform_->WakeReader(handle);
  EXPECT_EQ(platform_->Read(handle, 65).status, ReadStatus::kWoken);
}

TEST_F(HidrawPlatformTest, CloseEndsBlockedRead) {
  const HidHandle handle = platform_->OpenForRead(Dev("hidraw0"));
  BackgroundRead read(*platform_, handle);
  std::this_thread::sleep_for(5ms);
  platform_->Close(handle);
  EXPECT_EQ(read.Join().status, ReadStatus::kWoken);
  EXPECT_EQ(platform_->Read(handle, 65).status, ReadStatus::kWoken);
}

TEST_F(HidrawPlatformTest, UnpluggedDeviceIsGoneAndLaterReadsWaitForWake) {
  const HidHandle handle = platform_->OpenForRead(Dev("hidraw0"));
  Unplug("hidraw0");
  EXPECT_EQ(platform_->Read(handle, 65).status, ReadStatus::kGone);

  BackgroundRead read(*platform_, handle);
  std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(read.done()) << "a read after kGone must block, not spin";
  platform_->WakeReader(handle);
  EXPECT_EQ(read.Join().status, ReadStatus::kWoken);
}

TEST_F(HidrawPlatformTest, WritesArriveByteExact) {
  Bytes numbered = Counting(65, 0);
  numbered[0] = 0x03;
  const Bytes unnumbered = Counting(65, 0);  // byte 0 is 0 and goes out as it is
  for (const auto& [node, report] : {std::pair{"hidraw2", numbered}, {"hidraw0", unnumbered}}) {
    SCOPED_TRACE(node);
    const HidHandle handle = platform_->OpenForWrite(Dev(node));
    EXPECT_EQ(platform_->Write(handle, report, 1000ms), WriteStatus::kWritten);
    EXPECT_EQ(Received(node), std::vector<Bytes>{report});
    platform_->Close(handle);
  }
}

TEST_F(HidrawPlatformTest, WriteToStuckDeviceTimesOutWithinBound) {
  constexpr auto kBound = 20ms;
  constexpr auto kSlack = 200ms;
  FillToDevice("hidraw0");
  const HidHandle handle = platform_->OpenForWrite(Dev("hidraw0"));
  const Bytes report = Counting(65, 0);

  // The first write sticks in the kernel, where nothing takes it back; the second finds the
  // writer still busy with it and never reaches the kernel.
  for (const CancelOutcome outcome : {CancelOutcome::kInFlight, CancelOutcome::kNotSent}) {
    const auto start = Clock::now();
    EXPECT_EQ(platform_->Write(handle, report, kBound), WriteStatus::kTimedOut);
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, kBound);
    EXPECT_LT(elapsed, kBound + kSlack);
    EXPECT_EQ(platform_->LastWriteError(handle), ETIMEDOUT);
    EXPECT_EQ(platform_->CancelWrite(handle), outcome);
  }
  EXPECT_EQ(platform_->CancelWrite(12345), CancelOutcome::kUnknownHandle);

  // Once the device takes reports again, the abandoned write lands and writing goes on.
  Received("hidraw0");
  Bytes next = report;
  next[1] = 0x42;
  EXPECT_EQ(platform_->Write(handle, next, 1000ms), WriteStatus::kWritten);
  const auto received = Received("hidraw0");
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back(), next);
}

TEST_F(HidrawPlatformTest, CloseEndsStuckWriteWithoutLeaks) {
  FillToDevice("hidraw0");
  const std::size_t before = OpenDescriptorCount();
  const HidHandle handle = platform_->OpenForWrite(Dev("hidraw0"));
  EXPECT_EQ(platform_->Write(handle, Counting(65, 0), 20ms), WriteStatus::kTimedOut);
  const auto start = Clock::now();
  platform_->Close(handle);
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST_F(HidrawPlatformTest, WriteFailures) {
  const HidHandle handle = platform_->OpenForWrite(Dev("hidraw2"));
  EXPECT_EQ(platform_->Write(handle, Bytes{}, 100ms), WriteStatus::kFailed);
  EXPECT_EQ(platform_->LastWriteError(handle), EINVAL);
  EXPECT_EQ(platform_->Write(12345, Counting(65, 3), 100ms), WriteStatus::kFailed);
  EXPECT_EQ(platform_->LastWriteError(12345), EBADF);
  const HidHandle reader = platform_->OpenForRead(Dev("hidraw2"));
  EXPECT_EQ(platform_->Write(reader, Counting(65, 3), 100ms), WriteStatus::kFailed);
  EXPECT_EQ(platform_->LastWriteError(reader), EBADF);
  EXPECT_EQ(platform_->Write(handle, Counting(65, 3), 100ms), WriteStatus::kWritten);
  EXPECT_EQ(platform_->LastWriteError(handle), 0);
  // The device has left, a report still unread: the system's own error code comes back.
  Unplug("hidraw2");
  EXPECT_EQ(platform_->Write(handle, Counting(65, 3), 100ms), WriteStatus::kFailed);
  EXPECT_EQ(platform_->LastWriteError(handle), ECONNRESET);
}

TEST_F(HidrawPlatformTest, OpenCloseCyclesLeaveNoDescriptors) {
  const std::size_t before = OpenDescriptorCount();
  for (int cycle = 0; cycle < 3; ++cycle) {
    const HidHandle reader = platform_->OpenForRead(Dev("hidraw0"));
    const HidHandle writer = platform_->OpenForWrite(Dev("hidraw0"));
    ASSERT_NE(reader, kNoHandle);
    ASSERT_NE(writer, kNoHandle);
    EXPECT_EQ(platform_->Write(writer, Counting(65, 0), 1000ms), WriteStatus::kWritten);
    BackgroundRead read(*platform_, reader);
    platform_->Close(reader);
    read.Join();
    platform_->Close(writer);
  }
  EXPECT_EQ(platform_->OpenForRead(Dev("hidraw7")), kNoHandle);  // no such node
  EXPECT_EQ(OpenDescriptorCount(), before);

  // Handles left open are closed with the platform.
  platform_->OpenForRead(Dev("hidraw0"));
  platform_->OpenForWrite(Dev("hidraw2"));
  platform_.reset();
  EXPECT_EQ(OpenDescriptorCount(), before);
}

// A touch device's one interface: digitizer (report 1), mouse (report 4), then the vendor
// collection with output report 3 and input report 2.
const Bytes kTouchFirst = sim::TouchScreenWithVendorDescriptor(3, 2);

Bytes Report(std::uint8_t id, std::uint8_t marker) {
  Bytes report(8, 0);
  report[0] = id;
  report[2] = marker;
  return report;
}

TEST_F(HidrawPlatformTest, EachCollectionOfANodeIsAnInterfaceOfItsOwn) {
  AddNode("hidraw5", "HID_ID=0003:00001209:00000C10\n", kTouchFirst);
  const std::string node = Dev("hidraw5");
  EXPECT_EQ(platform_->ListInterfaces(),
            (std::vector<std::string>{Dev("hidraw0"), Dev("hidraw2"), node + "#1", node + "#2",
                                      node + "#3", Dev("hidraw10")}));

  struct Row {
    std::string path;
    std::uint32_t inputLength;
    std::uint32_t outputLength;
    int firstInputId;   // -1: no input value capability
    int firstOutputId;  // -1: no output value capability
  };
  const Row rows[] = {
      {node + "#1", 7, 0, 1, -1},   // tip, padding, contact id, X, Y
      {node + "#2", 6, 0, 4, -1},   // buttons, padding, X, Y
      {node + "#3", 65, 65, 2, 3},  // the vendor's reports
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const HidHandle handle = platform_->OpenForRead(row.path);
    ASSERT_NE(handle, kNoHandle);
    const auto attributes = platform_->GetAttributes(handle);
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->productId, 0x0C10);
    const auto caps = platform_->GetCaps(handle);
    ASSERT_TRUE(caps);
    EXPECT_EQ(caps->inputReportLength, row.inputLength);
    EXPECT_EQ(caps->outputReportLength, row.outputLength);
    const auto input = platform_->GetValueCaps(handle, ReportDirection::kInput);
    const auto output = platform_->GetValueCaps(handle, ReportDirection::kOutput);
    ASSERT_TRUE(input && output);
    EXPECT_EQ(input->empty() ? -1 : input->front().reportId, row.firstInputId);
    EXPECT_EQ(output->empty() ? -1 : output->front().reportId, row.firstOutputId);
    platform_->Close(handle);
  }
  EXPECT_EQ(platform_->OpenForRead(node + "#4"), kNoHandle);
  EXPECT_EQ(platform_->LastOpenFailure().reason, OpenFailureReason::kAbsent);

  // A collection's reader gets its own collection's reports only.
  struct ReadRow {
    std::string path;
    std::uint8_t wanted;
  };
  for (const ReadRow& row : {ReadRow{node + "#3", 2}, ReadRow{node + "#1", 1}}) {
    SCOPED_TRACE(row.path);
    const HidHandle reader = platform_->OpenForRead(row.path);
    for (const std::uint8_t id : {std::uint8_t{4}, std::uint8_t{1}, std::uint8_t{2}}) {
      if (id != row.wanted) {
        Send("hidraw5", Report(id, 0x10));
      }
    }
    Send("hidraw5", Report(row.wanted, 0x42));
    const ReadResult result = platform_->Read(reader, 8);
    EXPECT_EQ(result.status, ReadStatus::kReport);
    EXPECT_EQ(result.report, Report(row.wanted, 0x42));
    platform_->Close(reader);
  }

  // Writes go through the node as they are.
  Bytes report = Counting(65, 0);
  report[0] = 0x03;
  const HidHandle writer = platform_->OpenForWrite(node + "#3");
  EXPECT_EQ(platform_->Write(writer, report, 1000ms), WriteStatus::kWritten);
  EXPECT_EQ(Received("hidraw5"), std::vector<Bytes>{report});
}

TEST_F(HidrawPlatformTest, ANodeHeldElsewhereIsBusyButNeverToItsOwnHolder) {
  AddFileNode("hidraw7", "HID_ID=0003:00001209:00000C10\n", kTouchFirst);
  const std::string node = Dev("hidraw7");
  // This platform's handles on one node: both directions of one collection, and another
  // collection. The node is locked once; none refuses another.
  const HidHandle read = platform_->OpenForRead(node + "#3");
  const HidHandle write = platform_->OpenForWrite(node + "#3");
  const HidHandle touch = platform_->OpenForRead(node + "#1");
  ASSERT_NE(read, kNoHandle);
  ASSERT_NE(write, kNoHandle);
  ASSERT_NE(touch, kNoHandle);
  EXPECT_EQ(platform_->LastOpenFailure().reason, OpenFailureReason::kNone);

  // Another link, in this process or in another: the node is busy, whichever path names it.
  HidrawPlatform other(roots_);
  for (const std::string& path : {node + "#3", node + "#1", node}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(other.OpenForRead(path), kNoHandle);
    const OpenFailure failure = other.LastOpenFailure();
    EXPECT_EQ(failure.reason, OpenFailureReason::kBusy);
    EXPECT_EQ(failure.node, node);
    ASSERT_TRUE(failure.attributes);
    EXPECT_EQ(failure.attributes->vendorId, 0x1209);
    EXPECT_EQ(failure.attributes->productId, 0x0C10);
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HidrawPlatform own(roots_);
    const bool busy = own.OpenForWrite(node + "#3") == kNoHandle &&
                      own.LastOpenFailure().reason == OpenFailureReason::kBusy;
    ::_exit(busy ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process was let in";

  // The lock holds while any handle of the node is open, and goes with the last.
  platform_->Close(read);
  platform_->Close(write);
  EXPECT_EQ(other.OpenForRead(node + "#3"), kNoHandle);
  platform_->Close(touch);
  const HidHandle taken = other.OpenForRead(node + "#3");
  EXPECT_NE(taken, kNoHandle);
  EXPECT_EQ(platform_->OpenForRead(node + "#3"), kNoHandle);
  EXPECT_EQ(platform_->LastOpenFailure().reason, OpenFailureReason::kBusy);
  other.Close(taken);

  EXPECT_EQ(platform_->OpenForRead(Dev("hidraw9")), kNoHandle);
  EXPECT_EQ(platform_->LastOpenFailure().reason, OpenFailureReason::kAbsent);
}

// The link itself on the fake tree, on the steady clock: the waits here end at once when
// the code is right, and their long time-outs only bound a failure.
class HidrawLinkTest : public HidrawPlatformTest {
 protected:
  void SetUp() override {
    HidrawPlatformTest::SetUp();
    linkPlatform_ = std::make_shared<HidrawPlatform>(roots_, Opener());
    TestLink().Install(linkPlatform_, std::make_shared<SteadyClock>());
    TestLink().Flush();
  }

  void TearDown() override {
    TestLink().Shutdown();
    TestLink().Flush();
    TestLink().Install(nullptr, nullptr);
    linkPlatform_.reset();
    HidrawPlatformTest::TearDown();
  }

  std::shared_ptr<HidrawPlatform> linkPlatform_;
};

TEST_F(HidrawLinkTest, FindsTheVendorCollectionBehindTheTouchCollections) {
  AddNode("hidraw5", "HID_ID=0003:00001209:00000C10\n", kTouchFirst);
  ASSERT_TRUE(TestLink().Connect(0x0C10));
  EXPECT_EQ(TestLink().ProductId(), 0x0C10);
  EXPECT_EQ(TestLink().InputReportLength(), 65u);
  EXPECT_EQ(TestLink().OutputReportLength(), 65u);

  Bytes out(65, 0);
  out[0] = 0x03;
  out[1] = 0x22;
  ASSERT_TRUE(TestLink().Write(out));
  EXPECT_EQ(Received("hidraw5"), std::vector<Bytes>{out});
  // The mouse's report is the mouse collection's; the answer in report 2 is the link's.
  Send("hidraw5", Report(4, 0x10));
  Send("hidraw5", Report(2, 0x42));
  std::array<std::uint8_t, 10> answer{};
  ASSERT_FALSE(TestLink().Wait(5000, answer.data(), 10));
  EXPECT_EQ(answer[0], 2);
  EXPECT_EQ(answer[2], 0x42);
}

TEST_F(HidrawLinkTest, SplitInterfacesStillConnect) {
  AddNode("hidraw5", "HID_ID=0003:00001209:00000C10\n",
          sim::VendorDescriptorWithIds(3, std::nullopt));
  AddNode("hidraw6", "HID_ID=0003:00001209:00000C10\n",
          sim::VendorDescriptorWithIds(std::nullopt, 2));
  ASSERT_TRUE(TestLink().Connect(0x0C10));
  Bytes out(65, 0);
  out[0] = 0x03;
  ASSERT_TRUE(TestLink().Write(out));
  EXPECT_EQ(Received("hidraw5"), std::vector<Bytes>{out});
  Send("hidraw6", Report(2, 0x42));
  std::array<std::uint8_t, 10> answer{};
  ASSERT_FALSE(TestLink().Wait(5000, answer.data(), 10));
  EXPECT_EQ(answer[2], 0x42);
}

// Two boards with the same IDs: a selector takes its own and nothing else; without one the
// first is taken, as always.
TEST_F(HidrawLinkTest, ASelectorTakesOnlyItsDeviceAmongDevicesWithTheSameIds) {
  AddNode("hidraw5", "HID_ID=0003:00001209:00000C10\nHID_UNIQ=A1\n", kNumbered);
  AddNode("hidraw6", "HID_ID=0003:00001209:00000C10\n", kNumbered);
  PlaceOnUsbPort("hidraw5", "1-1.2");
  PlaceOnUsbPort("hidraw6", "1-1.3", "B7");
  const HidLocation five = linkPlatform_->Location(Dev("hidraw5"));
  EXPECT_EQ(five.node, Dev("hidraw5"));
  EXPECT_EQ(five.serial, "A1");
  EXPECT_EQ(five.usbPort, "1-1.2");
  const HidLocation six = linkPlatform_->Location(Dev("hidraw6") + "#1");
  EXPECT_EQ(six.serial, "B7");  // from the USB device, when the HID device has none
  EXPECT_EQ(six.usbPort, "1-1.3");
  EXPECT_EQ(linkPlatform_->Location(Dev("hidraw2")).usbPort, "");  // not on USB here

  struct Row {
    std::string selector;
    std::string taken;  // empty: none
  };
  const Row rows[] = {
      {"", "hidraw5"},      {"node:" + Dev("hidraw6"), "hidraw6"},
      {"A1", "hidraw5"},    {"serial:B7", "hidraw6"},
      {"1-1.3", "hidraw6"}, {"port:1-1.2", "hidraw5"},
      {"serial:ZZ", ""},    {"1-1.4", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.selector);
    std::string error;
    // No selector at all: any device.
    const std::optional<DeviceSelector> selector =
        row.selector.empty() ? DeviceSelector() : DeviceSelector::Parse(row.selector, error);
    ASSERT_TRUE(selector) << error;
    ASSERT_EQ(TestLink().Connect(0x0C10, *selector), !row.taken.empty());
    if (row.taken.empty()) {
      continue;
    }
    Bytes out(65, 0);
    out[0] = 0x03;
    ASSERT_TRUE(TestLink().Write(out));
    const std::string other = row.taken == "hidraw5" ? "hidraw6" : "hidraw5";
    EXPECT_EQ(Received(row.taken), std::vector<Bytes>{out});
    EXPECT_TRUE(Received(other).empty());
    EXPECT_EQ(TestLink().Location().node, Dev(row.taken));
    TestLink().Close();
  }
}

// A HID device made through /dev/uhid has no USB device above it: its port is the one its
// phys names. A USB HID device's phys names its host controller, no port; and the USB
// device above a HID device tells its port whatever the phys says.
TEST_F(HidrawLinkTest, WithoutAUsbDeviceAboveThePortComesFromThePhys) {
  AddNode("hidraw5", "HID_ID=0003:00001209:0000000B\nHID_PHYS=usb-1-1.4/input0\nHID_UNIQ=A1\n",
          kNumbered);
  AddNode("hidraw6", "HID_ID=0003:00001209:0000000B\nHID_PHYS=usb-0000:00:14.0-1.4/input0\n",
          kNumbered);
  AddNode("hidraw7", "HID_ID=0003:00001209:0000000B\nHID_PHYS=usb-1-1.4/input0\n", kNumbered);
  PlaceOnUsbPort("hidraw7", "1-1.3");
  const HidLocation five = linkPlatform_->Location(Dev("hidraw5"));
  EXPECT_EQ(five.usbPort, "1-1.4");
  EXPECT_EQ(five.serial, "A1");
  EXPECT_EQ(linkPlatform_->Location(Dev("hidraw6")).usbPort, "");
  EXPECT_EQ(linkPlatform_->Location(Dev("hidraw7")).usbPort, "1-1.3");
}

TEST_F(HidrawLinkTest, VanishedDeviceEndsTheReaderAndWakesTheWaiter) {
  ASSERT_TRUE(TestLink().Connect(kIapProductId));  // hidraw0
  std::atomic<bool> timedOut{false};
  std::chrono::steady_clock::duration waited{};
  std::thread waiter([&] {
    std::array<std::uint8_t, 10> answer{};
    const auto start = Clock::now();
    timedOut = TestLink().Wait(60000, answer.data(), 10);
    waited = Clock::now() - start;
  });
  std::this_thread::sleep_for(10ms);
  Unplug("hidraw0");  // the peer end closes: the node hangs up
  waiter.join();
  EXPECT_TRUE(timedOut);
  EXPECT_LT(waited, 5s);
  EXPECT_TRUE(TestLink().DeviceGone());
  EXPECT_TRUE(TestLink().ReaderEnded());
  EXPECT_FALSE(TestLink().Write(Bytes(65, 0)));
  EXPECT_EQ(TestLink().LastWriteError(), ENODEV);
  std::array<std::uint8_t, 10> answer{};
  const auto start = Clock::now();
  EXPECT_TRUE(TestLink().Wait(60000, answer.data(), 10));
  EXPECT_LT(Clock::now() - start, 5s);
  TestLink().Close();
  EXPECT_TRUE(TestLink().DeviceGone());                             // until the next connection
  std::filesystem::remove_all(roots_.sysClassHidraw + "/hidraw0");  // the kernel lets go
  EXPECT_FALSE(TestLink().Connect(kIapProductId));
  EXPECT_FALSE(TestLink().DeviceGone());
}

TEST_F(HidrawLinkTest, FailedWriteCarriesTheSystemsErrorCode) {
  // Output report 3 far longer than a message the socket takes: the system says EMSGSIZE.
  const Bytes huge = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x85,
                      0x02, 0x95, 0x40, 0x09, 0x02, 0x81, 0x02, 0x85, 0x03, 0x97,
                      0x00, 0x00, 0x04, 0x00, 0x09, 0x03, 0x91, 0x02, 0xC0};
  AddNode("hidraw5", "HID_ID=0003:00001209:00000C10\n", huge);
  ASSERT_TRUE(TestLink().Connect(0x0C10));
  ASSERT_GT(TestLink().OutputReportLength(), 262144u);
  EXPECT_FALSE(TestLink().Write(Bytes(65, 3)));
  EXPECT_EQ(TestLink().LastWriteError(), EMSGSIZE);
}

TEST_F(HidrawLinkTest, DiscoveryPassesOverABusyNodeAndNamesIt) {
  AddFileNode("hidraw7", "HID_ID=0003:00001209:00000C10\n", kTouchFirst);
  const HidHandle held = platform_->OpenForRead(Dev("hidraw7") + "#1");  // another program
  ASSERT_NE(held, kNoHandle);
  EXPECT_FALSE(TestLink().Connect(0x0C10));
  EXPECT_EQ(TestLink().BusyNodes(),
            std::vector<std::string>{Dev("hidraw7")});  // once, not per collection
  EXPECT_FALSE(
      TestLink().Connect(0x0C11));  // another product of the vendor: not the one looked for
  EXPECT_TRUE(TestLink().BusyNodes().empty());

  platform_->Close(held);
  ASSERT_TRUE(TestLink().Connect(0x0C10));
  EXPECT_TRUE(TestLink().BusyNodes().empty());
}

int Policy(std::thread& thread) {
  int policy = -1;
  sched_param param{};
  pthread_getschedparam(thread.native_handle(), &policy, &param);
  return policy;
}

TEST_F(HidrawPlatformTest, PrioritizeReaderStaysOutWhenAskedTo) {
  std::binary_semaphore finish{0};
  std::thread reader([&finish] { finish.acquire(); });
  const char* before = std::getenv("FLASHLINK_NO_RT");
  const std::optional<std::string> saved =
      before ? std::optional<std::string>(before) : std::nullopt;

  ::setenv("FLASHLINK_NO_RT", "1", 1);
  platform_->PrioritizeReader(reader);
  EXPECT_EQ(Policy(reader), SCHED_OTHER);

  // Allowed or refused, depending on the machine; neither is an error.
  ::unsetenv("FLASHLINK_NO_RT");
  platform_->PrioritizeReader(reader);
  EXPECT_TRUE(Policy(reader) == SCHED_FIFO || Policy(reader) == SCHED_OTHER);

  if (saved) {
    ::setenv("FLASHLINK_NO_RT", saved->c_str(), 1);
  }
  finish.release();
  reader.join();
}

}  // namespace
}  // namespace flashlink
