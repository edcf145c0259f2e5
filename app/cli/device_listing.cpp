#include "app/cli/device_listing.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace burnbox::cli {

namespace {

std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value & 0xFFFFu);
  return text;
}

// "HID_ID=0003:00001209:0000000B" -> vendor 0x1209, product 0x000B.
std::optional<std::pair<std::uint16_t, std::uint16_t>> ParseHidId(const std::string& uevent) {
  std::istringstream lines(uevent);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with("HID_ID=")) {
      continue;
    }
    unsigned bus = 0;
    unsigned vendor = 0;
    unsigned product = 0;
    if (std::sscanf(line.c_str() + 7, "%x:%x:%x", &bus, &vendor, &product) != 3 ||
        vendor > 0xFFFF || product > 0xFFFF) {
      return std::nullopt;
    }
    return std::make_pair(static_cast<std::uint16_t>(vendor), static_cast<std::uint16_t>(product));
  }
  return std::nullopt;
}

std::string ReadSmallFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  if (in) {
    contents << in.rdbuf();
  }
  return contents.str();
}

// hidraw2 before hidraw10.
int HidrawNumber(const std::string& name) {
  return std::atoi(name.c_str() + 6);
}

}  // namespace

bool CanOpenForReadAndWrite(const std::string& node) {
  return ::access(node.c_str(), R_OK | W_OK) == 0;
}

std::vector<HidInterface> ListVendorInterfaces(std::uint16_t vendorId, const HidrawTree& tree,
                                               const NodeAccess& access) {
  std::vector<HidInterface> interfaces;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(tree.sysClassHidraw, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("hidraw")) {
      continue;
    }
    const auto ids = ParseHidId(ReadSmallFile(entry.path() / "device" / "uevent"));
    if (!ids || ids->first != vendorId) {
      continue;
    }
    HidInterface found;
    found.name = name;
    found.node = (std::filesystem::path(tree.dev) / name).string();
    found.vendorId = ids->first;
    found.productId = ids->second;
    found.nodeExists = std::filesystem::exists(found.node, error);
    found.accessible = found.nodeExists && access(found.node);
    const std::string descriptor = ReadSmallFile(entry.path() / "device" / "report_descriptor");
    if (!descriptor.empty()) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(descriptor.data());
      found.descriptor = flashlink::ParseReportDescriptor({bytes, descriptor.size()});
    }
    interfaces.push_back(std::move(found));
  }
  std::sort(interfaces.begin(), interfaces.end(), [](const HidInterface& a, const HidInterface& b) {
    return HidrawNumber(a.name) < HidrawNumber(b.name);
  });
  return interfaces;
}

std::string DescribeInterfaces(const std::vector<HidInterface>& interfaces,
                               std::uint16_t vendorId) {
  std::string text;
  if (interfaces.empty()) {
    return "no HID interface of vendor " + Hex4(vendorId) + " is present\n";
  }
  for (const HidInterface& interface : interfaces) {
    text += interface.node + "  " + Hex4(interface.vendorId) + ":" + Hex4(interface.productId);
    if (interface.descriptor) {
      const flashlink::HidCaps& caps = interface.descriptor->caps;
      text += "  input " + std::to_string(caps.inputReportLength) + " bytes, output " +
              std::to_string(caps.outputReportLength) + " bytes" +
              (interface.descriptor->usesReportIds ? ", numbered reports" : "");
    } else {
      text += "  report descriptor unreadable";
    }
    if (!interface.nodeExists) {
      text += "  (no device node)";
    } else {
      text += interface.accessible ? "  can open" : "  CANNOT OPEN (permission)";
    }
    text += "\n";
  }
  return text;
}

std::string NoDeviceAdvice(const std::vector<HidInterface>& interfaces, std::uint16_t vendorId) {
  const std::string vendor = Hex4(vendorId);
  if (interfaces.empty()) {
    return "No HID interface of vendor " + vendor +
           " is present. Check the USB cable and the power of the bridge board or touch "
           "device, and that the settings' WIN8_BRIDGE, INTERFACE and PID fit it.";
  }
  std::vector<std::string> closed;
  for (const HidInterface& interface : interfaces) {
    if (interface.nodeExists && !interface.accessible) {
      closed.push_back(interface.node + " (" + vendor + ":" + Hex4(interface.productId) + ")");
    }
  }
  if (closed.empty()) {
    return "Interfaces of vendor " + vendor +
           " are present and this user can open them, but none matched the settings: check "
           "WIN8_BRIDGE, INTERFACE and PID (burnbox-cli --list-devices shows what is there).";
  }
  std::string nodes;
  for (const std::string& node : closed) {
    nodes += (nodes.empty() ? "" : ", ") + node;
  }
  return "Device nodes of vendor " + vendor + " exist that this user cannot open: " + nodes +
         ". Give this user read and write access with a udev rule, for example a file "
         "/etc/udev/rules.d/70-burnbox.rules with the line\n"
         "  KERNEL==\"hidraw*\", ATTRS{idVendor}==\"" +
         vendor +
         "\", MODE=\"0660\", GROUP=\"plugdev\", TAG+=\"uaccess\"\n"
         "then run 'udevadm control --reload && udevadm trigger', add the user to the group "
         "(usermod -aG plugdev USER, then log in again) and plug the device in again.";
}

}  // namespace burnbox::cli
