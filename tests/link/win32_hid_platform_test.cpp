// The Win32 backend against a stand-in for SetupAPI, the HID class driver and the device
// file calls; and, for real, the system's own calls under whatever HID devices the machine
// has (Wine has a virtual mouse and keyboard), none of them the vendor's.
#include "link/win32_hid_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "link/build_settings.h"
#include "link/device_selector.h"
#include "link/device_watcher.h"
#include "link/hid_link.h"
#include "link/win32_device_watcher.h"

namespace flashlink::testing {
namespace {

// The link these tests speak through (the simulator's headers stay out of a file that
// includes the system's).
HidLink& TestLink() {
  static HidLink link;
  return link;
}

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

enum class WriteMode { kTake, kStall, kRefuse };

struct FakeInterface {
  std::string path;
  USHORT vendorId = 0;
  USHORT productId = 0;
  HIDP_CAPS caps{};
  std::vector<HIDP_VALUE_CAPS> inputValues;
  std::vector<HIDP_VALUE_CAPS> outputValues;
  bool detailFails = false;
  bool attributesFail = false;
  bool preparsedFails = false;
  // Where it sits: its device node (0: none told), and the serial number string the class
  // driver tells (nullopt: the device has none).
  DEVINST devNode = 0;
  std::optional<std::wstring> serial;
  // False once the device has left the system's list (a device that switched modes).
  bool listed = true;
  // Set by the stand-in.
  bool gone = false;
  DWORD refusal = ERROR_DEVICE_NOT_CONNECTED;  // what a call on a gone device fails with
  std::vector<Bytes> written;
};

// A request the stand-in holds until a test completes it, as a driver would.
struct PendingIo {
  LPOVERLAPPED overlapped = nullptr;
  std::uint8_t* buffer = nullptr;
  DWORD size = 0;
  Bytes data;  // a write's bytes
  DWORD thread = 0;
};

struct FakeFile {
  std::size_t interfaceIndex = 0;
  bool open = true;
  std::deque<Bytes> input;
  std::optional<PendingIo> read;
  std::optional<PendingIo> write;
};

struct Completion {
  BOOL ok = FALSE;
  DWORD done = 0;
  DWORD error = ERROR_SUCCESS;
};

// A node of the configuration manager's device tree.
struct FakeDevNode {
  std::string instanceId;
  DEVINST parent = 0;  // 0: the root
  std::vector<std::string> locationPaths;
  std::string locationInformation;
};

// The system as the stand-in table sees it. One at a time: the table's plain functions
// reach it through `current`.
class FakeSystem {
 public:
  static inline FakeSystem* current = nullptr;

  std::mutex mutex;
  std::vector<FakeInterface> interfaces;
  bool classDevsFail = false;
  WriteMode writeMode = WriteMode::kTake;
  DWORD writeRefusal = ERROR_GEN_FAILURE;
  std::map<HANDLE, FakeFile> files;
  std::map<LPOVERLAPPED, Completion> completions;
  std::uintptr_t nextFile = 0x1000;
  // DEVINST n is devNodes[n - 1].
  std::vector<FakeDevNode> devNodes;
  // The access of the handles that the serial number was asked on.
  std::vector<DWORD> serialAccess;
  std::map<HANDLE, DWORD> accessOf;

  // What the backend asked for.
  DWORD classDevsFlags = 0;
  int listsOpen = 0;
  int createCalls = 0;
  DWORD lastAccess = 0;
  DWORD lastShare = 0xFFFFFFFF;
  DWORD lastDisposition = 0;
  DWORD lastFlags = 0;
  int readCalls = 0;
  int writeCalls = 0;
  int cancelCalls = 0;
  int preparsedGets = 0;
  int preparsedFrees = 0;
  bool wildcardValueQuery = true;
  int priority = 0;
  int priorityCalls = 0;
  // Device notifications: the window they go to, the class they were asked for, and
  // whether the system refuses them.
  HWND notifyWindow = nullptr;
  GUID notifyClass{};
  DWORD notifyFlags = 0;
  bool notifyRefused = false;
  int notifyRegistrations = 0;

  FakeInterface* InterfaceOf(HANDLE file) {
    const auto it = files.find(file);
    if (it == files.end() || !it->second.open) {
      return nullptr;
    }
    return &interfaces[it->second.interfaceIndex];
  }

  void Complete(PendingIo& io, BOOL ok, DWORD done, DWORD error) {
    completions[io.overlapped] = Completion{ok, done, error};
    ::SetEvent(io.overlapped->hEvent);
  }

  // --- what a test does to the devices ---

  void Deliver(const std::string& path, const Bytes& report) {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& [handle, file] : files) {
      if (!file.open || interfaces[file.interfaceIndex].path != path) {
        continue;
      }
      if (file.read) {
        const DWORD n = std::min<DWORD>(file.read->size, static_cast<DWORD>(report.size()));
        std::memcpy(file.read->buffer, report.data(), n);
        Complete(*file.read, TRUE, n, ERROR_SUCCESS);
        file.read.reset();
      } else {
        file.input.push_back(report);
      }
      return;
    }
  }

  // The device goes: what is pending fails with `error`, and so does every later call.
  void Unplug(const std::string& path, DWORD error) {
    std::lock_guard<std::mutex> lock(mutex);
    for (FakeInterface& device : interfaces) {
      if (device.path == path) {
        device.gone = true;
        device.refusal = error;
      }
    }
    for (auto& [handle, file] : files) {
      if (interfaces[file.interfaceIndex].path != path) {
        continue;
      }
      for (std::optional<PendingIo>* io : {&file.read, &file.write}) {
        if (*io) {
          Complete(**io, FALSE, 0, error);
          io->reset();
        }
      }
    }
  }

  // A pending read ends with an error of the driver's.
  void FailRead(const std::string& path, DWORD error) {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& [handle, file] : files) {
      if (interfaces[file.interfaceIndex].path == path && file.read) {
        Complete(*file.read, FALSE, 0, error);
        file.read.reset();
      }
    }
  }

  // The device takes a stalled write after all.
  void TakeStalledWrite(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& [handle, file] : files) {
      FakeInterface& device = interfaces[file.interfaceIndex];
      if (device.path == path && file.write) {
        device.written.push_back(file.write->data);
        Complete(*file.write, TRUE, file.write->size, ERROR_SUCCESS);
        file.write.reset();
      }
    }
  }

  bool ReadPending(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [handle, file] : files) {
      if (interfaces[file.interfaceIndex].path == path && file.read) {
        return true;
      }
    }
    return false;
  }

  int OpenFiles() {
    std::lock_guard<std::mutex> lock(mutex);
    int open = 0;
    for (const auto& [handle, file] : files) {
      open += file.open ? 1 : 0;
    }
    return open;
  }
};

FakeSystem& Fake() {
  return *FakeSystem::current;
}

const GUID kHidGuid = {
    0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
const HDEVINFO kDeviceList = reinterpret_cast<HDEVINFO>(static_cast<std::uintptr_t>(0x5150));

void WINAPI GetHidGuid(LPGUID guid) {
  *guid = kHidGuid;
}

HDEVINFO WINAPI GetClassDevs(const GUID* guid, PCSTR, HWND, DWORD flags) {
  std::lock_guard<std::mutex> lock(Fake().mutex);
  if (Fake().classDevsFail || std::memcmp(guid, &kHidGuid, sizeof kHidGuid) != 0) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  Fake().classDevsFlags = flags;
  ++Fake().listsOpen;
  return kDeviceList;
}

BOOL WINAPI EnumInterfaces(HDEVINFO set, PSP_DEVINFO_DATA, const GUID*, DWORD index,
                           PSP_DEVICE_INTERFACE_DATA data) {
  std::lock_guard<std::mutex> lock(Fake().mutex);
  if (set != kDeviceList || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    ::SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  // The index-th interface still listed.
  for (std::size_t i = 0; i < Fake().interfaces.size(); ++i) {
    if (Fake().interfaces[i].listed && index-- == 0) {
      data->Reserved = i;
      return TRUE;
    }
  }
  ::SetLastError(ERROR_NO_MORE_ITEMS);
  return FALSE;
}

BOOL WINAPI GetDetail(HDEVINFO, PSP_DEVICE_INTERFACE_DATA data,
                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD size, PDWORD required,
                      PSP_DEVINFO_DATA info) {
  std::lock_guard<std::mutex> lock(Fake().mutex);
  const FakeInterface& device = Fake().interfaces[data->Reserved];
  const DWORD needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) +
                                          device.path.size() + 1);
  if (required != nullptr) {
    *required = needed;
  }
  if (detail == nullptr || size < needed) {
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // cbSize is the fixed part's size, whatever the whole record's.
  if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) || device.detailFails) {
    ::SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (info != nullptr) {
    if (info->cbSize != sizeof(SP_DEVINFO_DATA)) {
      ::SetLastError(ERROR_INVALID_USER_BUFFER);
      return FALSE;
    }
    info->DevInst = device.devNode;
  }
  std::memcpy(detail->DevicePath, device.path.c_str(), device.path.size() + 1);
  return TRUE;
}

