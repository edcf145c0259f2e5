// Reading a device selector and matching it against where an interface's device sits.
#include "link/device_selector.h"

#include <gtest/gtest.h>

namespace flashlink {
namespace {

TEST(DeviceSelector, ReadsWhatItNames) {
  struct Row {
    const char* text;
    DeviceSelector::Kind kind;
    const char* value;
  };
  const Row rows[] = {
#ifndef _WIN32
      // hidraw nodes, which Windows has none of (there the path would gain a drive).
      {"/dev/hidraw3", DeviceSelector::Kind::kNode, "/dev/hidraw3"},
      {"hidraw12", DeviceSelector::Kind::kNode, "/dev/hidraw12"},
      {"node:hidraw1", DeviceSelector::Kind::kNode, "/dev/hidraw1"},
#endif
      {"1-1", DeviceSelector::Kind::kUsbPort, "1-1"},
      {" 3-2.4.1 ", DeviceSelector::Kind::kUsbPort, "3-2.4.1"},
      {"port:1-1.4", DeviceSelector::Kind::kUsbPort, "1-1.4"},
      {"A1B2C3", DeviceSelector::Kind::kSerial, "A1B2C3"},
      {"hidrawX", DeviceSelector::Kind::kSerial, "hidrawX"},
      {"1-1.", DeviceSelector::Kind::kSerial, "1-1."},
      {"serial:1-1.4", DeviceSelector::Kind::kSerial, "1-1.4"},
      {"serial:/dev/hidraw0", DeviceSelector::Kind::kSerial, "/dev/hidraw0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    std::string error;
    const std::optional<DeviceSelector> selector = DeviceSelector::Parse(row.text, error);
    ASSERT_TRUE(selector.has_value()) << error;
    EXPECT_EQ(selector->kind(), row.kind);
    EXPECT_EQ(selector->value(), row.value);
  }
}

TEST(DeviceSelector, RefusesWhatCannotNameADevice) {
  // An empty or blank selector names nothing, as "serial:" does: never any device.
  for (const char* text : {"", "   ", " \t ", "serial:", "port: ", "node:", "port:1-x", "A1\nB2"}) {
    SCOPED_TRACE(text);
    std::string error;
    EXPECT_FALSE(DeviceSelector::Parse(text, error).has_value());
    EXPECT_FALSE(error.empty());
  }
}

TEST(DeviceSelector, MatchesOnlyTheNamedDeviceAndNeverOnAnUnknownField) {
  const HidLocation left{"/dev/hidraw2", "A1", "1-1.2"};
  const HidLocation right{"/dev/hidraw5", "B7", "1-1.3"};
  const HidLocation unknown{"/dev/hidraw7", "", ""};
  std::string error;
  const auto bySerial = *DeviceSelector::Parse("B7", error);
  const auto byPort = *DeviceSelector::Parse("1-1.2", error);
  const DeviceSelector any;
  EXPECT_FALSE(bySerial.Matches(left));
  EXPECT_TRUE(bySerial.Matches(right));
  EXPECT_TRUE(byPort.Matches(left));
  EXPECT_FALSE(byPort.Matches(right));
  EXPECT_FALSE(bySerial.Matches(unknown));
  EXPECT_FALSE(byPort.Matches(unknown));
  EXPECT_TRUE(any.Matches(unknown));
  EXPECT_EQ(byPort.Describe(), "USB port 1-1.2");
  EXPECT_EQ(bySerial.Describe(), "serial number B7");
#ifndef _WIN32
  // hidraw nodes, which Windows has none of (there the path would gain a drive).
  const auto byNode = *DeviceSelector::Parse("/dev/hidraw2", error);
  EXPECT_TRUE(byNode.Matches(left));
  EXPECT_FALSE(byNode.Matches(right));
  EXPECT_EQ(byNode.Describe(), "device node /dev/hidraw2");
#endif
}

// Windows tells a USB port by the USB device's location: its location path, else its
// location information. Read in any letter case, kept as Windows prints it.
TEST(DeviceSelector, WindowsUsbLocations) {
  struct Row {
    const char* text;
    bool location;
    const char* canonical;
  };
  const Row rows[] = {
      {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4)", true, "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4)"},
      {"pciroot(0)#pci(1400)#usbroot(0)#usb(1)#usb(4)", true,
       "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(4)"},
      {"Port_#0004.Hub_#0001", true, "Port_#0004.Hub_#0001"},
      {"port_#4.hub_#12", true, "Port_#0004.Hub_#0012"},
      {"ACPI(_SB_)#ACPI(PCI0)#ACPI(XHC_)#ACPI(RHUB)#ACPI(HS04)", false, ""},  // no USB root
      {"PCIROOT(0)#USBROOT(0)#USB(4", false, ""},
      {"PCIROOT(0)##USBROOT(0)", false, ""},
      {"PCIROOT(0) #USBROOT(0)", false, ""},
      {"Port_#00004.Hub_#0001", false, ""},
      {"Port_#0004", false, ""},
      {"1-1.4", false, ""},
      {"", false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(IsWindowsUsbLocation(row.text), row.location);
    if (row.location) {
      EXPECT_EQ(CanonicalWindowsUsbLocation(row.text), row.canonical);
    }
  }
}

TEST(DeviceSelector, APortOnWindowsIsItsLocation) {
  std::string error;
#ifdef _WIN32
  struct Row {
    const char* text;
    const char* value;
  };
  const Row rows[] = {
      {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4)", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4)"},
      {"port:pciroot(0)#pci(1400)#usbroot(0)#usb(4)", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4)"},
      {"Port_#0004.Hub_#0001", "Port_#0004.Hub_#0001"},
      {" port: port_#4.hub_#1 ", "Port_#0004.Hub_#0001"},
      {"port:1-1.4", "1-1.4"},  // Linux's form is read; it names no device here
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const std::optional<DeviceSelector> selector = DeviceSelector::Parse(row.text, error);
    ASSERT_TRUE(selector.has_value()) << error;
    EXPECT_EQ(selector->kind(), DeviceSelector::Kind::kUsbPort);
    EXPECT_EQ(selector->value(), row.value);
    EXPECT_TRUE(selector->Matches({"", "", row.value}));
  }
  const auto serial = DeviceSelector::Parse("serial:PCIROOT(0)#USBROOT(0)#USB(4)", error);
  ASSERT_TRUE(serial.has_value());
  EXPECT_EQ(serial->kind(), DeviceSelector::Kind::kSerial);
  EXPECT_FALSE(DeviceSelector::Parse("port:PCIROOT(0)#PCI(1400)", error).has_value());
  EXPECT_NE(error.find("location path"), std::string::npos);
#else
  // Linux's port is sysfs's path only: a Windows location is a serial number unless it is
  // said to be a port, which it cannot be here.
  const auto serial = DeviceSelector::Parse("Port_#0004.Hub_#0001", error);
  ASSERT_TRUE(serial.has_value());
  EXPECT_EQ(serial->kind(), DeviceSelector::Kind::kSerial);
  EXPECT_FALSE(DeviceSelector::Parse("port:PCIROOT(0)#USBROOT(0)#USB(4)", error).has_value());
  EXPECT_EQ(error, "the USB port path PCIROOT(0)#USBROOT(0)#USB(4) is not of the form 1-1.4");
#endif
}

}  // namespace
}  // namespace flashlink
