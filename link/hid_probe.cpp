#include "link/hid_probe.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#ifndef _WIN32
#include <linux/hidraw.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#endif

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/posix_compat.h"

namespace flashlink {

namespace {

constexpr std::string_view kNodePrefix = "hidraw";

// The kernel keeps descriptors up to 4096 bytes (HID_MAX_DESCRIPTOR_SIZE); the limits leave
// room for a kernel that raises it while keeping a broken file from filling memory. A
// uevent file is a handful of short lines.
constexpr std::size_t kMaxDescriptorFile = 64 * 1024;
constexpr std::size_t kMaxUeventFile = 64 * 1024;
// USB allows five hub tiers below the root; the walk up from the HID device stops well
// above the root of sysfs.
constexpr int kMaxUsbDepth = 4;

// N for "hidrawN", or nullopt for any other name.
std::optional<unsigned> NodeNumber(std::string_view name) {
  if (name.substr(0, kNodePrefix.size()) != kNodePrefix) {
    return std::nullopt;
  }
  const std::string_view digits = name.substr(kNodePrefix.size());
  unsigned number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // The number must use up the whole rest of the name: "hidraw12" gives 12, while "hidraw" has no
  // digits, "hidraw1x" stops before the x, and a number too large for unsigned sets the error.
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return number;
}

// A path without a slash is its own file name; one that ends in a slash gives an empty name.
std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A whole small file, or nullopt when it cannot be read or is longer than `limit`.
std::optional<std::vector<std::uint8_t>> ReadFile(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  std::array<std::uint8_t, 4096> chunk;
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) {
      // A signal interrupted the read before any data came, so nothing is lost by asking again.
      continue;
    }
    // The size is tested before the chunk is appended, so the result never outgrows the limit.
    // Only n == 0, the end of the file, counts as success: a negative n is a read error, and a
    // positive n here means the file is too long. A file of exactly `limit` bytes still passes.
    if (n <= 0 || bytes.size() + static_cast<std::size_t>(n) > limit) {
      ok = n == 0;
      break;
    }
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
  }
  ::close(fd);
  return ok ? std::optional(std::move(bytes)) : std::nullopt;
}

std::optional<std::vector<std::uint8_t>> ReadDescriptorFile(const std::string& sysfsDir) {
  return ReadFile(sysfsDir + "/device/report_descriptor", kMaxDescriptorFile);
}

std::optional<std::vector<std::uint8_t>> ReadDescriptorIoctl(int fd) {
#ifdef _WIN32
  // Windows has no hidraw nodes to ask.
  (void)fd;
  return std::nullopt;
#else
  int size = 0;
  // The size is checked before it is used because it later bounds the copy out of the descriptor's
  // fixed array of HID_MAX_DESCRIPTOR_SIZE bytes.
  if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size <= 0 || size > HID_MAX_DESCRIPTOR_SIZE) {
    return std::nullopt;
  }
  hidraw_report_descriptor descriptor{};
  // The kernel reads this field to learn how many bytes to hand over, so it must be set before
  // HIDIOCGRDESC.
  descriptor.size = static_cast<std::uint32_t>(size);
  if (::ioctl(fd, HIDIOCGRDESC, &descriptor) < 0) {
    return std::nullopt;
  }
  return std::vector<std::uint8_t>(descriptor.value,
                                   descriptor.value + static_cast<std::size_t>(size));
#endif
}

// One hex field of HID_ID; at most 8 digits, as the kernel prints them.
std::optional<std::uint32_t> HexField(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // Eight hex digits just fill 32 bits. The end check refuses trailing characters, and a "0x"
  // prefix too, since from_chars stops at the x.
  if (text.empty() || text.size() > 8 || error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// "HID_ID=0003:00001209:0000000B" -> vendor 0x1209, product 0x000B.
std::optional<HidAttributes> ParseHidId(std::string_view text) {
  constexpr std::string_view kKey = "HID_ID=";
  std::size_t start = 0;
  while (start < text.size()) {
    // A last line without a newline ends at the end of the text; start then moves past the size
    // and the loop ends.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.substr(0, kKey.size()) != kKey) {
      continue;
    }
    const std::string_view fields = line.substr(kKey.size());
    const std::size_t first = fields.find(':');
    // A missing first colon is passed on as npos, so the one test below covers both colons.
    const std::size_t second =
        first == std::string_view::npos ? first : fields.find(':', first + 1);
    if (second == std::string_view::npos) {
      return std::nullopt;
    }
    const auto bus = HexField(fields.substr(0, first));
    const auto vendor = HexField(fields.substr(first + 1, second - first - 1));
    const auto product = HexField(fields.substr(second + 1));
    // The bus is parsed only to check the line's form. The IDs are printed with eight digits but
    // must fit 16 bits: 00001209 passes, 00012090 does not.
    if (!bus || !vendor || !product || *vendor > 0xFFFF || *product > 0xFFFF) {
      return std::nullopt;
    }
    return HidAttributes{static_cast<std::uint16_t>(*vendor), static_cast<std::uint16_t>(*product)};
  }
  return std::nullopt;
}

// The value of `key` ("HID_UNIQ=") in a uevent file; empty when the line is missing.
std::string UeventValue(std::string_view text, std::string_view key) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // The key includes its "=", so a longer key with the same beginning does not match. A line
    // with nothing after the "=" gives the same empty result as a missing line.
    if (line.substr(0, key.size()) == key) {
      return std::string(line.substr(key.size()));
    }
  }
  return {};
}

std::string Trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

constexpr std::string_view kUsbPhysPrefix = "usb-";

bool IsDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    // The cast matters: isdigit is undefined for a negative char, which a byte above 127 may be.
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

}  // namespace