BOOL WINAPI DestroyList(HDEVINFO set) {
  std::lock_guard<std::mutex> lock(Fake().mutex);
  Fake().listsOpen -= set == kDeviceList ? 1 : 0;
  return TRUE;
}

BOOLEAN WINAPI GetAttributes(HANDLE file, PHIDD_ATTRIBUTES attributes) {
  std::lock_guard<std::mutex> lock(Fake().mutex);
  const FakeInterface* device = Fake().InterfaceOf(file);
  if (device == nullptr || device->attributesFail || attributes->Size != sizeof(HIDD_ATTRIBUTES)) {
    return FALSE;
  }
  attributes->VendorID = device->vendorId;
  attributes->ProductID = device->productId;
  return TRUE;
}

// Preparsed data: a pointer to the interface itself.
BOOLEAN WINAPI GetPreparsed(HANDLE file, PHIDP_PREPARSED_DATA* data) {
  std::lock_guard<std::mutex> lock(Fake().mutex);
  FakeInterface* device = Fake().InterfaceOf(file);
  if (device == nullptr || device->preparsedFails) {
    return FALSE;
  }
  ++Fake().preparsedGets;
  *data = reinterpret_cast<PHIDP_PREPARSED_DATA>(device);
  return TRUE;
}

BOOLEAN WINAPI FreePreparsed(PHIDP_PREPARSED_DATA) {
  std::lock_guard<std::mutex> lock(Fake().mutex);
  ++Fake().preparsedFrees;
  return TRUE;
}

NTSTATUS WINAPI GetCaps(PHIDP_PREPARSED_DATA data, PHIDP_CAPS caps) {
  *caps = reinterpret_cast<FakeInterface*>(data)->caps;
  return HIDP_STATUS_SUCCESS;
}

NTSTATUS WINAPI GetValueCaps(HIDP_REPORT_TYPE type, USAGE usagePage, USHORT collection, USAGE usage,
                             PHIDP_VALUE_CAPS caps, PUSHORT length, PHIDP_PREPARSED_DATA data) {
  const FakeInterface& device = *reinterpret_cast<FakeInterface*>(data);
  const auto& values = type == HidP_Input ? device.inputValues : device.outputValues;
  if (usagePage != 0 || collection != 0 || usage != 0) {
    Fake().wildcardValueQuery = false;
  }
  if (*length < values.size()) {
    return HIDP_STATUS_BUFFER_TOO_SMALL;
  }
  std::copy(values.begin(), values.end(), caps);
  *length = static_cast<USHORT>(values.size());
  return HIDP_STATUS_SUCCESS;
}

HANDLE WINAPI CreateFileStandIn(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES,
                                DWORD disposition, DWORD flags, HANDLE) {
  std::lock_guard<std::mutex> lock(Fake().mutex);
  FakeSystem& fake = Fake();
  ++fake.createCalls;
  fake.lastAccess = access;
  fake.lastShare = share;
  fake.lastDisposition = disposition;
  fake.lastFlags = flags;
  for (std::size_t index = 0; index < fake.interfaces.size(); ++index) {
    if (fake.interfaces[index].path != path || fake.interfaces[index].gone) {
      continue;
    }
    for (const auto& [handle, file] : fake.files) {
      // Opened without sharing: nobody else may open it for reading or writing, in this
      // process or another; an open for neither (to ask its IDs) is let through.
      if (file.open && file.interfaceIndex == index && access != 0) {
        ::SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
      }
    }
    const auto handle = reinterpret_cast<HANDLE>(fake.nextFile++);
    fake.files[handle] = FakeFile{index, true, {}, {}, {}};
    fake.accessOf[handle] = access;
    return handle;
  }
  ::SetLastError(ERROR_FILE_NOT_FOUND);
  return INVALID_HANDLE_VALUE;
}

BOOL WINAPI CloseStandIn(HANDLE handle) {
  std::lock_guard<std::mutex> lock(Fake().mutex);
  const auto it = Fake().files.find(handle);
  if (it == Fake().files.end() || !it->second.open) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  FakeFile& file = it->second;
  file.open = false;
  for (std::optional<PendingIo>* io : {&file.read, &file.write}) {
    if (*io) {
      Fake().Complete(**io, FALSE, 0, ERROR_OPERATION_ABORTED);
      io->reset();
    }
  }
  return TRUE;
}

BOOL WINAPI ReadStandIn(HANDLE handle, LPVOID buffer, DWORD size, LPDWORD,
                        LPOVERLAPPED overlapped) {
  std::lock_guard<std::mutex> lock(Fake().mutex);
  FakeSystem& fake = Fake();
  ++fake.readCalls;
  FakeInterface* device = fake.InterfaceOf(handle);
  if (device == nullptr || device->gone) {
    ::SetLastError(device == nullptr ? ERROR_INVALID_HANDLE : device->refusal);
    return FALSE;
  }
  FakeFile& file = fake.files[handle];
  PendingIo io{overlapped, static_cast<std::uint8_t*>(buffer), size, {}, ::GetCurrentThreadId()};
  if (!file.input.empty()) {
    const Bytes report = file.input.front();
    file.input.pop_front();
    const DWORD n = std::min<DWORD>(size, static_cast<DWORD>(report.size()));
    std::memcpy(buffer, report.data(), n);
    fake.Complete(io, TRUE, n, ERROR_SUCCESS);
    return TRUE;  // done at once, as the driver does when a report is waiting
  }
  file.read = io;
  ::SetLastError(ERROR_IO_PENDING);
  return FALSE;
}

