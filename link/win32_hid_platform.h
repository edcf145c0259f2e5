// The HID seam on Windows: the HID interface class enumerated through SetupAPI, identity and
// report capabilities from the HID class driver, reports through overlapped ReadFile and
// WriteFile on the interface's device path; where an interface's device sits (its USB serial
// number and port) from the HID class driver and the configuration manager.
#pragma once

// clang-format off
#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>
// mingw-w64's HID headers do not say extern "C" themselves.
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}
// clang-format on

#include <map>
#include <memory>
#include <string>

#include "base/annotated_mutex.h"
#include "link/handle_table.h"
#include "link/hid_platform.h"

namespace flashlink {

// Every system call of the backend, so that a test can stand in for the devices. Events,
// waits and the thread's last-error value are the real ones: a stand-in completes an
// overlapped request by setting its event, and fails a call with SetLastError.
struct Win32HidApi {
  void(WINAPI* HidD_GetHidGuid)(LPGUID guid);
  HDEVINFO(WINAPI* SetupDiGetClassDevsA)
  (const GUID* guid, PCSTR enumerator, HWND parent, DWORD flags);
  BOOL(WINAPI* SetupDiEnumDeviceInterfaces)
  (HDEVINFO set, PSP_DEVINFO_DATA info, const GUID* guid, DWORD index,
   PSP_DEVICE_INTERFACE_DATA data);
  BOOL(WINAPI* SetupDiGetDeviceInterfaceDetailA)
  (HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data, PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail,
   DWORD size, PDWORD required, PSP_DEVINFO_DATA info);
  BOOL(WINAPI* SetupDiDestroyDeviceInfoList)(HDEVINFO set);

  BOOLEAN(WINAPI* HidD_GetAttributes)(HANDLE device, PHIDD_ATTRIBUTES attributes);
  BOOLEAN(WINAPI* HidD_GetPreparsedData)(HANDLE device, PHIDP_PREPARSED_DATA* data);
  BOOLEAN(WINAPI* HidD_FreePreparsedData)(PHIDP_PREPARSED_DATA data);
  NTSTATUS(WINAPI* HidP_GetCaps)(PHIDP_PREPARSED_DATA data, PHIDP_CAPS caps);
  NTSTATUS(WINAPI* HidP_GetSpecificValueCaps)
  (HIDP_REPORT_TYPE type, USAGE usagePage, USHORT linkCollection, USAGE usage,
   PHIDP_VALUE_CAPS caps, PUSHORT length, PHIDP_PREPARSED_DATA data);

  HANDLE(WINAPI* CreateFileA)
  (LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
   DWORD flags, HANDLE model);
  BOOL(WINAPI* CloseHandle)(HANDLE handle);
  BOOL(WINAPI* ReadFile)
  (HANDLE file, LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped);
  BOOL(WINAPI* WriteFile)
  (HANDLE file, LPCVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped);
  BOOL(WINAPI* GetOverlappedResult)(HANDLE file, LPOVERLAPPED overlapped, LPDWORD done, BOOL wait);
  BOOL(WINAPI* CancelIo)(HANDLE file);
  BOOL(WINAPI* SetThreadPriority)(HANDLE thread, int priority);

  // Where a device sits: its serial number string, its device node's parent and instance ID,
  // and a node's registry properties (CM_DRP_LOCATION_PATHS, CM_DRP_LOCATION_INFORMATION).
  BOOLEAN(WINAPI* HidD_GetSerialNumberString)(HANDLE device, PVOID buffer, ULONG size);
  CONFIGRET(WINAPI* CM_Get_Parent)(PDEVINST parent, DEVINST node, ULONG flags);
  CONFIGRET(WINAPI* CM_Get_Device_IDA)(DEVINST node, PCHAR buffer, ULONG size, ULONG flags);
  CONFIGRET(WINAPI* CM_Get_DevNode_Registry_PropertyA)
  (DEVINST node, ULONG property, PULONG type, PVOID buffer, PULONG size, ULONG flags);

  // Arrival and removal of the HID class's interfaces, told to a window as WM_DEVICECHANGE
  // (the configuration manager's own notification call is missing from Wine 8, and a
  // program that imports it does not load there).
  HDEVNOTIFY(WINAPI* RegisterDeviceNotificationW)(HANDLE recipient, LPVOID filter, DWORD flags);
  BOOL(WINAPI* UnregisterDeviceNotification)(HDEVNOTIFY notification);
};

// The table of the real functions.
const Win32HidApi& SystemHidApi();

// Whether an error code of a device call means that the device has been unplugged (or
// fails for good, which comes to the same for the link).
bool IsDeviceGoneError(DWORD error);

class Win32HidPlatform final : public HidPlatform {
 public:
  // How long a cancelled request may take to end before its buffers are given up to the
  // system for good.
  static constexpr std::chrono::milliseconds kCancelBound{1000};

  explicit Win32HidPlatform(const Win32HidApi& api = SystemHidApi());
  // Closes every handle still open.
  ~Win32HidPlatform() override;
  Win32HidPlatform(const Win32HidPlatform&) = delete;
  Win32HidPlatform& operator=(const Win32HidPlatform&) = delete;

