// The hidraw backend's device watcher, on a fake sysfs tree: what each uevent tells, and
// that a wake-up and a deadline end a wait. The kernel's own events are not played here.
#include "link/udev_watcher.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace flashlink {
namespace {

namespace fs = std::filesystem;

// The vendor ID given to the translator and the watcher under test. Nodes plugged with another ID,
// such as 0x046D, are expected to yield no events.
constexpr std::uint16_t kVendor = 0x1209;

// Each test gets its own tree under a fresh temporary folder. Plug and Unplug change that tree,
// and the Describe overloads turn results into one-line strings, so a failed comparison shows
// node, serial, port and product at once.
class UdevWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = ::testing::TempDir() + "flashlink_udev_XXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs the string's writable buffer,
    // and root_ can be set from dir only afterwards.
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    root_ = dir;
    roots_.sysClassHidraw = root_ + "/sys/class/hidraw";
    roots_.dev = root_ + "/dev";
    fs::create_directories(roots_.sysClassHidraw);
  }
  void TearDown() override { fs::remove_all(root_); }

  // hidrawN of `vendor`:`product` whose HID device sits below the USB device on `port`, as
  // sysfs has it (<usb device>/<port>:1.0/<hid device>, the node's `device` a link to it),
  // with its serial in the HID device's uevent.
  void Plug(const std::string& name, std::uint16_t vendor, std::uint16_t product,
            const std::string& port, const std::string& serial) {
    char ids[64];
    std::snprintf(ids, sizeof ids, "HID_ID=0003:%08X:%08X\n", vendor, product);
    // The folder name carries 0C10 whatever product is passed, so an expected product of 000b can
    // be met only through HID_ID in the uevent file.
    const fs::path hidDevice =
        fs::path(root_) / "sys/devices/usb1" / port / (port + ":1.0") / ("0003:1209:0C10." + name);
    fs::create_directories(hidDevice);
    std::ofstream(hidDevice / "uevent") << ids << "HID_UNIQ=" << serial << "\n";
    fs::create_directories(roots_.sysClassHidraw + "/" + name);
    // This throws if the link already exists, so a name must be unplugged before it is plugged
    // again.
    fs::create_directory_symlink(hidDevice, roots_.sysClassHidraw + "/" + name + "/device");
  }
  void Unplug(const std::string& name) {
    // The link must be read before its folder is removed below. Two parent steps lead from the HID
    // device to the port folder, for example usb1/1-1.3, so a second node on the same port would
    // lose its device folder too.
    const fs::path device = fs::read_symlink(roots_.sysClassHidraw + "/" + name + "/device");
    fs::remove_all(device.parent_path().parent_path());
    fs::remove_all(roots_.sysClassHidraw + "/" + name);
  }

  // "<+|-> hidrawN serial port product"
  std::string Describe(const DeviceEvent& event) const {
    return std::string(event.kind == DeviceEventKind::kArrived   ? "+ "
                       : event.kind == DeviceEventKind::kRemoved ? "- "
                                                                 : "? ") +
           Describe(event.device);
  }
  std::string Describe(const WatchedInterface& device) const {
    char product[8];
    std::snprintf(product, sizeof product, "%04x", device.ids.productId);
    // A node outside the fake dev folder is printed whole in parentheses, so a wrong path fails
    // the comparison instead of passing as a bare name.
    const std::string node = device.location.node.starts_with(roots_.dev + "/")
                                 ? device.location.node.substr(roots_.dev.size() + 1)
                                 : "(" + device.location.node + ")";
    return node + " " + device.location.serial + " " + device.location.usbPort + " " + product;
  }
  std::vector<std::string> Describe(const std::vector<DeviceEvent>& events) const {
    std::vector<std::string> lines;
    for (const DeviceEvent& event : events) {
      lines.push_back(Describe(event));
    }
    return lines;
  }

  std::string root_;
  HidrawRoots roots_;
};