BOOL WINAPI WriteStandIn(HANDLE handle, LPCVOID buffer, DWORD size, LPDWORD,
                         LPOVERLAPPED overlapped) {
  std::lock_guard<std::mutex> lock(Fake().mutex);
  FakeSystem& fake = Fake();
  ++fake.writeCalls;
  FakeInterface* device = fake.InterfaceOf(handle);
  if (device == nullptr || device->gone) {
    ::SetLastError(device == nullptr ? ERROR_INVALID_HANDLE : device->refusal);
    return FALSE;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  PendingIo io{overlapped, nullptr, size, Bytes(bytes, bytes + size), ::GetCurrentThreadId()};
  switch (fake.writeMode) {
    case WriteMode::kTake:
      device->written.push_back(io.data);
      fake.Complete(io, TRUE, size, ERROR_SUCCESS);
      ::SetLastError(ERROR_IO_PENDING);
      return FALSE;
    case WriteMode::kStall:
      fake.files[handle].write = io;
      ::SetLastError(ERROR_IO_PENDING);
      return FALSE;
    case WriteMode::kRefuse:
      ::SetLastError(fake.writeRefusal);
      return FALSE;
  }
  return FALSE;
}

BOOL WINAPI OverlappedResult(HANDLE, LPOVERLAPPED overlapped, LPDWORD done, BOOL) {
  std::lock_guard<std::mutex> lock(Fake().mutex);
  const auto it = Fake().completions.find(overlapped);
  if (it == Fake().completions.end()) {
    ::SetLastError(ERROR_IO_INCOMPLETE);
    return FALSE;
  }
  const Completion completion = it->second;
  Fake().completions.erase(it);
  *done = completion.done;
  ::SetLastError(completion.error);
  return completion.ok;
}

// As the system's: only what the calling thread started is cancelled.
BOOL WINAPI CancelStandIn(HANDLE handle) {
  std::lock_guard<std::mutex> lock(Fake().mutex);
  ++Fake().cancelCalls;
  const auto it = Fake().files.find(handle);
  if (it == Fake().files.end()) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  for (std::optional<PendingIo>* io : {&it->second.read, &it->second.write}) {
    if (*io && (*io)->thread == ::GetCurrentThreadId()) {
      Fake().Complete(**io, FALSE, 0, ERROR_OPERATION_ABORTED);
      io->reset();
    }
  }
  return TRUE;
}

BOOL WINAPI PriorityStandIn(HANDLE, int priority) {
  std::lock_guard<std::mutex> lock(Fake().mutex);
  Fake().priority = priority;
  ++Fake().priorityCalls;
  return TRUE;
}

BOOLEAN WINAPI GetSerial(HANDLE file, PVOID buffer, ULONG size) {
  std::lock_guard<std::mutex> lock(Fake().mutex);
  const FakeInterface* device = Fake().InterfaceOf(file);
  Fake().serialAccess.push_back(Fake().accessOf[file]);
  if (device == nullptr || !device->serial) {
    return FALSE;
  }
  const std::size_t bytes = (device->serial->size() + 1) * sizeof(WCHAR);
  if (bytes > size) {
    return FALSE;
  }
  std::memcpy(buffer, device->serial->c_str(), bytes);
  return TRUE;
}

const FakeDevNode* DevNode(DEVINST node) {
  return node >= 1 && node <= Fake().devNodes.size() ? &Fake().devNodes[node - 1] : nullptr;
}

CONFIGRET WINAPI GetParent(PDEVINST parent, DEVINST node, ULONG) {
  std::lock_guard<std::mutex> lock(Fake().mutex);
  const FakeDevNode* found = DevNode(node);
  if (found == nullptr) {
    return CR_INVALID_DEVNODE;
  }
  if (found->parent == 0) {
    return CR_NO_SUCH_DEVNODE;
  }
  *parent = found->parent;
  return CR_SUCCESS;
}

CONFIGRET WINAPI GetDeviceId(DEVINST node, PCHAR buffer, ULONG size, ULONG) {
  std::lock_guard<std::mutex> lock(Fake().mutex);
  const FakeDevNode* found = DevNode(node);
  if (found == nullptr) {
    return CR_INVALID_DEVNODE;
  }
  // As the system's: no NUL when the ID fills the buffer exactly.
  if (found->instanceId.size() > size) {
    return CR_BUFFER_SMALL;
  }
  std::memcpy(buffer, found->instanceId.data(), found->instanceId.size());
  if (found->instanceId.size() < size) {
    buffer[found->instanceId.size()] = '\0';
  }
  return CR_SUCCESS;
}

CONFIGRET WINAPI GetRegistryProperty(DEVINST node, ULONG property, PULONG type, PVOID buffer,
                                     PULONG size, ULONG) {
  std::lock_guard<std::mutex> lock(Fake().mutex);
  const FakeDevNode* found = DevNode(node);
  if (found == nullptr) {
    return CR_INVALID_DEVNODE;
  }
  std::string value;
  if (property == CM_DRP_LOCATION_PATHS && !found->locationPaths.empty()) {
    *type = REG_MULTI_SZ;
    for (const std::string& path : found->locationPaths) {
      value += path + '\0';
    }
    value += '\0';
  } else if (property == CM_DRP_LOCATION_INFORMATION && !found->locationInformation.empty()) {
    *type = REG_SZ;
    value = found->locationInformation + '\0';
  } else {
    return CR_NO_SUCH_VALUE;
  }
  if (value.size() > *size) {
    *size = static_cast<ULONG>(value.size());
    return CR_BUFFER_SMALL;
  }
  std::memcpy(buffer, value.data(), value.size());
  *size = static_cast<ULONG>(value.size());
  return CR_SUCCESS;
}

HDEVNOTIFY WINAPI RegisterNotificationStandIn(HANDLE recipient, LPVOID filter, DWORD flags) {
  FakeSystem& fake = *FakeSystem::current;
  std::lock_guard<std::mutex> lock(fake.mutex);
  if (fake.notifyRefused) {
    ::SetLastError(ERROR_SERVICE_NOT_ACTIVE);
    return nullptr;
  }
  const auto* wanted = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(filter);
  if (wanted->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  fake.notifyWindow = static_cast<HWND>(recipient);
  fake.notifyClass = wanted->dbcc_classguid;
  fake.notifyFlags = flags;
  ++fake.notifyRegistrations;
  return reinterpret_cast<HDEVNOTIFY>(static_cast<std::uintptr_t>(0x4000));
}

BOOL WINAPI UnregisterNotificationStandIn(HDEVNOTIFY /*notification*/) {
  FakeSystem& fake = *FakeSystem::current;
  std::lock_guard<std::mutex> lock(fake.mutex);
  --fake.notifyRegistrations;
  return TRUE;
}

const Win32HidApi kStandIn = {
    .HidD_GetHidGuid = &GetHidGuid,
    .SetupDiGetClassDevsA = &GetClassDevs,
    .SetupDiEnumDeviceInterfaces = &EnumInterfaces,
    .SetupDiGetDeviceInterfaceDetailA = &GetDetail,
    .SetupDiDestroyDeviceInfoList = &DestroyList,
    .HidD_GetAttributes = &GetAttributes,
    .HidD_GetPreparsedData = &GetPreparsed,
    .HidD_FreePreparsedData = &FreePreparsed,
    .HidP_GetCaps = &GetCaps,
    .HidP_GetSpecificValueCaps = &GetValueCaps,
    .CreateFileA = &CreateFileStandIn,
    .CloseHandle = &CloseStandIn,
    .ReadFile = &ReadStandIn,
    .WriteFile = &WriteStandIn,
    .GetOverlappedResult = &OverlappedResult,
    .CancelIo = &CancelStandIn,
    .SetThreadPriority = &PriorityStandIn,
    .HidD_GetSerialNumberString = &GetSerial,
    .CM_Get_Parent = &GetParent,
    .CM_Get_Device_IDA = &GetDeviceId,
    .CM_Get_DevNode_Registry_PropertyA = &GetRegistryProperty,
    .RegisterDeviceNotificationW = &RegisterNotificationStandIn,
    .UnregisterDeviceNotification = &UnregisterNotificationStandIn,
};

HIDP_VALUE_CAPS Value(UCHAR reportId, USHORT usage) {
  HIDP_VALUE_CAPS cap{};
  cap.UsagePage = 0xFF00;
  cap.ReportID = reportId;
  cap.BitSize = 8;
  cap.ReportCount = 64;
  cap.NotRange.Usage = usage;
  return cap;
}

// A vendor interface with 65-byte reports and the given value reports (0: none).
FakeInterface VendorInterface(const std::string& path, USHORT productId, UCHAR inputId,
                              UCHAR outputId) {
  FakeInterface device;
  device.path = path;
  device.vendorId = build::kVendorId;
  device.productId = productId;
  device.caps.InputReportByteLength = 65;
  device.caps.OutputReportByteLength = 65;
  if (inputId != 0) {
    device.inputValues.push_back(Value(inputId, 1));
  }
  if (outputId != 0) {
    device.outputValues.push_back(Value(outputId, 2));
  }
  device.caps.NumberInputValueCaps = static_cast<USHORT>(device.inputValues.size());
  device.caps.NumberOutputValueCaps = static_cast<USHORT>(device.outputValues.size());
  return device;
}

FakeInterface Mouse(const std::string& path) {
  FakeInterface device;
  device.path = path;
  device.vendorId = 0x046D;
  device.productId = 0xC52B;
  device.caps.InputReportByteLength = 5;
  return device;
}

Bytes Report(std::initializer_list<std::uint8_t> head, std::size_t length = 65) {
  Bytes report(head);
  report.resize(length, 0);
  return report;
}

class Win32HidPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override { FakeSystem::current = &fake_; }
  void TearDown() override {
    platform_.reset();
    other_.reset();
    FakeSystem::current = nullptr;
  }

  void Add(FakeInterface device) { fake_.interfaces.push_back(std::move(device)); }

  FakeSystem fake_;
  std::unique_ptr<Win32HidPlatform> platform_ = std::make_unique<Win32HidPlatform>(kStandIn);
  std::unique_ptr<Win32HidPlatform> other_;  // a second program
};

TEST_F(Win32HidPlatformTest, ListsTheHidClassInTheSystemsOrder) {
  Add(Mouse("\\\\?\\hid#mouse"));
  FakeInterface broken = VendorInterface("\\\\?\\hid#broken", 0x0b, 0, 0);
  broken.detailFails = true;
  Add(broken);
  Add(VendorInterface("\\\\?\\hid#vid_1209&pid_000b", 0x0b, 0, 0));

  const auto paths = platform_->ListInterfaces();
  ASSERT_TRUE(paths.has_value());
  // An interface whose path cannot be had keeps its index.
  EXPECT_EQ(*paths, (std::vector<std::string>{"\\\\?\\hid#mouse", "", fake_.interfaces[2].path}));
  EXPECT_EQ(fake_.classDevsFlags, static_cast<DWORD>(DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
  EXPECT_EQ(fake_.listsOpen, 0);  // the list is given back

  fake_.classDevsFail = true;
  EXPECT_FALSE(platform_->ListInterfaces().has_value());
}

// A system that refuses device notifications: the watcher says so, as a value.
TEST_F(Win32HidPlatformTest, AWatcherWithoutNotificationsSaysWhy) {
  fake_.notifyRefused = true;
  SteadyClock clock;
  const std::unique_ptr<DeviceWatcher> watcher = platform_->WatchDevices(clock, 0x1209);
  ASSERT_NE(watcher, nullptr);
  EXPECT_NE(watcher->Problem().find("refused device notifications"), std::string::npos);
  EXPECT_TRUE(watcher->Present().empty());
  const DeviceEvent event = watcher->Wait(clock.Now());
  EXPECT_EQ(event.kind, DeviceEventKind::kUnavailable);
  EXPECT_EQ(event.problem, watcher->Problem());
}

TEST(Win32DevicePath, NamesTheVendorAndProductInAnyCase) {
  EXPECT_EQ(IdsInDevicePath("\\\\?\\hid#vid_1209&pid_000b#7&1&0")->productId, 0x000b);
  EXPECT_EQ(IdsInDevicePath("\\\\?\\HID#VID_1209&PID_0C10&MI_00#8")->vendorId, 0x1209);
  EXPECT_EQ(IdsInDevicePath("\\\\?\\HID#VID_1209&PID_0C10&MI_00#8")->productId, 0x0c10);
  EXPECT_FALSE(IdsInDevicePath("\\\\?\\hid#acpi_mouse#1").has_value());
  EXPECT_FALSE(IdsInDevicePath("\\\\?\\hid#vid_12g9&pid_000b").has_value());
  EXPECT_FALSE(IdsInDevicePath("\\\\?\\hid#vid_1209&pid_0").has_value());
}

TEST_F(Win32HidPlatformTest, APathIsOpenedOnceExclusivelyForBothDirections) {
  const std::string path = "\\\\?\\hid#vid_1209&pid_000b";
  Add(VendorInterface(path, 0x0b, 0, 0));

  const HidHandle read = platform_->OpenForRead(path);
  const HidHandle write = platform_->OpenForWrite(path);
  ASSERT_NE(read, kNoHandle);
  ASSERT_NE(write, kNoHandle);
  EXPECT_NE(read, write);
  EXPECT_EQ(fake_.createCalls, 1);
  EXPECT_EQ(fake_.lastShare, 0u);
  EXPECT_EQ(fake_.lastAccess, static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE));
  EXPECT_EQ(fake_.lastDisposition, static_cast<DWORD>(OPEN_EXISTING));
  EXPECT_EQ(fake_.lastFlags, static_cast<DWORD>(FILE_FLAG_OVERLAPPED));

  EXPECT_EQ(platform_->LastOpenFailure().reason, OpenFailureReason::kNone);

  // Another program finds the device busy for as long as either handle is open, and is
  // told which device holds it.
  other_ = std::make_unique<Win32HidPlatform>(kStandIn);
  EXPECT_EQ(other_->OpenForRead(path), kNoHandle);
  OpenFailure failure = other_->LastOpenFailure();
  EXPECT_EQ(failure.reason, OpenFailureReason::kBusy);
  EXPECT_EQ(failure.node, path);
  ASSERT_TRUE(failure.attributes.has_value());
  EXPECT_EQ(failure.attributes->vendorId, build::kVendorId);
  EXPECT_EQ(failure.attributes->productId, 0x0b);
  platform_->Close(read);
  EXPECT_EQ(fake_.OpenFiles(), 1);
  EXPECT_EQ(other_->OpenForWrite(path), kNoHandle);
  EXPECT_EQ(other_->LastOpenFailure().reason, OpenFailureReason::kBusy);
  platform_->Close(write);
  EXPECT_EQ(fake_.OpenFiles(), 0);
  EXPECT_NE(other_->OpenForRead(path), kNoHandle);
  EXPECT_EQ(other_->LastOpenFailure().reason, OpenFailureReason::kNone);

  EXPECT_EQ(platform_->OpenForRead("\\\\?\\hid#absent"), kNoHandle);
  failure = platform_->LastOpenFailure();
  EXPECT_EQ(failure.reason, OpenFailureReason::kAbsent);
  EXPECT_TRUE(failure.node.empty());
  const int calls = fake_.createCalls;
  EXPECT_EQ(platform_->OpenForRead(""), kNoHandle);
  EXPECT_EQ(fake_.createCalls, calls);
  EXPECT_EQ(platform_->LastOpenFailure().reason, OpenFailureReason::kAbsent);
}

TEST_F(Win32HidPlatformTest, CapabilitiesAndValueCapsComeFromThePreparsedData) {
  FakeInterface device = VendorInterface("\\\\?\\hid#touch", 0x0c10, 2, 3);
  device.caps.InputReportByteLength = 64;
  device.caps.OutputReportByteLength = 33;
  HIDP_VALUE_CAPS range = Value(7, 0);
  range.IsRange = TRUE;
  range.Range.UsageMin = 0x30;
  range.BitSize = 16;
  range.ReportCount = 2;
  device.inputValues.push_back(range);
  device.caps.NumberInputValueCaps = 2;
  Add(device);
  Add(VendorInterface("\\\\?\\hid#plain", 0x0b, 0, 0));

  const HidHandle handle = platform_->OpenForRead("\\\\?\\hid#touch");
  const auto attributes = platform_->GetAttributes(handle);
  ASSERT_TRUE(attributes.has_value());
  EXPECT_EQ(attributes->vendorId, build::kVendorId);
  EXPECT_EQ(attributes->productId, 0x0c10);

  const auto caps = platform_->GetCaps(handle);
  ASSERT_TRUE(caps.has_value());
  EXPECT_EQ(caps->inputReportLength, 64u);
  EXPECT_EQ(caps->outputReportLength, 33u);
  EXPECT_EQ(caps->numberInputValueCaps, 2u);
  EXPECT_EQ(caps->numberOutputValueCaps, 1u);

  const auto input = platform_->GetValueCaps(handle, ReportDirection::kInput);
  ASSERT_TRUE(input.has_value());
  ASSERT_EQ(input->size(), 2u);
  EXPECT_EQ((*input)[0].reportId, 2);
  EXPECT_EQ((*input)[0].usage, 1);
  EXPECT_EQ((*input)[1].reportId, 7);
  EXPECT_EQ((*input)[1].usage, 0x30);
  EXPECT_EQ((*input)[1].bitSize, 16u);
  EXPECT_EQ((*input)[1].reportCount, 2u);
  const auto output = platform_->GetValueCaps(handle, ReportDirection::kOutput);
  ASSERT_TRUE(output.has_value());
  ASSERT_EQ(output->size(), 1u);
  EXPECT_EQ((*output)[0].reportId, 3);
  EXPECT_TRUE(fake_.wildcardValueQuery);

  // An interface without values: empty lists, not failures.
  const HidHandle plain = platform_->OpenForRead("\\\\?\\hid#plain");
  const auto none = platform_->GetValueCaps(plain, ReportDirection::kOutput);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  // The preparsed data is fetched once per opened path and freed once, when it closes.
  EXPECT_EQ(fake_.preparsedGets, 2);
  platform_->Close(handle);
  platform_->Close(plain);
  EXPECT_EQ(fake_.preparsedFrees, 2);
}

TEST_F(Win32HidPlatformTest, FailedQueriesAreFailures) {
  FakeInterface device = VendorInterface("\\\\?\\hid#odd", 0x0b, 2, 3);
  device.attributesFail = true;
  device.preparsedFails = true;
  Add(device);
  const HidHandle handle = platform_->OpenForRead("\\\\?\\hid#odd");
  EXPECT_FALSE(platform_->GetAttributes(handle).has_value());
  EXPECT_FALSE(platform_->GetCaps(handle).has_value());
  EXPECT_FALSE(platform_->GetValueCaps(handle, ReportDirection::kInput).has_value());
  EXPECT_FALSE(platform_->GetCaps(kNoHandle).has_value());
  platform_->Close(handle);
  EXPECT_EQ(fake_.preparsedFrees, 0);
}

TEST_F(Win32HidPlatformTest, ReadGivesTheWholeReportWithItsId) {
  const std::string path = "\\\\?\\hid#touch";
  Add(VendorInterface(path, 0x0c10, 2, 3));
  const HidHandle handle = platform_->OpenForRead(path);

  fake_.Deliver(path, Report({0x02, 0xAA, 0x55}));
  ReadResult result = platform_->Read(handle, 65);
  EXPECT_EQ(result.status, ReadStatus::kReport);
  EXPECT_EQ(result.report, Report({0x02, 0xAA, 0x55}));

  // A report that comes while the read is pending.
  auto pending = std::async(std::launch::async, [&] { return platform_->Read(handle, 65); });
  while (!fake_.ReadPending(path)) {
    std::this_thread::yield();
  }
  fake_.Deliver(path, Report({0x02, 0x01, 0x02, 0x03}));
  result = pending.get();
  EXPECT_EQ(result.status, ReadStatus::kReport);
  EXPECT_EQ(result.report, Report({0x02, 0x01, 0x02, 0x03}));

  // A shorter transfer is padded to the length asked for.
  fake_.Deliver(path, Report({0x02, 0x07}, 10));
  result = platform_->Read(handle, 65);
  EXPECT_EQ(result.report, Report({0x02, 0x07}));
}

TEST_F(Win32HidPlatformTest, WakeAndCloseEndABlockedReadAndCancelIt) {
  const std::string path = "\\\\?\\hid#bridge";
  Add(VendorInterface(path, 0x0b, 0, 0));
  const HidHandle handle = platform_->OpenForRead(path);

  auto pending = std::async(std::launch::async, [&] { return platform_->Read(handle, 65); });
  while (!fake_.ReadPending(path)) {
    std::this_thread::yield();
  }
  platform_->WakeReader(handle);
  EXPECT_EQ(pending.get().status, ReadStatus::kWoken);
  // The read was given up before Read returned: its buffer is nobody's any more.
  EXPECT_FALSE(fake_.ReadPending(path));
  EXPECT_EQ(fake_.cancelCalls, 1);

  // A wake-up given before the read counts for the next read.
  platform_->WakeReader(handle);
  EXPECT_EQ(platform_->Read(handle, 65).status, ReadStatus::kWoken);

  pending = std::async(std::launch::async, [&] { return platform_->Read(handle, 65); });
  while (!fake_.ReadPending(path)) {
    std::this_thread::yield();
  }
  platform_->Close(handle);
  EXPECT_EQ(pending.get().status, ReadStatus::kWoken);
  EXPECT_EQ(fake_.OpenFiles(), 0);
  EXPECT_EQ(platform_->Read(handle, 65).status, ReadStatus::kWoken);
}

TEST_F(Win32HidPlatformTest, WriteIsBoundedAndATimedOutWriteIsCancelled) {
  const std::string path = "\\\\?\\hid#bridge";
  Add(VendorInterface(path, 0x0b, 0, 0));
  const HidHandle write = platform_->OpenForWrite(path);
  const Bytes report = Report({0x00, 0x21, 0x01});

  EXPECT_EQ(platform_->Write(write, report, 100ms), WriteStatus::kWritten);
  ASSERT_EQ(fake_.interfaces[0].written.size(), 1u);
  EXPECT_EQ(fake_.interfaces[0].written[0], report);
  EXPECT_EQ(platform_->LastWriteError(write), 0);
  EXPECT_EQ(platform_->CancelWrite(write), CancelOutcome::kNotSent);  // nothing was abandoned

  // The device does not take the report: the write ends at its bound and is cancelled.
  fake_.writeMode = WriteMode::kStall;
  constexpr auto kBound = 20ms;
  const auto start = Clock::now();
  EXPECT_EQ(platform_->Write(write, report, kBound), WriteStatus::kTimedOut);
  const auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, kBound);
  EXPECT_LT(elapsed, kBound + 500ms);
  EXPECT_EQ(platform_->CancelWrite(write), CancelOutcome::kCancelled);
  EXPECT_EQ(fake_.interfaces[0].written.size(), 1u);

  // A write the device took late, after its bound but before the cancel: not abandoned.
  EXPECT_EQ(platform_->Write(write, report, kBound), WriteStatus::kTimedOut);
  fake_.TakeStalledWrite(path);
  EXPECT_EQ(platform_->CancelWrite(write), CancelOutcome::kInFlight);
  EXPECT_EQ(fake_.interfaces[0].written.size(), 2u);

  // An earlier write still pending holds the next one to the same bound; that one never
  // reached the system.
  EXPECT_EQ(platform_->Write(write, report, kBound), WriteStatus::kTimedOut);
  EXPECT_EQ(platform_->Write(write, report, kBound), WriteStatus::kTimedOut);
  const int writes = fake_.writeCalls;
  EXPECT_EQ(platform_->Write(write, report, kBound), WriteStatus::kTimedOut);
  EXPECT_EQ(fake_.writeCalls, writes);
  fake_.writeMode = WriteMode::kTake;
  fake_.TakeStalledWrite(path);
  EXPECT_EQ(platform_->Write(write, Report({0x00, 0x42}), kBound), WriteStatus::kWritten);
  EXPECT_EQ(fake_.interfaces[0].written.back(), Report({0x00, 0x42}));

  // A write refused at once (not a vanished device) fails without taking the device with it.
  fake_.writeMode = WriteMode::kRefuse;
  fake_.writeRefusal = ERROR_INVALID_USER_BUFFER;
  EXPECT_EQ(platform_->Write(write, report, kBound), WriteStatus::kFailed);
  EXPECT_EQ(platform_->LastWriteError(write), static_cast<int>(ERROR_INVALID_USER_BUFFER));
  fake_.writeMode = WriteMode::kTake;
  EXPECT_EQ(platform_->Write(write, report, kBound), WriteStatus::kWritten);
  EXPECT_EQ(platform_->LastWriteError(write), 0);

  // A handle that is not open for writing.
  EXPECT_EQ(platform_->LastWriteError(kNoHandle), EBADF);
  EXPECT_EQ(platform_->CancelWrite(kNoHandle), CancelOutcome::kUnknownHandle);
}

// The read and write handles share one file handle: cancelling a timed-out write must
// leave the reader's pending read alone.
TEST_F(Win32HidPlatformTest, CancellingAWriteLeavesTheReadersReadPending) {
  const std::string path = "\\\\?\\hid#bridge";
  Add(VendorInterface(path, 0x0b, 0, 0));
  const HidHandle read = platform_->OpenForRead(path);
  const HidHandle write = platform_->OpenForWrite(path);

  auto pending = std::async(std::launch::async, [&] { return platform_->Read(read, 65); });
  while (!fake_.ReadPending(path)) {
    std::this_thread::yield();
  }
  fake_.writeMode = WriteMode::kStall;
  EXPECT_EQ(platform_->Write(write, Report({0x00, 0x21}), 10ms), WriteStatus::kTimedOut);
  EXPECT_EQ(platform_->CancelWrite(write), CancelOutcome::kCancelled);
  EXPECT_TRUE(fake_.ReadPending(path));

  fake_.Deliver(path, Report({0x00, 0xFA}));
  const ReadResult result = pending.get();
  EXPECT_EQ(result.status, ReadStatus::kReport);
  EXPECT_EQ(result.report, Report({0x00, 0xFA}));
}

struct GoneCase {
  const char* name;
  DWORD error;
  bool whilePending;  // the device goes under a pending read, or before the read starts
};

class Win32DeviceGoneTest : public Win32HidPlatformTest,
                            public ::testing::WithParamInterface<GoneCase> {};

TEST_P(Win32DeviceGoneTest, IsNoticedAtOnceAndLaterReadsWaitForTheWake) {
  const std::string path = "\\\\?\\hid#bridge";
  Add(VendorInterface(path, 0x0b, 0, 0));
  const HidHandle read = platform_->OpenForRead(path);
  const HidHandle write = platform_->OpenForWrite(path);

  if (GetParam().whilePending) {
    auto pending = std::async(std::launch::async, [&] { return platform_->Read(read, 65); });
    while (!fake_.ReadPending(path)) {
      std::this_thread::yield();
    }
    fake_.Unplug(path, GetParam().error);
    EXPECT_EQ(pending.get().status, ReadStatus::kGone);
  } else {
    fake_.Unplug(path, GetParam().error);
    EXPECT_EQ(platform_->Read(read, 65).status, ReadStatus::kGone);
  }

  // Writes fail at once, without reaching the system, as a gone device's do.
  const int writes = fake_.writeCalls;
  EXPECT_EQ(platform_->Write(write, Report({0x00, 0x21}), 100ms), WriteStatus::kFailed);
  EXPECT_EQ(platform_->LastWriteError(write), ENODEV);
  EXPECT_EQ(fake_.writeCalls, writes);

  // A reader that goes on reading sleeps until it is woken, without calling the system.
  const int reads = fake_.readCalls;
  auto later = std::async(std::launch::async, [&] { return platform_->Read(read, 65); });
  EXPECT_EQ(later.wait_for(20ms), std::future_status::timeout);
  platform_->WakeReader(read);
  EXPECT_EQ(later.get().status, ReadStatus::kWoken);
  EXPECT_EQ(fake_.readCalls, reads);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, Win32DeviceGoneTest,
    ::testing::Values(GoneCase{"NotConnectedAtTheRead", ERROR_DEVICE_NOT_CONNECTED, false},
                      GoneCase{"NotConnectedUnderThePendingRead", ERROR_DEVICE_NOT_CONNECTED, true},
                      GoneCase{"GeneralFailureUnderThePendingRead", ERROR_GEN_FAILURE, true},
                      GoneCase{"InvalidHandleAtTheRead", ERROR_INVALID_HANDLE, false},
                      GoneCase{"DeviceRemovedUnderThePendingRead", ERROR_DEVICE_REMOVED, true}),
    [](const ::testing::TestParamInfo<GoneCase>& row) { return row.param.name; });

TEST_F(Win32HidPlatformTest, AReadCancelledFromElsewhereIsNotAGoneDevice) {
  const std::string path = "\\\\?\\hid#bridge";
  Add(VendorInterface(path, 0x0b, 0, 0));
  const HidHandle read = platform_->OpenForRead(path);
  auto pending = std::async(std::launch::async, [&] { return platform_->Read(read, 65); });
  while (!fake_.ReadPending(path)) {
    std::this_thread::yield();
  }
  fake_.FailRead(path, ERROR_OPERATION_ABORTED);
  EXPECT_EQ(pending.get().status, ReadStatus::kError);
  fake_.Deliver(path, Report({0x00, 0x01}));
  EXPECT_EQ(platform_->Read(read, 65).status, ReadStatus::kReport);

  // A write refused because the device vanished takes the device with it.
  const HidHandle write = platform_->OpenForWrite(path);
  fake_.Unplug(path, ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(platform_->Write(write, Report({0x00}), 100ms), WriteStatus::kFailed);
  EXPECT_EQ(platform_->LastWriteError(write), ENODEV);
  platform_->WakeReader(read);
  EXPECT_EQ(platform_->Read(read, 65).status, ReadStatus::kWoken);
}

TEST_F(Win32HidPlatformTest, ReaderGetsTimeCriticalPriorityUnlessAskedNotTo) {
  const char* saved = std::getenv("FLASHLINK_NO_RT");
  const std::string savedValue = saved != nullptr ? saved : "";
  ::_putenv_s("FLASHLINK_NO_RT", "");
  std::thread reader([] {});
  platform_->PrioritizeReader(reader);
  EXPECT_EQ(fake_.priorityCalls, 1);
  EXPECT_EQ(fake_.priority, THREAD_PRIORITY_TIME_CRITICAL);

  ::_putenv_s("FLASHLINK_NO_RT", "1");
  platform_->PrioritizeReader(reader);
  EXPECT_EQ(fake_.priorityCalls, 1);
  reader.join();
  ::_putenv_s("FLASHLINK_NO_RT", savedValue.c_str());
}

// The link on the Win32 backend: discovery over several interfaces, one of another vendor,
// and a device whose output report 3 and input report 2 sit on two interfaces.
class Win32LinkTest : public Win32HidPlatformTest {
 protected:
  void SetUp() override {
    Win32HidPlatformTest::SetUp();
    shared_ = std::shared_ptr<Win32HidPlatform>(std::move(platform_));
    TestLink().Install(shared_, std::make_shared<SteadyClock>());
  }
  void TearDown() override {
    TestLink().Close();
    TestLink().Install(nullptr, nullptr);
    shared_.reset();
    Win32HidPlatformTest::TearDown();
  }
  std::shared_ptr<Win32HidPlatform> shared_;
};

TEST_F(Win32LinkTest, ConnectsToAReadAndAWriteInterfaceOfOneDevice) {
  Add(Mouse("\\\\?\\hid#mouse"));
  Add(VendorInterface("\\\\?\\hid#touch&col01", 0x0c10, 0, 3));
  Add(VendorInterface("\\\\?\\hid#touch&col02", 0x0c10, 2, 0));

  ASSERT_TRUE(TestLink().Connect(0));
  EXPECT_EQ(TestLink().ProductId(), 0x0c10);
  EXPECT_EQ(TestLink().ReportId(), 3);
  EXPECT_NE(TestLink().ReadHandle(), TestLink().WriteHandle());
  EXPECT_EQ(fake_.OpenFiles(), 2);  // the mouse was let go

  ASSERT_TRUE(TestLink().Write(Report({0x03, 0x21, 0x01})));
  ASSERT_EQ(fake_.interfaces[1].written.size(), 1u);
  EXPECT_EQ(fake_.interfaces[1].written[0], Report({0x03, 0x21, 0x01}));
  fake_.Deliver("\\\\?\\hid#touch&col02", Report({0x02, 0x00, 0x21}));
  std::uint8_t answer[10] = {};
  ASSERT_FALSE(TestLink().Wait(1000, answer, 10));
  EXPECT_EQ(answer[0], 0x02);
  EXPECT_EQ(answer[2], 0x21);

  TestLink().Close();
  EXPECT_EQ(fake_.OpenFiles(), 0);
}

TEST_F(Win32LinkTest, TheIapDeviceIsOneInterfaceOpenedOnce) {
  Add(VendorInterface("\\\\?\\hid#touch", 0x0c10, 2, 3));
  Add(VendorInterface("\\\\?\\hid#vid_1209&pid_000b", kIapProductId, 0, 0));

  ASSERT_TRUE(TestLink().Connect(kIapProductId));
  EXPECT_EQ(TestLink().ReportId(), 0);
  EXPECT_EQ(fake_.OpenFiles(), 1);
  EXPECT_EQ(fake_.createCalls, 2);  // each interface once, read and write together
  ASSERT_TRUE(TestLink().Write(Report({0x00, 0x40})));
  EXPECT_EQ(fake_.interfaces[1].written.size(), 1u);
}

// A station as the configuration manager shows it: each device of the vendor on a USB port
// of its own, one of them held by another program, the touch device in its normal mode
// (a composite device, its two vendor collections under one USB interface) and, after the
// switch, in its IAP mode on the same port.
constexpr const char* kPortA = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)";
constexpr const char* kPortB = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)";
constexpr const char* kPortC = "Port_#0004.Hub_#0001";
constexpr const char* kPortTouch = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(4)";
const std::string kMouse = "\\\\?\\hid#acpi_mouse#1";
const std::string kBoardA = "\\\\?\\hid#vid_1209&pid_000b#a";
const std::string kBoardB = "\\\\?\\hid#vid_1209&pid_000b#b";
const std::string kBoardC = "\\\\?\\hid#vid_1209&pid_000b#c";
const std::string kTouchOut = "\\\\?\\hid#vid_1209&pid_0c10&mi_00&col01#t";
const std::string kTouchIn = "\\\\?\\hid#vid_1209&pid_0c10&mi_00&col02#t";
const std::string kTouchIap = "\\\\?\\hid#vid_1209&pid_000b#iap";

