#include "link/win32_hid_platform.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

#include "link/device_selector.h"
#include "link/device_watcher.h"
#include "link/win32_device_watcher.h"

namespace flashlink {

namespace {

// The whole wait as a Win32 time-out: milliseconds, rounded up, never INFINITE.
DWORD WaitMillis(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) {
    return 0;
  }
  const auto millis = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<DWORD>(std::min<long long>(millis, INFINITE - 1));
}

// A USB string (UTF-16) as UTF-8, up to its first NUL.
std::string Utf8(const WCHAR* text, std::size_t room) {
  std::string result;
  for (std::size_t i = 0; i < room && text[i] != 0; ++i) {
    std::uint32_t code = text[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < room && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (code < 0x80) {
      result += static_cast<char>(code);
    } else if (code < 0x800) {
      result += static_cast<char>(0xC0 | (code >> 6));
      result += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      result += static_cast<char>(0xE0 | (code >> 12));
      result += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      result += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      result += static_cast<char>(0xF0 | (code >> 18));
      result += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      result += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      result += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return result;
}

// Whether a serial number can be told as it stands: printable, without blanks around it.
bool Tellable(const std::string& serial) {
  return !serial.empty() &&
         std::none_of(serial.begin(), serial.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }) &&
         serial.front() != ' ' && serial.back() != ' ';
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::toupper(static_cast<unsigned char>(a)) ==
                  std::toupper(static_cast<unsigned char>(b));
         });
}

std::string Upper(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return text;
}

// The three parts of an instance ID ("USB\VID_1209&PID_0C10&MI_00\6&1A2B&0&0000").
std::vector<std::string_view> InstanceParts(std::string_view id) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = id.find('\\', start);
    parts.push_back(id.substr(start, end - start));
    if (end == std::string_view::npos) {
      return parts;
    }
    start = end + 1;
  }
}

}  // namespace

const Win32HidApi& SystemHidApi() {
  static const Win32HidApi api = {
      .HidD_GetHidGuid = &::HidD_GetHidGuid,
      .SetupDiGetClassDevsA = &::SetupDiGetClassDevsA,
      .SetupDiEnumDeviceInterfaces = &::SetupDiEnumDeviceInterfaces,
      .SetupDiGetDeviceInterfaceDetailA = &::SetupDiGetDeviceInterfaceDetailA,
      .SetupDiDestroyDeviceInfoList = &::SetupDiDestroyDeviceInfoList,
      .HidD_GetAttributes = &::HidD_GetAttributes,
      .HidD_GetPreparsedData = &::HidD_GetPreparsedData,
      .HidD_FreePreparsedData = &::HidD_FreePreparsedData,
      .HidP_GetCaps = &::HidP_GetCaps,
      .HidP_GetSpecificValueCaps = &::HidP_GetSpecificValueCaps,
      .CreateFileA = &::CreateFileA,
      .CloseHandle = &::CloseHandle,
      .ReadFile = &::ReadFile,
      .WriteFile = &::WriteFile,
      .GetOverlappedResult = &::GetOverlappedResult,
      .CancelIo = &::CancelIo,
      .SetThreadPriority = &::SetThreadPriority,
      .HidD_GetSerialNumberString = &::HidD_GetSerialNumberString,
      .CM_Get_Parent = &::CM_Get_Parent,
      .CM_Get_Device_IDA = &::CM_Get_Device_IDA,
      .CM_Get_DevNode_Registry_PropertyA = &::CM_Get_DevNode_Registry_PropertyA,
      .RegisterDeviceNotificationW = &::RegisterDeviceNotificationW,
      .UnregisterDeviceNotification = &::UnregisterDeviceNotification,
  };
  return api;
}

bool IsDeviceGoneError(DWORD error) {
  switch (error) {
    case ERROR_DEVICE_NOT_CONNECTED:  // the usual answer once the device is unplugged
    case ERROR_GEN_FAILURE:           // the class driver's answer for a device that stopped
    case ERROR_INVALID_HANDLE:
    case ERROR_BAD_COMMAND:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_REMOVED:
      return true;
    default:
      return false;
  }
}

