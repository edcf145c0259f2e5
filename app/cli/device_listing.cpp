/*
 * Gathers a vendor's HID interfaces into plain records and turns those records into text for a
 * user. There are two gatherers for the same record type: one walks sysfs nodes and puts two
 * injected questions to each, the other opens interfaces through a platform object; the build
 * target picks which one the machine listing uses. The text functions read only the records and
 * touch no device. Record order matters to the listing, since its marks depend on what came
 * earlier.
 */
#include "app/cli/device_listing.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <utility>

#include "link/product_ids.h"
#ifdef _WIN32
#include "link/win32_hid_platform.h"
// The system's headers make `interface` a keyword of their own; here it is a plain name.
#undef interface
#endif

namespace burnbox::cli {

namespace {

// The mask keeps the low 16 bits, so the text has exactly four lower-case digits and fits the
// buffer: 0x1a gives "001a". NoDeviceAdvice puts it into a udev rule, where sysfs's idVendor is
// matched as text, so padding and case matter.
std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value & 0xFFFFu);
  return text;
}

}  // namespace

std::vector<HidInterface> ListVendorInterfaces(std::uint16_t vendorId,
                                               const flashlink::HidrawRoots& roots,
                                               const NodeAccess& access, const NodeAccess& busy) {
  std::vector<HidInterface> interfaces;
  for (const flashlink::HidrawNode& node :
       flashlink::ListHidrawNodes(roots).value_or(std::vector<flashlink::HidrawNode>{})) {
    const auto ids = flashlink::ReadHidId(node.sysfsDir);
    // Checked before anything else is asked, so that other vendors' nodes are never passed to
    // `access` or `busy`.
    if (!ids || ids->vendorId != vendorId) {
      continue;
    }
    HidInterface found;
    found.name = node.name;
    found.node = node.node;
    found.vendorId = ids->vendorId;
    found.productId = ids->productId;
    const flashlink::HidLocation location = flashlink::ReadHidLocation(node);
    found.serial = location.serial;
    found.usbPort = location.usbPort;
    std::error_code error;
    // The error_code overload does not throw: a failed check counts as no node. Then neither
    // question is asked, and both flags are false.
    found.nodeExists = std::filesystem::exists(found.node, error);
    found.accessible = found.nodeExists && access(found.node);
    found.busy = found.nodeExists && busy(found.node);
    // Looked up by the sysfs directory and not by the device node, so the lengths do not depend on
    // whether this user may open the node.
    found.descriptor = flashlink::ReadReportDescriptor(node.sysfsDir);
    interfaces.push_back(std::move(found));
  }
  return interfaces;
}