class Win32StationTest : public Win32HidPlatformTest {
 protected:
  void SetUp() override {
    Win32HidPlatformTest::SetUp();
    const DEVINST acpi = Node("ACPI\\PNP0F13\\4&1506BB1F&0", 0);
    const DEVINST hub = Node("USB\\ROOT_HUB30\\4&2E9F1A3C&0&0", 0);
    Add(Interface(Mouse(kMouse), acpi, std::nullopt));

    // A's ACPI path comes first: the USB one is taken.
    const DEVINST a = Node("USB\\VID_1209&PID_000B\\BRD-A", hub,
                           {"ACPI(_SB_)#ACPI(PCI0)#ACPI(XHC_)#ACPI(RHUB)#ACPI(HS02)", kPortA},
                           "Port_#0002.Hub_#0001");
    Add(Interface(VendorInterface(kBoardA, kIapProductId, 0, 0), a, L"BRD-A"));
    // B tells no serial string; the system named it by its serial number.
    const DEVINST b = Node("USB\\VID_1209&PID_000B\\BRD-B", hub, {kPortB});
    Add(Interface(VendorInterface(kBoardB, kIapProductId, 0, 0), b, std::nullopt));
    // C has no location path, only its location information.
    const DEVINST c = Node("USB\\VID_1209&PID_000B\\6&3A1C0D2E&0&4", hub, {}, "port_#4.hub_#1");
    Add(Interface(VendorInterface(kBoardC, kIapProductId, 0, 0), c, L"BRD-C"));

    const DEVINST touch = Node("USB\\VID_1209&PID_0C10\\TCH-1", hub, {kPortTouch});
    const DEVINST touchInterface = Node("USB\\VID_1209&PID_0C10&MI_00\\7&1A2B3C&0&0000", touch);
    Add(Interface(VendorInterface(kTouchOut, 0x0c10, 0, 3),
                  Node("HID\\VID_1209&PID_0C10&MI_00&COL01\\8&1&0&0000", touchInterface),
                  L"TCH-1"));
    Add(Interface(VendorInterface(kTouchIn, 0x0c10, 2, 0),
                  Node("HID\\VID_1209&PID_0C10&MI_00&COL02\\8&1&0&0001", touchInterface),
                  L"TCH-1"));
    // In IAP mode it shows another product ID and no serial number, on the same port.
    const DEVINST iap = Node("USB\\VID_1209&PID_000B\\5&2B4F2C6A&0&4", hub, {kPortTouch});
    FakeInterface iapInterface =
        Interface(VendorInterface(kTouchIap, kIapProductId, 0, 0), iap, std::nullopt);
    iapInterface.listed = false;
    Add(iapInterface);

    // Another program holds C.
    other_ = std::make_unique<Win32HidPlatform>(kStandIn);
    ASSERT_TRUE(other_->ListInterfaces().has_value());
    heldC_ = other_->OpenForRead(kBoardC);
    ASSERT_NE(heldC_, kNoHandle);
  }

