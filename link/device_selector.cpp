/*
 * Turns the text a user gives for a device into a kind and a value, and tests HID interfaces
 * against them. Parse trims the text, takes its kind from a prefix or guesses it from the shape,
 * and brings node paths and Windows locations into one spelling. Matches then needs only plain
 * string equality, so a value that skipped that step could miss its device. DeviceHold compares
 * port and serial number together, with its own rule for a serial number that is not told.
 */
#include "link/device_selector.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace flashlink {
namespace {

// False for empty text, so a bare "hidraw" or a port with no digits fails. The cast matters
// because isdigit is undefined for negative char values.
bool IsDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && blank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// A node as the link names it: the device file itself, even when a udev rule's symbolic
// link (/dev/burnbox-left) was given. The selector only picks among the interfaces that
// discovery lists, so a path that names no device node matches nothing.
std::string NodePath(std::string_view text) {
  // "hidraw3" has no slash and becomes "/dev/hidraw3"; text with a slash is kept as the path.
  std::string path(text);
  if (path.find('/') == std::string::npos) {
    path = "/dev/" + path;
  }
  // With an error code the call reports failure instead of throwing, and the unresolved path is
  // then used as it stands.
  std::error_code code;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, code);
  return code ? path : resolved.string();
}

// Takes letters of either case, digits and underscores; IsWindowsUsbLocation raises the case
// itself before it looks for USBROOT.
bool IsUpperName(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
  });
}

// "Port_#0004.Hub_#0001": the port's and the hub's numbers, or nullopt.
std::optional<std::pair<std::string_view, std::string_view>> PortAndHub(std::string_view text) {
  // The limit of four digits also keeps the subtraction in CanonicalWindowsUsbLocation's padding
  // from wrapping around.
  const auto number = [](std::string_view digits) {
    return digits.size() <= 4 && IsDigits(digits);
  };
  const auto prefixed = [](std::string_view whole, std::string_view prefix) {
    return whole.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), whole.begin(), [](char a, char b) {
             return std::toupper(static_cast<unsigned char>(a)) ==
                    std::toupper(static_cast<unsigned char>(b));
           });
  };
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view port = text.substr(0, dot);
  std::string_view hub = text.substr(dot + 1);
  if (!prefixed(port, "PORT_#") || !prefixed(hub, "HUB_#")) {
    return std::nullopt;
  }
  port.remove_prefix(6);
  hub.remove_prefix(5);
  if (!number(port) || !number(hub)) {
    return std::nullopt;
  }
  // Both views point into the caller's text and are valid only as long as it is.
  return std::pair{port, hub};
}

}  // namespace

bool IsWindowsUsbLocation(std::string_view text) {
  if (PortAndHub(text)) {
    return true;
  }
  bool usbRoot = false;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('#', start);
    // At the last step `end` is npos and substr cuts the length to what is left. A trailing '#'
    // leaves an empty last step, which has no '(' and is refused.
    const std::string_view step = text.substr(start, end - start);
    const std::size_t open = step.find('(');
    if (open == std::string_view::npos || !step.ends_with(')') ||
        !IsUpperName(step.substr(0, open))) {
      return false;
    }
    // The checks above put ')' after '(', so the size cannot go below zero: "USB(4)" has size 6
    // and open 3, which leaves one character. Empty brackets pass.
    const std::string_view args = step.substr(open + 1, step.size() - open - 2);
    if (!std::all_of(args.begin(), args.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.' ||
                 c == ',';
        })) {
      return false;
    }
    std::string name(step.substr(0, open));
    for (char& c : name) {
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    usbRoot = usbRoot || name == "USBROOT";
    if (end == std::string_view::npos) {
      return usbRoot;
    }
    start = end + 1;
  }
}

std::string CanonicalWindowsUsbLocation(std::string_view text) {
  if (const auto parts = PortAndHub(text)) {
    // "port_#4.hub_#1" comes out as "Port_#0004.Hub_#0001".
    const auto padded = [](std::string_view digits) {
      return std::string(4 - digits.size(), '0') + std::string(digits);
    };
    return "Port_#" + padded(parts->first) + ".Hub_#" + padded(parts->second);
  }
  std::string result(text);
  for (char& c : result) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return result;
}