// One overlapped request: its record, its event (manual reset, as the system wants it for
// overlapped I/O) and its buffer. While `pending` the system may still write the record and
// the buffer, so a pending request is never freed before its event is set.
struct Win32HidPlatform::Request {
  Request() : event(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  ~Request() {
    if (event != nullptr) {
      ::CloseHandle(event);
    }
  }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  void Start() {
    ::ResetEvent(event);
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event;
  }
  bool WaitUntil(std::chrono::steady_clock::time_point deadline) const {
    return ::WaitForSingleObject(event, WaitMillis(deadline)) == WAIT_OBJECT_0;
  }

  OVERLAPPED overlapped{};
  const HANDLE event;
  std::vector<std::uint8_t> buffer;
  bool pending = false;
};

// One opened device path: the file handle that every handle of the path in this process
// shares, the path's preparsed data, and whether the device has gone.
class Win32HidPlatform::Node {
 public:
  Node(const Win32HidApi& api, HANDLE file) : api_(api), file_(file) {}
  ~Node() FL_NO_THREAD_SAFETY_ANALYSIS {  // the last owner lets go: nobody else holds it
    if (preparsed_ != nullptr) {
      api_.HidD_FreePreparsedData(preparsed_);
    }
    // Closing the file ends what is still pending on it; a request whose end does not show
    // within the bound keeps its memory, which the system may still write.
    api_.CloseHandle(file_);
    for (std::unique_ptr<Request>& request : orphans_) {
      if (!request->WaitUntil(std::chrono::steady_clock::now() + kCancelBound)) {
        [[maybe_unused]] Request* given_up = request.release();
      }
    }
  }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  HANDLE file() const { return file_; }

  PHIDP_PREPARSED_DATA Preparsed() {
    MutexLock lock(mutex_);
    if (!preparsedTried_) {
      preparsedTried_ = true;
      if (!api_.HidD_GetPreparsedData(file_, &preparsed_)) {
        preparsed_ = nullptr;
      }
    }
    return preparsed_;
  }

  // A request still pending when its handle was closed; it ends when the file is closed.
  void Adopt(std::unique_ptr<Request> request) {
    MutexLock lock(mutex_);
    orphans_.push_back(std::move(request));
  }

  std::atomic<bool> gone{false};

 private:
  const Win32HidApi& api_;
  const HANDLE file_;
  Mutex mutex_;
  bool preparsedTried_ FL_GUARDED_BY(mutex_) = false;
  PHIDP_PREPARSED_DATA preparsed_ FL_GUARDED_BY(mutex_) = nullptr;
  std::vector<std::unique_ptr<Request>> orphans_ FL_GUARDED_BY(mutex_);
};

// A read or a write handle of a node. A read handle has its wake-up event.
class Win32HidPlatform::Handle {
 public:
  Handle(std::shared_ptr<Node> node, bool forWrite)
      : node_(std::move(node)),
        forWrite_(forWrite),
        wake_(forWrite ? nullptr : ::CreateEventA(nullptr, FALSE, FALSE, nullptr)),
        request_(std::make_unique<Request>()) {}
  ~Handle() {
    if (request_->pending) {
      node_->Adopt(std::move(request_));
    }
    if (wake_ != nullptr) {
      ::CloseHandle(wake_);
    }
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  bool Ready() const { return request_->event != nullptr && (forWrite_ || wake_ != nullptr); }
  Node& node() const { return *node_; }
  bool forWrite() const { return forWrite_; }
  HANDLE wake() const { return wake_; }
  Request& request() const { return *request_; }
  void Wake() const {
    if (wake_ != nullptr) {
      ::SetEvent(wake_);
    }
  }

  // One read (or one write and its cancel) at a time.
  Mutex io;
  // The latest write's error (LastWriteError), and whether it timed out before it reached
  // the system.
  int writeError FL_GUARDED_BY(io) = 0;
  bool writeNotSent FL_GUARDED_BY(io) = false;

  WriteStatus FailWrite(int error) FL_REQUIRES(io) {
    writeError = error;
    return WriteStatus::kFailed;
  }

 private:
  const std::shared_ptr<Node> node_;
  const bool forWrite_;
  const HANDLE wake_;
  std::unique_ptr<Request> request_;
};

Win32HidPlatform::Win32HidPlatform(const Win32HidApi& api) : api_(api) {}

Win32HidPlatform::~Win32HidPlatform() {
  for (const HidHandle handle : handles_.Handles()) {
    Close(handle);
  }
}

std::optional<std::vector<std::string>> Win32HidPlatform::ListInterfaces() {
  GUID guid{};
  api_.HidD_GetHidGuid(&guid);
  const HDEVINFO set =
      api_.SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  std::vector<std::string> paths;
  std::map<std::string, DEVINST> devNodes;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!api_.SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &data)) {
      break;  // ERROR_NO_MORE_ITEMS, or a list that cannot be read further
    }
    // The first call tells the size of the detail record, the second fills it and names
    // the interface's device node.
    DWORD required = 0;
    api_.SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr);
    std::string path;
    if (required >= sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
      std::vector<std::uint64_t> storage((required + sizeof(std::uint64_t) - 1) /
                                         sizeof(std::uint64_t));
      auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(storage.data());
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
      SP_DEVINFO_DATA info{};
      info.cbSize = sizeof info;
      if (api_.SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, &info)) {
        const char* begin = detail->DevicePath;
        const std::size_t room = required - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
        path.assign(begin, std::find(begin, begin + room, '\0'));
        if (!path.empty() && info.DevInst != 0) {
          devNodes[path] = info.DevInst;
        }
      }
    }
    // An interface without a path keeps its index; opening it fails.
    paths.push_back(std::move(path));
  }
  api_.SetupDiDestroyDeviceInfoList(set);
  {
    MutexLock lock(listMutex_);
    devNodes_ = std::move(devNodes);
  }
  return paths;
}