  // A node of the device tree; its DEVINST.
  DEVINST Node(const std::string& instanceId, DEVINST parent,
               std::vector<std::string> locationPaths = {}, std::string information = "") {
    fake_.devNodes.push_back(
        {instanceId, parent, std::move(locationPaths), std::move(information)});
    return static_cast<DEVINST>(fake_.devNodes.size());
  }
  // An interface whose HID device node sits under `parent`.
  FakeInterface Interface(FakeInterface device, DEVINST parent,
                          std::optional<std::wstring> serial) {
    device.devNode = parent;
    if (!fake_.devNodes[parent - 1].instanceId.starts_with("HID\\")) {
      device.devNode = Node("HID\\" + device.path.substr(8), parent);
    }
    device.serial = std::move(serial);
    return device;
  }
  // The touch device switches to its IAP mode.
  void SwitchTouchToIap() {
    std::lock_guard<std::mutex> lock(fake_.mutex);
    for (FakeInterface& device : fake_.interfaces) {
      device.listed =
          device.path == kTouchIap || (device.path != kTouchOut && device.path != kTouchIn);
      device.gone = !device.listed;
    }
  }
  FakeInterface& Device(const std::string& path) {
    for (FakeInterface& device : fake_.interfaces) {
      if (device.path == path) {
        return device;
      }
    }
    throw std::out_of_range(path);
  }