bool IsUsbPortPath(std::string_view text) {
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos || !IsDigits(text.substr(0, dash))) {
    return false;
  }
  std::string_view ports = text.substr(dash + 1);
  for (;;) {
    const std::size_t dot = ports.find('.');
    // Without a dot, substr takes all that is left. "1-1.4" checks "1", then "4", and succeeds;
    // the interface name "1-1.4:1.0" fails at "4:1", which keeps it from being taken for the
    // device.
    if (!IsDigits(ports.substr(0, dot))) {
      return false;
    }
    if (dot == std::string_view::npos) {
      return true;
    }
    ports.remove_prefix(dot + 1);
  }
}

std::optional<std::vector<HidrawNode>> ListHidrawNodes(const HidrawRoots& roots) {
  DIR* dir = ::opendir(roots.sysClassHidraw.c_str());
  if (dir == nullptr) {
    return std::nullopt;
  }
  std::vector<std::pair<unsigned, std::string>> numbered;
  while (const dirent* entry = ::readdir(dir)) {
    if (const auto number = NodeNumber(entry->d_name)) {
      numbered.emplace_back(*number, entry->d_name);
    }
  }
  ::closedir(dir);
  // readdir gives no useful order. Sorting by the number first puts hidraw2 before hidraw10, which
  // sorting by name would not.
  std::sort(numbered.begin(), numbered.end());
  std::vector<HidrawNode> nodes;
  nodes.reserve(numbered.size());
  for (auto& [number, name] : numbered) {
    nodes.push_back(HidrawNodeOf(roots, roots.dev + "/" + name));
  }
  return nodes;
}

HidrawNode HidrawNodeOf(const HidrawRoots& roots, const std::string& node) {
  std::string name = BaseName(node);
  std::string sysfsDir = roots.sysClassHidraw + "/" + name;
  // The name is moved only after sysfsDir has been built from it.
  return {std::move(name), node, std::move(sysfsDir)};
}

std::optional<HidAttributes> ReadHidId(const std::string& sysfsDir) {
  const auto uevent = ReadFile(sysfsDir + "/device/uevent", kMaxUeventFile);
  if (!uevent) {
    return std::nullopt;
  }
  return ParseHidId(
      std::string_view(reinterpret_cast<const char*>(uevent->data()), uevent->size()));
}

HidLocation ReadHidLocation(const HidrawNode& node) {
  HidLocation location;
  location.node = node.node;
  std::string phys;
  if (const auto uevent = ReadFile(node.sysfsDir + "/device/uevent", kMaxUeventFile)) {
    const std::string_view text(reinterpret_cast<const char*>(uevent->data()), uevent->size());
    location.serial = UeventValue(text, "HID_UNIQ=");
    phys = UeventValue(text, "HID_PHYS=");
  }
  // The HID device's folder sits below the USB interface ("1-1.4:1.0"), which sits below
  // the USB device ("1-1.4"); the nearest folder above that names a port path is the device.
  std::error_code error;
  std::filesystem::path folder =
      std::filesystem::canonical(node.sysfsDir + "/device", error).parent_path();
  for (int depth = 0; !error && depth < kMaxUsbDepth && folder.has_relative_path(); ++depth) {
    if (IsUsbPortPath(folder.filename().string())) {
      location.usbPort = folder.filename().string();
      if (location.serial.empty()) {
        if (const auto serial = ReadFile((folder / "serial").string(), kMaxUeventFile)) {
          location.serial = Trimmed(
              std::string_view(reinterpret_cast<const char*>(serial->data()), serial->size()));
        }
      }
      break;
    }
    folder = folder.parent_path();
  }
  if (location.usbPort.empty() && phys.starts_with(kUsbPhysPrefix)) {
    // A HID device with no USB device above it (one made through /dev/uhid) tells its port
    // in its phys alone: "usb-1-1.4/input0". A USB HID device's own phys names the host
    // controller instead ("usb-0000:00:14.0-1.4/input0") and is no port path.
    const std::string_view rest = std::string_view(phys).substr(kUsbPhysPrefix.size());
    if (const std::string_view port = rest.substr(0, rest.find('/')); IsUsbPortPath(port)) {
      location.usbPort = std::string(port);
    }
  }
  return location;
}

std::optional<ReportDescriptorInfo> ReadReportDescriptor(const std::string& sysfsDir) {
  const auto bytes = ReadDescriptorFile(sysfsDir);
  if (!bytes || bytes->empty()) {
    return std::nullopt;
  }
  return ParseReportDescriptor(*bytes);
}

std::optional<ReportDescriptorInfo> ReadReportDescriptor(const std::string& sysfsDir, int fd) {
  auto bytes = ReadDescriptorFile(sysfsDir);
  // Only an unreadable or empty file leads to the ioctl. A file with content that does not parse
  // gives nullopt without asking the device node.
  if (!bytes || bytes->empty()) {
    bytes = ReadDescriptorIoctl(fd);
  }
  if (!bytes) {
    return std::nullopt;
  }
  return ParseReportDescriptor(*bytes);
}

bool CanOpenForReadAndWrite(const std::string& node) {
  // Asks about permissions without opening the node. access() judges by the real user ID, not the
  // effective one.
  return ::access(node.c_str(), R_OK | W_OK) == 0;
}

bool HeldByAnotherProgram(const std::string& node) {
#ifdef _WIN32
  (void)node;
  return false;  // no hidraw node, no lock on it
#else
  const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return false;  // not to be told
  }
  // Only EWOULDBLOCK means that someone holds the lock; other failures, such as a file system
  // without locks, count as not held. A flock belongs to the open file, not the process, so a lock
  // this process took through another open of the node is reported as held as well.
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // lets go of the lock if it was had
  return held;
#endif
}

}  // namespace flashlink