HidLocation Win32HidPlatform::Location(const std::string& path) {
  DEVINST node = 0;
  {
    MutexLock lock(listMutex_);
    const auto it = devNodes_.find(path);
    if (it == devNodes_.end()) {
      return {};
    }
    node = it->second;
  }
  std::string instanceId;
  const std::optional<DEVINST> usbDevice = UsbDeviceAbove(node, instanceId);
  HidLocation location;
  location.serial = SerialOf(path);
  if (location.serial.empty() && usbDevice) {
    // Windows names a USB device by its serial number when it has one, else by an ID of
    // its own making, which always holds '&' ("5&2B4F2C6A&0&4").
    const std::vector<std::string_view> parts = InstanceParts(instanceId);
    if (parts.size() == 3 && parts[2].find('&') == std::string_view::npos) {
      location.serial = std::string(parts[2]);
    }
    if (!Tellable(location.serial)) {
      location.serial.clear();
    }
  }
  if (usbDevice) {
    location.usbPort = PortOf(*usbDevice);
  }
  return location;
}

std::optional<DEVINST> Win32HidPlatform::UsbDeviceAbove(DEVINST node, std::string& instanceId) {
  // HID collection -> USB interface (composite devices only) -> USB device: a few steps up
  // at most.
  for (int step = 0; step < 4; ++step) {
    DEVINST parent = 0;
    if (api_.CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) {
      return std::nullopt;
    }
    char id[MAX_DEVICE_ID_LEN + 1] = {};
    if (api_.CM_Get_Device_IDA(parent, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) {
      return std::nullopt;
    }
    const std::string_view text(id, std::find(id, id + MAX_DEVICE_ID_LEN, '\0'));
    if (!StartsWithNoCase(text, "USB\\")) {
      return std::nullopt;  // another bus (Bluetooth, a virtual one): no USB port
    }
    const std::vector<std::string_view> parts = InstanceParts(text);
    if (parts.size() == 3 && Upper(std::string(parts[1])).find("&MI_") == std::string::npos) {
      instanceId = std::string(text);
      return parent;
    }
    node = parent;
  }
  return std::nullopt;
}

std::string Win32HidPlatform::SerialOf(const std::string& path) {
  // No read or write access: granted beside another program's exclusive open.
  const HANDLE query = api_.CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
  if (query == INVALID_HANDLE_VALUE) {
    return "";
  }
  // A USB string holds at most 126 characters; the rest of the buffer stays NUL.
  WCHAR text[256] = {};
  const bool told =
      api_.HidD_GetSerialNumberString(query, text, sizeof text - sizeof(WCHAR)) != FALSE;
  api_.CloseHandle(query);
  if (!told) {
    return "";
  }
  std::string serial = Utf8(text, std::size(text));
  return Tellable(serial) ? serial : "";
}

std::string Win32HidPlatform::PortOf(DEVINST usbDevice) {
  // REG_MULTI_SZ: one path per way the system can reach the device; the USB one is taken.
  char paths[1024] = {};
  ULONG size = sizeof paths - 2;
  ULONG type = 0;
  if (api_.CM_Get_DevNode_Registry_PropertyA(usbDevice, CM_DRP_LOCATION_PATHS, &type, paths, &size,
                                             0) == CR_SUCCESS &&
      type == REG_MULTI_SZ) {
    for (const char* each = paths; *each != '\0' && each < paths + sizeof paths;
         each += std::strlen(each) + 1) {
      const std::string path = Upper(each);
      if (path.find("#USBROOT(") != std::string::npos && IsWindowsUsbLocation(path)) {
        return path;
      }
    }
  }
  char information[256] = {};
  size = sizeof information - 1;
  if (api_.CM_Get_DevNode_Registry_PropertyA(usbDevice, CM_DRP_LOCATION_INFORMATION, &type,
                                             information, &size, 0) == CR_SUCCESS &&
      type == REG_SZ) {
    const std::string text(information);
    if (IsWindowsUsbLocation(text)) {
      return CanonicalWindowsUsbLocation(text);
    }
  }
  return "";
}

HidHandle Win32HidPlatform::OpenForRead(const std::string& path) {
  return Open(path, false);
}

HidHandle Win32HidPlatform::OpenForWrite(const std::string& path) {
  return Open(path, true);
}

OpenFailure Win32HidPlatform::LastOpenFailure() const {
  return handles_.LastOpenFailure();
}

std::optional<HidAttributes> Win32HidPlatform::AttributesOfBusy(const std::string& path) {
  const HANDLE query = api_.CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
  if (query == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  HIDD_ATTRIBUTES attributes{};
  attributes.Size = sizeof attributes;
  const bool known = api_.HidD_GetAttributes(query, &attributes) != FALSE;
  api_.CloseHandle(query);
  if (!known) {
    return std::nullopt;
  }
  return HidAttributes{attributes.VendorID, attributes.ProductID};
}

HidHandle Win32HidPlatform::Open(const std::string& path, bool forWrite) {
  if (path.empty()) {
    return handles_.Fail({OpenFailureReason::kAbsent, "", std::nullopt});
  }
  std::shared_ptr<Node> node;
  bool busy = false;
  {
    MutexLock lock(nodesMutex_);
    std::erase_if(nodes_, [](const auto& entry) { return entry.second.expired(); });
    if (const auto it = nodes_.find(path); it != nodes_.end()) {
      node = it->second.lock();
    }
    // A device that went and came back under the same path is a new device.
    if (!node || node->gone.load()) {
      const HANDLE file =
          api_.CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0 /* no sharing */, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
      if (file == INVALID_HANDLE_VALUE) {
        busy = ::GetLastError() == ERROR_SHARING_VIOLATION;
        node.reset();
      } else {
        node = std::make_shared<Node>(api_, file);
        nodes_[path] = node;
      }
    }
  }
  if (!node) {
    if (busy) {
      return handles_.Fail({OpenFailureReason::kBusy, path, AttributesOfBusy(path)});
    }
    return handles_.Fail({OpenFailureReason::kAbsent, "", std::nullopt});
  }
  auto handle = std::make_shared<Handle>(std::move(node), forWrite);
  if (!handle->Ready()) {
    return handles_.Fail({OpenFailureReason::kAbsent, "", std::nullopt});
  }
  return handles_.Add(std::move(handle));
}

void Win32HidPlatform::Close(HidHandle id) {
  const std::shared_ptr<Handle> handle = handles_.Remove(id);
  if (!handle) {
    return;
  }
  // A read blocked on the handle holds it until it has given its request up.
  handle->Wake();
}

std::optional<HidAttributes> Win32HidPlatform::GetAttributes(HidHandle id) {
  const auto handle = handles_.Find(id);
  if (!handle) {
    return std::nullopt;
  }
  HIDD_ATTRIBUTES attributes{};
  attributes.Size = sizeof attributes;
  if (!api_.HidD_GetAttributes(handle->node().file(), &attributes)) {
    return std::nullopt;
  }
  return HidAttributes{attributes.VendorID, attributes.ProductID};
}

std::optional<Win32HidPlatform::PreparsedCaps> Win32HidPlatform::CapsOf(HidHandle id) {
  const auto handle = handles_.Find(id);
  if (!handle) {
    return std::nullopt;
  }
  PreparsedCaps found{handle->node().Preparsed(), {}};
  if (found.preparsed == nullptr ||
      api_.HidP_GetCaps(found.preparsed, &found.caps) != HIDP_STATUS_SUCCESS) {
    return std::nullopt;
  }
  return found;
}

std::optional<HidCaps> Win32HidPlatform::GetCaps(HidHandle id) {
  const std::optional<PreparsedCaps> found = CapsOf(id);
  if (!found) {
    return std::nullopt;
  }
  const HIDP_CAPS& caps = found->caps;
  return HidCaps{caps.InputReportByteLength, caps.OutputReportByteLength, caps.NumberInputValueCaps,
                 caps.NumberOutputValueCaps};
}

std::optional<std::vector<HidValueCap>> Win32HidPlatform::GetValueCaps(HidHandle id,
                                                                       ReportDirection direction) {
  const std::optional<PreparsedCaps> ofHandle = CapsOf(id);
  if (!ofHandle) {
    return std::nullopt;
  }
  const auto& [preparsed, caps] = *ofHandle;
  const bool input = direction == ReportDirection::kInput;
  USHORT length = input ? caps.NumberInputValueCaps : caps.NumberOutputValueCaps;
  std::vector<HidValueCap> result;
  if (length == 0) {
    return result;
  }
  std::vector<HIDP_VALUE_CAPS> found(length);
  // Usage page, link collection and usage 0: every value of the direction.
  if (api_.HidP_GetSpecificValueCaps(input ? HidP_Input : HidP_Output, 0, 0, 0, found.data(),
                                     &length, preparsed) != HIDP_STATUS_SUCCESS) {
    return std::nullopt;
  }
  found.resize(std::min<std::size_t>(length, found.size()));
  for (const HIDP_VALUE_CAPS& cap : found) {
    HidValueCap value;
    value.reportId = cap.ReportID;
    value.usagePage = cap.UsagePage;
    value.usage = cap.IsRange ? cap.Range.UsageMin : cap.NotRange.Usage;
    value.bitSize = cap.BitSize;
    value.reportCount = cap.ReportCount;
    result.push_back(value);
  }
  return result;
}

ReadResult Win32HidPlatform::Read(HidHandle id, std::uint32_t reportLength) {
  const auto handle = handles_.Find(id);
  if (!handle) {
    return {ReadStatus::kWoken, {}};
  }
  if (handle->forWrite()) {
    return {ReadStatus::kError, {}};
  }
  MutexLock io(handle->io);
  Node& node = handle->node();
  Request& request = handle->request();

  // A gone device only ever fails again; wait for the owner to stop the reader.
  if (node.gone.load() && !request.pending) {
    ::WaitForSingleObject(handle->wake(), INFINITE);
    return {ReadStatus::kWoken, {}};
  }
  if (!request.pending) {
    request.buffer.assign(std::max<std::uint32_t>(reportLength, 1), 0);
    request.Start();
    if (!api_.ReadFile(node.file(), request.buffer.data(),
                       static_cast<DWORD>(request.buffer.size()), nullptr, &request.overlapped) &&
        ::GetLastError() != ERROR_IO_PENDING) {
      // A read refused at once is refused again every time: the device is gone, or as
      // good as gone for the link.
      node.gone.store(true);
      return {ReadStatus::kGone, {}};
    }
    request.pending = true;
  }

  const HANDLE events[2] = {handle->wake(), request.event};
  const DWORD waited = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
  if (waited == WAIT_OBJECT_0) {
    // Woken: the read is given up before its buffer can go. This thread started it, so
    // CancelIo reaches it and nothing else.
    api_.CancelIo(node.file());
    if (request.WaitUntil(std::chrono::steady_clock::now() + kCancelBound)) {
      DWORD done = 0;
      api_.GetOverlappedResult(node.file(), &request.overlapped, &done, FALSE);
      request.pending = false;
    }
    return {ReadStatus::kWoken, {}};
  }
  if (waited != WAIT_OBJECT_0 + 1) {
    return {ReadStatus::kError, {}};
  }
  DWORD done = 0;
  const BOOL ok = api_.GetOverlappedResult(node.file(), &request.overlapped, &done, FALSE);
  const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
  request.pending = false;
  if (ok) {
    const std::size_t got = std::min<std::size_t>(done, request.buffer.size());
    std::vector<std::uint8_t> report(request.buffer.begin(),
                                     request.buffer.begin() + static_cast<std::ptrdiff_t>(got));
    report.resize(reportLength, 0);
    return {ReadStatus::kReport, std::move(report)};
  }
  if (error == ERROR_OPERATION_ABORTED) {
    // Cancelled from elsewhere; the next read tells whether the device is still there.
    return {ReadStatus::kError, {}};
  }
  node.gone.store(true);
  return {ReadStatus::kGone, {}};
}

void Win32HidPlatform::WakeReader(HidHandle id) {
  if (const auto handle = handles_.Find(id)) {
    handle->Wake();
  }
}

WriteStatus Win32HidPlatform::Write(HidHandle id, std::span<const std::uint8_t> report,
                                    std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  const auto handle = handles_.Find(id);
  if (!handle || !handle->forWrite()) {
    return WriteStatus::kFailed;
  }
  MutexLock io(handle->io);
  Node& node = handle->node();
  Request& request = handle->request();
  handle->writeNotSent = false;
  if (report.empty()) {
    return handle->FailWrite(EINVAL);
  }
  if (node.gone.load()) {
    return handle->FailWrite(ENODEV);
  }
  handle->writeError = 0;
  if (request.pending) {
    // An earlier write that timed out has not ended yet; its record is still the system's.
    if (!request.WaitUntil(deadline)) {
      handle->writeNotSent = true;
      return WriteStatus::kTimedOut;
    }
    DWORD done = 0;
    api_.GetOverlappedResult(node.file(), &request.overlapped, &done, FALSE);
    request.pending = false;
  }

  request.buffer.assign(report.begin(), report.end());
  request.Start();
  const auto size = static_cast<DWORD>(request.buffer.size());
  if (!api_.WriteFile(node.file(), request.buffer.data(), size, nullptr, &request.overlapped)) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_IO_PENDING) {
      if (IsDeviceGoneError(error)) {
        node.gone.store(true);
        return handle->FailWrite(ENODEV);
      }
      return handle->FailWrite(static_cast<int>(error));
    }
  }
  request.pending = true;
  if (!request.WaitUntil(deadline)) {
    return WriteStatus::kTimedOut;  // pending until CancelWrite or the next write
  }
  DWORD done = 0;
  const BOOL ok = api_.GetOverlappedResult(node.file(), &request.overlapped, &done, FALSE);
  const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
  request.pending = false;
  if (ok && done == size) {
    return WriteStatus::kWritten;
  }
  if (ok) {
    return handle->FailWrite(EIO);
  }
  if (IsDeviceGoneError(error)) {
    node.gone.store(true);
    return handle->FailWrite(ENODEV);
  }
  return handle->FailWrite(static_cast<int>(error));
}