std::optional<DeviceSelector> DeviceSelector::Parse(std::string_view text, std::string& error) {
  text = Trimmed(text);
  if (text.empty()) {
    error = "an empty or blank device selector names nothing";
    return std::nullopt;
  }
  // Runs after trimming, so a newline at the end is forgiven while a tab inside the text is
  // refused.
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return std::iscntrl(static_cast<unsigned char>(c)) != 0; })) {
    error = "the device selector holds a control character";
    return std::nullopt;
  }
  Kind kind = Kind::kAny;
  // Prefixes are matched in lower case only. One that is found settles the kind, so "serial:1-1.4"
  // stays a serial number although it looks like a port.
  for (const auto& [prefix, prefixKind] : {std::pair{std::string_view("node:"), Kind::kNode},
                                           std::pair{std::string_view("port:"), Kind::kUsbPort},
                                           std::pair{std::string_view("serial:"), Kind::kSerial}}) {
    if (text.starts_with(prefix)) {
      kind = prefixKind;
      text = Trimmed(text.substr(prefix.size()));
      if (text.empty()) {
        error = "the device selector " + std::string(prefix) + " names nothing";
        return std::nullopt;
      }
      break;
    }
  }
  if (kind == Kind::kAny) {
    if (text.starts_with("/") || (text.starts_with("hidraw") && IsDigits(text.substr(6)))) {
      kind = Kind::kNode;
    } else if (IsUsbPortPath(text)) {
      kind = Kind::kUsbPort;
#ifdef _WIN32
    } else if (IsWindowsUsbLocation(text)) {
      kind = Kind::kUsbPort;
#endif
    } else {
      // Serial number is the fallback, so a mistyped port without a prefix gives no error here; it
      // becomes a serial number to look for.
      kind = Kind::kSerial;
    }
  }
  if (kind == Kind::kNode) {
    return DeviceSelector(kind, NodePath(text));
  }
#ifdef _WIN32
  // Windows tells a USB port by its location; Linux's form stays readable for a selector
  // written on the other system (it names no device here).
  if (kind == Kind::kUsbPort && IsWindowsUsbLocation(text)) {
    return DeviceSelector(kind, CanonicalWindowsUsbLocation(text));
  }
  if (kind == Kind::kUsbPort && !IsUsbPortPath(text)) {
    error = "the USB port " + std::string(text) +
            " is neither a location path (PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4)), nor a "
            "location (Port_#0004.Hub_#0001), nor of the form 1-1.4";
    return std::nullopt;
  }
#else
  // Only text given with "port:" can fail here, since the guess above chose this kind by the same
  // test.
  if (kind == Kind::kUsbPort && !IsUsbPortPath(text)) {
    error = "the USB port path " + std::string(text) + " is not of the form 1-1.4";
    return std::nullopt;
  }
#endif
  return DeviceSelector(kind, std::string(text));
}

// Equality is exact, letter case included. The tests for empty fields keep an unknown field from
// matching even an empty value, which OnUsbPort would accept.
bool DeviceSelector::Matches(const HidLocation& location) const {
  switch (kind_) {
    case Kind::kAny:
      return true;
    case Kind::kNode:
      return !location.node.empty() && location.node == value_;
    case Kind::kSerial:
      return !location.serial.empty() && location.serial == value_;
    case Kind::kUsbPort:
      return !location.usbPort.empty() && location.usbPort == value_;
  }
  return false;
}

std::string DeviceSelector::Describe() const {
  switch (kind_) {
    case Kind::kAny:
      return "any device";
    case Kind::kNode:
      return "device node " + value_;
    case Kind::kSerial:
      return "serial number " + value_;
    case Kind::kUsbPort:
      return "USB port " + value_;
  }
  return "any device";
}

// With port 1-1.4 and serial A1B2 held, an interface on 1-1.4 without a serial number matches, one
// there with another serial does not, and neither does A1B2 on an unknown port. An empty hold
// matches every interface.
bool DeviceHold::Matches(const HidLocation& location) const {
  // A touch device's boot loader may tell no serial number in IAP mode: on the held port such
  // a device is held by the port alone (the station's device watch sees a board changed on
  // it).
  const bool serialHolds =
      serial.empty() || location.serial == serial || (location.serial.empty() && !port.empty());
  return (port.empty() || location.usbPort == port) && serialHolds;
}

// Empty when nothing is held, unlike the selector's "any device".
std::string DeviceHold::Describe() const {
  std::string text;
  if (!port.empty()) {
    text = "USB port " + port;
  }
  if (!serial.empty()) {
    text += (text.empty() ? "serial number " : ", serial number ") + serial;
  }
  return text;
}

}  // namespace flashlink