std::vector<HidInterface> ListVendorInterfaces(std::uint16_t vendorId,
                                               flashlink::HidPlatform& platform) {
  std::vector<HidInterface> interfaces;
  const auto paths = platform.ListInterfaces();
  if (!paths) {
    return interfaces;
  }
  for (const std::string& path : *paths) {
    if (path.empty()) {
      continue;
    }
    HidInterface found;
    found.name = path;
    found.node = path;
    found.nodeExists = true;
    // Filled from the open handle or from the failed open, whichever happens, so the vendor can be
    // checked only after both branches. Every non-empty path is therefore tried first, whatever
    // its vendor.
    std::optional<flashlink::HidAttributes> ids;
    const flashlink::HidHandle handle = platform.OpenForRead(path);
    if (handle == flashlink::kNoHandle) {
      // Fetched right after the refused open, before another open could replace what it tells.
      const flashlink::OpenFailure failure = platform.LastOpenFailure();
      found.busy = failure.reason == flashlink::OpenFailureReason::kBusy;
      // A busy interface would open once it is free; any other refusal is this user's.
      found.accessible = found.busy;
      ids = failure.attributes;
      found.noDescriptor =
          found.busy ? "report lengths unknown while it is held" : "report lengths unknown";
    } else {
      found.accessible = true;
      ids = platform.GetAttributes(handle);
      const auto caps = platform.GetCaps(handle);
      const auto input = platform.GetValueCaps(handle, flashlink::ReportDirection::kInput);
      const auto output = platform.GetValueCaps(handle, flashlink::ReportDirection::kOutput);
      // All three answers or no descriptor: with one list missing, the marks in DescribeInterfaces
      // would be worked out from half the fields.
      if (caps && input && output) {
        flashlink::ReportDescriptorInfo descriptor;
        descriptor.caps = *caps;
        descriptor.inputValueCaps = *input;
        descriptor.outputValueCaps = *output;
        // Report ID 0 stands for unnumbered reports, so one nonzero ID in either direction is
        // enough: inputs {0, 0} with outputs {3} give true.
        for (const auto* values : {&*input, &*output}) {
          for (const flashlink::HidValueCap& value : *values) {
            descriptor.usesReportIds = descriptor.usesReportIds || value.reportId != 0;
          }
        }
        found.descriptor = std::move(descriptor);
      } else {
        found.noDescriptor = "capabilities unreadable";
      }
      // Closed before the vendor check below, whose `continue` would otherwise leave the handle
      // open.
      platform.Close(handle);
    }
    // An interface whose IDs neither branch could learn is left out, as its vendor cannot be told.
    if (!ids || ids->vendorId != vendorId) {
      continue;
    }
    found.vendorId = ids->vendorId;
    found.productId = ids->productId;
    const flashlink::HidLocation location = platform.Location(path);
    found.serial = location.serial;
    found.usbPort = location.usbPort;
    interfaces.push_back(std::move(found));
  }
  return interfaces;
}

std::vector<HidInterface> ListMachineInterfaces(std::uint16_t vendorId) {
#ifdef _WIN32
  flashlink::Win32HidPlatform platform;
  return ListVendorInterfaces(vendorId, platform);
#else
  return ListVendorInterfaces(vendorId);
#endif
}

namespace {

std::string Lengths(const flashlink::HidCaps& caps) {
  return "input " + std::to_string(caps.inputReportLength) + " bytes, output " +
         std::to_string(caps.outputReportLength) + " bytes";
}

// Which interfaces discovery takes, product by product, in the order it examines them.
class DiscoveryMarks {
 public:
  // The mark of the next interface of `productId` in listing order; "" when none.
  std::string Next(std::uint16_t productId, const std::vector<flashlink::HidValueCap>& input,
                   const std::vector<flashlink::HidValueCap>& output) {
    Taken& taken = taken_[productId];
    if (productId == flashlink::kIapProductId) {
      // The exchange sets the flag and hands back its old value: the first call gets false and so
      // the mark, later ones get true and no text. The report fields are not looked at for this
      // product.
      return std::exchange(taken.write, true) ? "" : "  <- an update takes this one";
    }
    // Only the first field counts, and each direction is given once per product. With A (out 3), B
    // (in 2) and C (out 3, in 2) in that order, A gets the write mark, B the read mark and C none;
    // with C first, C gets the combined mark and the others none.
    const bool write = !taken.write && !output.empty() && output.front().reportId == 3;
    const bool read = !taken.read && !input.empty() && input.front().reportId == 2;
    taken.write = taken.write || write;
    taken.read = taken.read || read;
    if (write && read) {
      return "  <- an update takes this one (report 3 out, report 2 in)";
    }
    if (write || read) {
      return write ? "  <- an update writes here (report 3)"
                   : "  <- an update reads here (report 2)";
    }
    return "";
  }

 private:
  struct Taken {
    bool write = false;
    bool read = false;
  };
  std::map<std::uint16_t, Taken> taken_;
};

}  // namespace