int Win32HidPlatform::LastWriteError(HidHandle id) {
  const auto handle = handles_.Find(id);
  if (!handle || !handle->forWrite()) {
    return EBADF;
  }
  MutexLock io(handle->io);
  return handle->writeError;
}

CancelOutcome Win32HidPlatform::CancelWrite(HidHandle id) {
  const auto handle = handles_.Find(id);
  if (!handle || !handle->forWrite()) {
    return CancelOutcome::kUnknownHandle;
  }
  MutexLock io(handle->io);
  Node& node = handle->node();
  Request& request = handle->request();
  if (!request.pending) {
    return CancelOutcome::kNotSent;
  }
  // What is pending is the write itself, or the earlier one that it waited for in vain (it
  // never reached the system itself); either is given up. CancelIo reaches only this
  // thread's requests: the write, not the reader's read.
  const bool notSent = handle->writeNotSent;
  api_.CancelIo(node.file());
  if (!request.WaitUntil(std::chrono::steady_clock::now() + kCancelBound)) {
    // Still the system's; the next write waits for it.
    return notSent ? CancelOutcome::kNotSent : CancelOutcome::kInFlight;
  }
  DWORD done = 0;
  const BOOL ok = api_.GetOverlappedResult(node.file(), &request.overlapped, &done, FALSE);
  const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
  request.pending = false;
  if (!ok && IsDeviceGoneError(error)) {
    node.gone.store(true);
  }
  if (notSent) {
    return CancelOutcome::kNotSent;
  }
  if (ok) {
    return CancelOutcome::kInFlight;  // it went through before the cancel took hold, only late
  }
  return error == ERROR_OPERATION_ABORTED ? CancelOutcome::kCancelled : CancelOutcome::kNotSent;
}

void Win32HidPlatform::PrioritizeReader(std::thread& reader) {
  if (std::getenv("FLASHLINK_NO_RT") != nullptr || !reader.joinable()) {
    return;
  }
  // A refusal leaves the reader at normal priority.
  api_.SetThreadPriority(static_cast<HANDLE>(pthread_gethandle(reader.native_handle())),
                         THREAD_PRIORITY_TIME_CRITICAL);
}

std::unique_ptr<DeviceWatcher> Win32HidPlatform::WatchDevices(Clock& clock,
                                                              std::uint16_t vendorId) {
  InterfaceDirectory directory{[this] { return ListInterfaces(); },
                               [this](const std::string& path) { return Location(path); }};
  return std::make_unique<Win32DeviceWatcher>(std::move(directory), api_, clock, vendorId);
}

}  // namespace flashlink
