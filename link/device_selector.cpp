#include "link/device_selector.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace flashlink {
namespace {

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
  std::string path(text);
  if (path.find('/') == std::string::npos) {
    path = "/dev/" + path;
  }
  std::error_code code;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, code);
  return code ? path : resolved.string();
}

}  // namespace

std::optional<DeviceSelector> DeviceSelector::Parse(std::string_view text, std::string& error) {
  text = Trimmed(text);
  if (text.empty()) {
    error = "an empty or blank device selector names nothing";
    return std::nullopt;
  }
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return std::iscntrl(static_cast<unsigned char>(c)) != 0; })) {
    error = "the device selector holds a control character";
    return std::nullopt;
  }
  Kind kind = Kind::kAny;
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
    } else {
      kind = Kind::kSerial;
    }
  }
  if (kind == Kind::kNode) {
    return DeviceSelector(kind, NodePath(text));
  }
  if (kind == Kind::kUsbPort && !IsUsbPortPath(text)) {
    error = "the USB port path " + std::string(text) + " is not of the form 1-1.4";
    return std::nullopt;
  }
  return DeviceSelector(kind, std::string(text));
}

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

}  // namespace flashlink