TEST_F(UdevWatcherTest, EventsTellTheVendorsNodesWithTheirIdentity) {
  Plug("hidraw0", kVendor, 0x000B, "1-1.4", "A1");
  Plug("hidraw1", 0x046D, 0xC077, "1-2", "M0");  // another vendor's mouse
  HidrawEventTranslator translator(roots_, kVendor);
  std::vector<std::string> present;
  // Scan also sets what the translator takes as known: the first step below adds hidraw0 again and
  // expects no event.
  for (const WatchedInterface& device : translator.Scan()) {
    present.push_back(Describe(device));
  }
  EXPECT_EQ(present, std::vector<std::string>{"hidraw0 A1 1-1.4 000b"});

  struct Step {
    const char* what;
    std::function<void()> change;  // to the tree, before the event
    const char* action;
    const char* name;
    std::vector<std::string> events;
  };
  // The steps share one translator and one tree, so their order matters: the removal of hidraw3
  // needs its earlier arrival, and its serial and port must come from what was remembered, since
  // the folder is gone.
  const Step steps[] = {
      {"a node read at the start", [] {}, "add", "hidraw0", {}},
      {"an arrival",
       [&] { Plug("hidraw3", kVendor, 0x0C10, "1-1.3", "T3"); },
       "add",
       "hidraw3",
       {"+ hidraw3 T3 1-1.3 0c10"}},
      {"another vendor's node", [] {}, "add", "hidraw1", {}},
      {"a change is no arrival", [] {}, "change", "hidraw3", {}},
      {"a removal, its sysfs folder already gone",
       [&] { Unplug("hidraw3"); },
       "remove",
       "hidraw3",
       {"- hidraw3 T3 1-1.3 0c10"}},
      {"a removal never told", [] {}, "remove", "hidraw1", {}},
      {"an arrival whose folder is gone again", [] {}, "add", "hidraw3", {}},
      {"not a node's name", [] {}, "add", "../hidraw0", {}},
      {"a number taken again before its removal came",
       [&] {
         // Name, port and product stay the same and only the serial changes, from A1 to B2. The
         // single add must therefore give the missed removal first, then the arrival.
         Unplug("hidraw0");
         Plug("hidraw0", kVendor, 0x000B, "1-1.4", "B2");
       },
       "add",
       "hidraw0",
       {"- hidraw0 A1 1-1.4 000b", "+ hidraw0 B2 1-1.4 000b"}},
  };
  for (const Step& step : steps) {
    step.change();
    EXPECT_EQ(Describe(translator.Translate(step.action, step.name)), step.events) << step.what;
  }

  // Events lost: what sysfs has now against what was told.
  Unplug("hidraw0");
  Plug("hidraw5", kVendor, 0x000B, "1-1.4", "C3");
  EXPECT_EQ(Describe(translator.Resync()),
            (std::vector<std::string>{"- hidraw0 B2 1-1.4 000b", "+ hidraw5 C3 1-1.4 000b"}));
  // The first Resync brought the known nodes up to date, so a second one on an unchanged tree
  // finds no difference.
  EXPECT_TRUE(translator.Resync().empty());
}

TEST_F(UdevWatcherTest, UdevsEventsWhereItsDaemonRunsElseTheKernels) {
  const std::string control = root_ + "/control";
  EXPECT_EQ(MonitorSource(control), "kernel");
  // Opening the stream creates an empty file, and its existence alone turns the answer from kernel
  // to udev.
  std::ofstream(control) << "";
  EXPECT_EQ(MonitorSource(control), "udev");
}

TEST_F(UdevWatcherTest, PresentNodesThenWakeAndDeadlineEndAWait) {
  Plug("hidraw2", kVendor, 0x000B, "2-1", "A1");
  SteadyClock clock;
  UdevWatcher watcher(clock, roots_, kVendor, root_ + "/no-udev");
  EXPECT_EQ(watcher.source(), "kernel");
  if (!watcher.Problem().empty()) {
    GTEST_SKIP() << watcher.Problem();
  }
  // An assertion that stops the test, because front() on an empty vector is undefined.
  ASSERT_EQ(watcher.Present().size(), 1u);
  EXPECT_EQ(Describe(watcher.Present().front()), "hidraw2 A1 2-1 000b");

  // A deadline that has passed ends the wait at once; a wake-up ends the next wait only.
  EXPECT_EQ(watcher.Wait(clock.Now()).kind, DeviceEventKind::kTimedOut);
  watcher.Wake();
  // The deadline is an hour away, so a lost wake-up would show as a hanging test, not as a quick
  // pass.
  EXPECT_EQ(watcher.Wait(clock.Now() + Millis(3'600'000)).kind, DeviceEventKind::kWoken);
  EXPECT_EQ(watcher.Wait(clock.Now()).kind, DeviceEventKind::kTimedOut);
  // From another thread, while it waits.
  std::thread waker([&] { watcher.Wake(); });
  // The thread may call Wake before or after this wait begins. Both orders pass, since an earlier
  // wake-up is kept for the next wait.
  EXPECT_EQ(watcher.Wait(clock.Now() + Millis(3'600'000)).kind, DeviceEventKind::kWoken);
  waker.join();
}

TEST(UnavailableWatcherTest, SaysWhyAtEveryWait) {
  UnavailableWatcher watcher("not here");
  EXPECT_EQ(watcher.Problem(), "not here");
  EXPECT_TRUE(watcher.Present().empty());
  const DeviceEvent event = watcher.Wait(Millis(0));
  // The wait reports kUnavailable rather than a timeout, and the event carries the same text as
  // Problem().
  EXPECT_EQ(event.kind, DeviceEventKind::kUnavailable);
  EXPECT_EQ(event.problem, "not here");
}

}  // namespace
}  // namespace flashlink