std::string DescribeInterfaces(const std::vector<HidInterface>& interfaces,
                               std::uint16_t vendorId) {
  std::string text;
  if (interfaces.empty()) {
    return "no HID interface of vendor " + Hex4(vendorId) + " is present\n";
  }
  DiscoveryMarks marks;
  for (const HidInterface& interface : interfaces) {
    const auto& descriptor = interface.descriptor;
    const bool split = descriptor && descriptor->SplitsIntoCollections();
    text += interface.node + "  " + Hex4(interface.vendorId) + ":" + Hex4(interface.productId);
    if (!interface.serial.empty()) {
      text += "  serial " + interface.serial;
    }
    if (!interface.usbPort.empty()) {
      text += "  port " + interface.usbPort;
    }
    if (split) {
      text += "  " + std::to_string(descriptor->collections.size()) +
              " collections, each an interface of its own" +
              (descriptor->usesReportIds ? ", numbered reports" : "");
    } else if (descriptor) {
      text += "  " + Lengths(descriptor->caps) +
              (descriptor->usesReportIds ? ", numbered reports" : "");
    } else {
      text += "  " + interface.noDescriptor;
    }
    if (!interface.nodeExists) {
      text += "  (no device node)";
    } else {
      text += interface.accessible ? "  can open" : "  CANNOT OPEN (permission)";
      if (interface.busy) {
        text += ", IN USE by another program";
      }
    }
    // Next() uses up marks, so it is called once for each line that can be taken. Asking for a
    // split node here as well could change what its collections get below. An interface without a
    // descriptor is not asked about and claims nothing.
    if (descriptor && !split) {
      text +=
          marks.Next(interface.productId, descriptor->inputValueCaps, descriptor->outputValueCaps);
    }
    text += "\n";
    if (!split) {
      continue;
    }
    for (std::size_t i = 0; i < descriptor->collections.size(); ++i) {
      const flashlink::CollectionInfo& collection = descriptor->collections[i];
      text +=
          "  " + flashlink::CollectionPath(interface.node, i) + "  usage " +
          Hex4(collection.usagePage) + ":" + Hex4(collection.usage) + "  " +
          Lengths(collection.caps) +
          marks.Next(interface.productId, collection.inputValueCaps, collection.outputValueCaps) +
          "\n";
    }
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
  std::string busy;
  for (const HidInterface& interface : interfaces) {
    // The vendor comes from the argument and not from the record, so the list must have been
    // gathered for the same `vendorId`.
    const std::string named =
        interface.node + " (" + vendor + ":" + Hex4(interface.productId) + ")";
    if (interface.nodeExists && !interface.accessible) {
      closed.push_back(named);
    }
    // Not exclusive with the test above: a node can be both refused and busy, and is then named in
    // both parts of the advice. The platform listing sets `accessible` on busy ones, so there they
    // land here alone.
    if (interface.busy) {
      busy += (busy.empty() ? "" : ", ") + named;
    }
  }
  if (!busy.empty()) {
    busy = "Device nodes of vendor " + vendor + " are in use by another program: " + busy +
           ". One program at a time can use a device: end the other one (another burnbox or "
           "burnbox-cli, or a tool that opened the device) and run again.";
    if (closed.empty()) {
      return busy;
    }
    busy += " ";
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
#ifdef _WIN32
  return busy + "HID interfaces of vendor " + vendor +
         " exist that the system refused to open: " + nodes +
         ". Check in the Device Manager that the device works and has no driver of another "
         "program's in place of the system's HID driver, then plug it in again.";
#else
  // The rule file's number has to sort before the system's 73-seat-late.rules, which acts on the
  // uaccess tag.
  return busy + "Device nodes of vendor " + vendor + " exist that this user cannot open: " + nodes +
         ". Give this user read and write access with a udev rule, for example a file "
         "/etc/udev/rules.d/70-burnbox.rules with the line\n"
         "  KERNEL==\"hidraw*\", ATTRS{idVendor}==\"" +
         vendor +
         "\", MODE=\"0660\", GROUP=\"plugdev\", TAG+=\"uaccess\"\n"
         "then run 'udevadm control --reload && udevadm trigger', add the user to the group "
         "(usermod -aG plugdev USER, then log in again) and plug the device in again.";
#endif
}

}  // namespace burnbox::cli