  HidHandle heldC_ = kNoHandle;
};

TEST_F(Win32StationTest, EachInterfaceTellsItsSerialNumberAndUsbPort) {
  struct Row {
    const std::string& path;
    const char* serial;
    const char* port;
  };
  const Row rows[] = {
      {kMouse, "", ""},  // not on USB
      {kBoardA, "BRD-A", kPortA},
      {kBoardB, "BRD-B", kPortB},        // from the instance ID
      {kBoardC, "BRD-C", kPortC},        // held by another program; location information
      {kTouchOut, "TCH-1", kPortTouch},  // above its USB interface
      {kTouchIn, "TCH-1", kPortTouch},
  };
  ASSERT_TRUE(platform_->ListInterfaces().has_value());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const HidLocation location = platform_->Location(row.path);
    EXPECT_EQ(location.serial, row.serial);
    EXPECT_EQ(location.usbPort, row.port);
    EXPECT_EQ(location.node, "");
  }
  // The serial number is asked without read or write access, which another program's hold
  // does not refuse; nothing stays open.
  ASSERT_FALSE(fake_.serialAccess.empty());
  for (const DWORD access : fake_.serialAccess) {
    EXPECT_EQ(access, 0u);
  }
  EXPECT_EQ(fake_.OpenFiles(), 1);  // the other program's
  // A path that the latest list does not hold tells nothing.
  EXPECT_EQ(platform_->Location(kTouchIap).usbPort, "");

  // After the switch: the IAP interface on the touch device's port, without a serial number
  // (the system's own instance ID is none).
  SwitchTouchToIap();
  ASSERT_TRUE(platform_->ListInterfaces().has_value());
  const HidLocation iap = platform_->Location(kTouchIap);
  EXPECT_EQ(iap.usbPort, kPortTouch);
  EXPECT_EQ(iap.serial, "");
  EXPECT_EQ(platform_->Location(kTouchOut).usbPort, "");
}