  // The device paths of the present interfaces of the HID class, in SetupAPI's order. An
  // interface whose path cannot be had keeps its place with an empty path.
  std::optional<std::vector<std::string>> ListInterfaces() override;

  // Of an interface of the latest list, without taking it (so also of a device that another
  // program holds): the serial number from the HID class driver, on a handle opened without
  // read or write access, else from the USB device's instance ID when the system named it by
  // its serial number; the USB port as the USB device's location path, as Windows prints it
  // ("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4)#USB(2)": controller, root hub, then one
  // USB(port) per hub), else its location information ("Port_#0004.Hub_#0001"). The USB
  // device is the first ancestor of the interface's device node that is a USB device, not
  // one of its interfaces (a composite device's "&MI_nn"). Fields not told stay empty (a
  // device on another bus, a path not in the latest list); node stays empty: Windows has
  // no device node to choose by.
  HidLocation Location(const std::string& path) override;

  // A path is opened once per platform, for reading and writing, without sharing, with
  // overlapped I/O: another program (or another platform object) then finds the device
  // busy (ERROR_SHARING_VIOLATION), while this platform's read and write handles of the
  // same path share the one file handle. It is closed with the last of them.
  HidHandle OpenForRead(const std::string& path) override;
  HidHandle OpenForWrite(const std::string& path) override;
  // kBusy names the path; its IDs come from an open without read or write access, which
  // the system grants beside another program's exclusive one.
  OpenFailure LastOpenFailure() const override;
  // Wakes a read blocked on the handle.
  void Close(HidHandle handle) override;

  std::optional<HidAttributes> GetAttributes(HidHandle handle) override;
  // From the preparsed data, fetched once per opened path and freed when it is closed.
  std::optional<HidCaps> GetCaps(HidHandle handle) override;
  std::optional<std::vector<HidValueCap>> GetValueCaps(HidHandle handle,
                                                       ReportDirection direction) override;

  // One reader per handle. The class driver hands over whole reports with the report ID
  // in byte 0 (0 for a device without IDs); the result is exactly `reportLength` bytes. A
  // wake-up cancels the pending read before Read returns. Once the device is gone, reads
  // wait for WakeReader only.
  ReadResult Read(HidHandle handle, std::uint32_t reportLength) override;
  void WakeReader(HidHandle handle) override;

  // A write not finished within `bound` stays pending until CancelWrite gives it up. Write
  // and CancelWrite must run on the same thread: CancelIo cancels only the calling
  // thread's requests, which also keeps the reader's pending read on the same file handle
  // out of it.
  WriteStatus Write(HidHandle handle, std::span<const std::uint8_t> report,
                    std::chrono::milliseconds bound) override;
  // ENODEV for a device that is gone, EBADF for a handle that is not open for writing, EIO
  // for a report taken only in part; otherwise the system's error code of the write.
  int LastWriteError(HidHandle handle) override;
  // kCancelled when the pending write was taken back; kInFlight when it went through
  // before the cancel took hold, or has not ended within kCancelBound (it stays pending and
  // the next write waits for it within its own bound); kNotSent when it never reached the
  // system (an earlier write still held the handle) or failed meanwhile.
  CancelOutcome CancelWrite(HidHandle handle) override;

  // THREAD_PRIORITY_TIME_CRITICAL; nothing when FLASHLINK_NO_RT is set.
  void PrioritizeReader(std::thread& reader) override;

  // The HID class's device-interface notifications, to a message-only window of the
  // watcher's own thread (link/win32_device_watcher.h).
  std::unique_ptr<DeviceWatcher> WatchDevices(Clock& clock, std::uint16_t vendorId) override;

 private:
  class Node;
  class Handle;
  struct Request;

  HidHandle Open(const std::string& path, bool forWrite);
  // The IDs of a device that another program holds, when the system tells them.
  std::optional<HidAttributes> AttributesOfBusy(const std::string& path);
  // The handle's preparsed data and the capabilities read from it; nullopt when either
  // cannot be had.
  struct PreparsedCaps {
    PHIDP_PREPARSED_DATA preparsed;
    HIDP_CAPS caps;
  };
  std::optional<PreparsedCaps> CapsOf(HidHandle handle);

  // The serial number the HID class driver tells of the interface's device; the location
  // of a USB device.
  std::string SerialOf(const std::string& path);
  std::string PortOf(DEVINST usbDevice);
  // The USB device above an interface's device node; nullopt when there is none.
  std::optional<DEVINST> UsbDeviceAbove(DEVINST node, std::string& instanceId);

  const Win32HidApi& api_;

  // The device node of each path of the latest list.
  Mutex listMutex_;
  std::map<std::string, DEVINST> devNodes_ FL_GUARDED_BY(listMutex_);

  // Held only to look up, add or remove a node; a node of a path is made under it.
  Mutex nodesMutex_;
  std::map<std::string, std::weak_ptr<Node>> nodes_ FL_GUARDED_BY(nodesMutex_);

  // A Handle lives on through its shared_ptr while a Read or Write still uses it.
  LockedHandleTable<Handle> handles_;
};

}  // namespace flashlink