TEST_F(Win32StationTest, TheParentsTreeCannotBeReadOrIsNotUsb) {
  ASSERT_TRUE(platform_->ListInterfaces().has_value());
  // A device tree that ends before a USB device: no port; a serial string still counts.
  fake_.devNodes[Device(kBoardA).devNode - 1].parent = 0;
  EXPECT_EQ(platform_->Location(kBoardA).usbPort, "");
  EXPECT_EQ(platform_->Location(kBoardA).serial, "BRD-A");
  // A serial string that cannot be told as it stands (control characters) is none.
  Device(kBoardC).serial =
      L"BR\x01"
      L"D";
  EXPECT_EQ(platform_->Location(kBoardC).serial, "");
  EXPECT_EQ(platform_->Location(kBoardC).usbPort, kPortC);
}

// The system tells the watcher's window of an interface that came or went, as
// WM_DEVICECHANGE with the interface's path.
void Notify(HWND window, WPARAM event, const std::string& path) {
  std::vector<std::uint8_t> buffer(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) +
                                   (path.size() + 1) * sizeof(wchar_t));
  auto* notice = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(buffer.data());
  notice->dbcc_size = static_cast<DWORD>(buffer.size());
  notice->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  for (std::size_t i = 0; i < path.size(); ++i) {
    notice->dbcc_name[i] = static_cast<wchar_t>(path[i]);
  }
  notice->dbcc_name[path.size()] = L'\0';
  ::SendMessageW(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(notice));
}

// The station's boards and the touch device, watched: those present at the start, then each
// arrival and removal the system tells, with who it is and where it sits; another vendor's
// device tells nothing. The touch device's switch to IAP mode comes as its interfaces going
// and product 0x0b coming on the same port.
TEST_F(Win32StationTest, TheWatcherTellsArrivalsAndRemovalsWithWhereTheySit) {
  SteadyClock clock;
  std::unique_ptr<DeviceWatcher> watcher = platform_->WatchDevices(clock, 0x1209);
  ASSERT_EQ(watcher->Problem(), "");
  const HWND window = fake_.notifyWindow;
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(fake_.notifyFlags, static_cast<DWORD>(DEVICE_NOTIFY_WINDOW_HANDLE));
  GUID hid{};
  GetHidGuid(&hid);
  EXPECT_EQ(std::memcmp(&fake_.notifyClass, &hid, sizeof hid), 0);

  std::vector<std::string> present;
  for (const WatchedInterface& device : watcher->Present()) {
    present.push_back(device.location.serial + " " + device.location.usbPort);
  }
  EXPECT_EQ(present, (std::vector<std::string>{
                         "BRD-A " + std::string(kPortA), "BRD-B " + std::string(kPortB),
                         "BRD-C " + std::string(kPortC), "TCH-1 " + std::string(kPortTouch),
                         "TCH-1 " + std::string(kPortTouch)}));

  SwitchTouchToIap();
  Notify(window, DBT_DEVICEREMOVECOMPLETE, kTouchOut);
  Notify(window, DBT_DEVICEREMOVECOMPLETE, kTouchIn);
  // The system may spell a path in capitals.
  std::string iapPath = kTouchIap;
  std::transform(iapPath.begin(), iapPath.end(), iapPath.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  Notify(window, DBT_DEVICEARRIVAL, iapPath);
  Notify(window, DBT_DEVICEREMOVECOMPLETE, kMouse);  // not the vendor's
  Notify(window, DBT_DEVICEQUERYREMOVE, kBoardA);    // neither arrival nor removal
  Notify(window, DBT_DEVICEREMOVECOMPLETE, kBoardB);

  struct Told {
    DeviceEventKind kind;
    std::uint16_t productId;
    const char* serial;
    std::string port;
  };
  const Told told[] = {
      {DeviceEventKind::kRemoved, 0x0c10, "TCH-1", kPortTouch},
      {DeviceEventKind::kRemoved, 0x0c10, "TCH-1", kPortTouch},
      {DeviceEventKind::kArrived, kIapProductId, "", kPortTouch},
      {DeviceEventKind::kRemoved, kIapProductId, "BRD-B", kPortB},
  };
  for (const Told& expected : told) {
    const DeviceEvent event = watcher->Wait(clock.Now() + Millis(1000));
    EXPECT_EQ(event.kind, expected.kind);
    EXPECT_EQ(event.device.ids.vendorId, 0x1209);
    EXPECT_EQ(event.device.ids.productId, expected.productId);
    EXPECT_EQ(event.device.location.serial, expected.serial);
    EXPECT_EQ(event.device.location.usbPort, expected.port);
  }
  // Nothing left: the deadline; then a wake-up from another thread.
  EXPECT_EQ(watcher->Wait(clock.Now()).kind, DeviceEventKind::kTimedOut);
  watcher->Wake();
  EXPECT_EQ(watcher->Wait(clock.Now() + Millis(60000)).kind, DeviceEventKind::kWoken);

  // The window and the registration end with the watcher.
  watcher.reset();
  EXPECT_EQ(fake_.notifyRegistrations, 0);
  EXPECT_FALSE(::IsWindow(window));
}

class Win32StationLinkTest : public Win32StationTest {
 protected:
  void SetUp() override {
    Win32StationTest::SetUp();
    shared_ = std::shared_ptr<Win32HidPlatform>(std::move(platform_));
    TestLink().Install(shared_, std::make_shared<SteadyClock>());
  }
  void TearDown() override {
    TestLink().Close();
    TestLink().Install(nullptr, nullptr);
    shared_.reset();
    Win32StationTest::TearDown();
  }
  // The interfaces that took a report.
  std::vector<std::string> Written() {
    std::vector<std::string> paths;
    for (const FakeInterface& device : fake_.interfaces) {
      if (!device.written.empty()) {
        paths.push_back(device.path);
      }
    }
    return paths;
  }
  std::shared_ptr<Win32HidPlatform> shared_;
};

TEST_F(Win32StationLinkTest, ASelectorTakesExactlyItsDevice) {
  struct Row {
    const char* selector;
    std::uint16_t productId;
    std::string writes;  // the interface that an update writes to; "" none
    std::string reads;
  };
  const Row rows[] = {
      {"serial:BRD-A", kIapProductId, kBoardA, kBoardA},
      {"BRD-B", kIapProductId, kBoardB, kBoardB},
      {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)", kIapProductId, kBoardA, kBoardA},
      {"port:pciroot(0)#pci(1400)#usbroot(0)#usb(3)", kIapProductId, kBoardB, kBoardB},
      {"serial:TCH-1", 0, kTouchOut, kTouchIn},
      {"port:PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(4)", 0x0c10, kTouchOut, kTouchIn},
      // Held by another program: never another device instead.
      {"serial:BRD-C", kIapProductId, "", ""},
      {"port:Port_#0004.Hub_#0001", kIapProductId, "", ""},
      // The touch device is not in IAP mode: the boards in IAP mode are not taken for it.
      {"port:PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(4)", kIapProductId, "", ""},
      {"serial:BRD-A", 0x0c10, "", ""},
      {"serial:NONE", 0, "", ""},
      {"port:PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(9)", kIapProductId, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.selector) + " pid " + std::to_string(row.productId));
    std::string error;
    const std::optional<DeviceSelector> selector = DeviceSelector::Parse(row.selector, error);
    ASSERT_TRUE(selector.has_value()) << error;
    for (FakeInterface& device : fake_.interfaces) {
      device.written.clear();
    }
    const bool connected = TestLink().Connect(row.productId, *selector);
    EXPECT_EQ(connected, !row.writes.empty());
    if (!connected) {
      EXPECT_EQ(fake_.OpenFiles(), 1);  // only the other program's
      continue;
    }
    ASSERT_TRUE(TestLink().Write(Report({static_cast<std::uint8_t>(TestLink().ReportId()), 0x21})));
    EXPECT_EQ(Written(), std::vector<std::string>{row.writes});
    fake_.Deliver(row.reads, Report({0x02, 0x00, 0x5A}));
    std::uint8_t answer[10] = {};
    EXPECT_FALSE(TestLink().Wait(1000, answer, 10));
    EXPECT_TRUE(selector->Matches(TestLink().Location()));
    TestLink().Close();
  }
  // The held board is passed over and named as busy.
  std::string error;
  EXPECT_FALSE(TestLink().Connect(kIapProductId, *DeviceSelector::Parse("serial:BRD-C", error)));
  EXPECT_EQ(TestLink().BusyNodes(), std::vector<std::string>{kBoardC});
}

TEST_F(Win32StationLinkTest, TheTouchDeviceIsFoundAgainOnItsPortInIapMode) {
  std::string error;
  ASSERT_TRUE(TestLink().Connect(0, *DeviceSelector::Parse("serial:TCH-1", error)));
  const std::string port = TestLink().Location().usbPort;
  EXPECT_EQ(port, kPortTouch);
  TestLink().Close();

  SwitchTouchToIap();
  // Any device in IAP mode would be the first board; the port takes the touch device.
  ASSERT_TRUE(TestLink().Connect(kIapProductId, DeviceSelector::OnUsbPort(port)));
  EXPECT_EQ(TestLink().ReportId(), 0);
  ASSERT_TRUE(TestLink().Write(Report({0x00, 0x40})));
  EXPECT_EQ(Written(), std::vector<std::string>{kTouchIap});
  TestLink().Close();

  ASSERT_TRUE(TestLink().Connect(kIapProductId, DeviceSelector()));
  ASSERT_TRUE(TestLink().Write(Report({0x00, 0x41})));
  EXPECT_EQ(Device(kBoardA).written.size(), 1u);
}

// The system's own notifications: the watcher registers for them, tells none of the
// machine's devices for the vendor's, and its wait ends at the deadline.
TEST(Win32SystemTest, TheWatcherRegistersWithTheSystem) {
  Win32HidPlatform platform;
  SteadyClock clock;
  const std::unique_ptr<DeviceWatcher> watcher = platform.WatchDevices(clock, build::kVendorId);
  EXPECT_EQ(watcher->Problem(), "");
  EXPECT_TRUE(watcher->Present().empty());
  EXPECT_EQ(watcher->Wait(clock.Now() + Millis(20)).kind, DeviceEventKind::kTimedOut);
}

// The system's own calls: the machine's HID interfaces (Wine's virtual mouse and keyboard,
// or none) are listed, and none of them is taken for the vendor's device.
TEST(Win32SystemTest, NoDeviceOfTheVendorIsFound) {
  auto platform = std::make_shared<Win32HidPlatform>();
  const auto paths = platform->ListInterfaces();
  ASSERT_TRUE(paths.has_value());
  for (const std::string& path : *paths) {
    // Where it sits is told without taking it; no device node on Windows.
    EXPECT_EQ(platform->Location(path).node, "") << path;
    const HidHandle handle = platform->OpenForRead(path);
    if (handle == kNoHandle) {
      continue;  // the system holds keyboards and mice itself
    }
    const auto attributes = platform->GetAttributes(handle);
    if (attributes) {
      EXPECT_NE(attributes->vendorId, build::kVendorId) << path;
    }
    platform->Close(handle);
  }
  EXPECT_EQ(platform->OpenForRead("\\\\?\\hid#vid_1209&pid_000b#0#{4d1e55b2-f16f-11cf-88cb-"
                                  "001111000030}"),
            kNoHandle);

  TestLink().Install(platform, std::make_shared<SteadyClock>());
  EXPECT_FALSE(TestLink().Connect(kIapProductId));
  EXPECT_FALSE(TestLink().Connect(0));
  EXPECT_FALSE(TestLink().Connected());
  TestLink().Install(nullptr, nullptr);
}

}  // namespace
}  // namespace flashlink::testing
