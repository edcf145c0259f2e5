// The HID seam on Linux: devices through the kernel's hidraw driver, their identity and
// report descriptors through sysfs.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/annotated_mutex.h"
#include "link/handle_table.h"
#include "link/hid_platform.h"
#include "link/hid_probe.h"

namespace flashlink {

// Opens a device node like ::open(path, flags); returns a descriptor or -1.
using HidrawOpener = std::function<int(const std::string& path, int flags)>;

class HidrawPlatform final : public HidPlatform {
 public:
  // An empty opener means ::open.
  explicit HidrawPlatform(HidrawRoots roots = {}, HidrawOpener opener = {});
  // Closes every handle still open.
  ~HidrawPlatform() override;
  HidrawPlatform(const HidrawPlatform&) = delete;
  HidrawPlatform& operator=(const HidrawPlatform&) = delete;

  // `<dev>/hidrawN` for each hidrawN in sysfs, by N (hidraw2 before hidraw10). A node whose
  // report descriptor (in sysfs) holds more than one top-level collection shows one path
  // per collection instead, `<dev>/hidrawN#1`, `#2`, ... in descriptor order: an interface
  // with the collection's own capabilities and report lengths, as on the other platform.
  std::optional<std::vector<std::string>> ListInterfaces() override;

  // The read handle is non-blocking and polled; the write handle blocks, and its writes
  // run on a thread of the handle's own so that Write can keep its bound. A collection's
  // path opens its node. Each node is locked exclusively (flock, without waiting) while
  // this platform has any handle on it: a node that another program (or another platform
  // object) holds is busy, and the open fails with reason kBusy.
  HidHandle OpenForRead(const std::string& path) override;
  HidHandle OpenForWrite(const std::string& path) override;
  OpenFailure LastOpenFailure() const override;
  // From sysfs: the node, its device's serial number and USB port path.
  HidLocation Location(const std::string& path) override;
  // Wakes a read blocked on the handle and joins the handle's writer. The descriptors are
  // closed by whoever lets go of the handle last: here, or the blocked Read as it returns,
  // so that no descriptor number is closed (and reused) under a poll still watching it.
  // A write stuck in the kernel delays Close: a socket-backed handle is shut down to end it;
  // a hidraw write ends by the USB core's own time-out (5 s for interrupt-out and control
  // transfers).
  void Close(HidHandle handle) override;

  // From HID_ID=bus:vendor:product in <sysfs>/hidrawN/device/uevent.
  std::optional<HidAttributes> GetAttributes(HidHandle handle) override;
  // From <sysfs>/hidrawN/device/report_descriptor, or the HIDIOCGRDESC ioctl when that
  // file cannot be read; read once, when the handle is opened.
  std::optional<HidCaps> GetCaps(HidHandle handle) override;
  std::optional<std::vector<HidValueCap>> GetValueCaps(HidHandle handle,
                                                       ReportDirection direction) override;

  // One reader per handle. The result is exactly `reportLength` bytes (cut or padded with
  // zeros); byte 0 is 0 for a device without report IDs. A collection's handle returns only
  // the reports of its own collection, by report ID. Once the device is gone, reads wait
  // for WakeReader only. A read on a closed handle ends at once with kWoken, as Close is
  // how an owner stops its reader.
  ReadResult Read(HidHandle handle, std::uint32_t reportLength) override;
  void WakeReader(HidHandle handle) override;

  // Byte 0 goes to the kernel as it is: hidraw takes it as the report ID and, for a device
  // without report IDs, strips it before the transfer.
  WriteStatus Write(HidHandle handle, std::span<const std::uint8_t> report,
                    std::chrono::milliseconds bound) override;
  int LastWriteError(HidHandle handle) override;
  // A timed-out write cannot be taken back: kInFlight when the kernel has it (it finishes
  // on the writer thread, and says how in a debug line), kNotSent when it never got past an
  // earlier write still in the kernel.
  CancelOutcome CancelWrite(HidHandle handle) override;

  // SCHED_FIFO at a modest priority; nothing when FLASHLINK_NO_RT is set.
  void PrioritizeReader(std::thread& reader) override;

  // A udev monitor of subsystem hidraw (link/udev_watcher.h) on this platform's sysfs and
  // device folders.
  std::unique_ptr<DeviceWatcher> WatchDevices(Clock& clock, std::uint16_t vendorId) override;

 private:
  class Device;
  class Writer;

  // The lock of one node, held while any handle of this platform is open on it.
  struct NodeHold {
    int lockFd = -1;  // a copy of the descriptor that took the lock
    int users = 0;
  };

  HidHandle Open(const std::string& path, bool forWrite);
  // False when another program holds the node.
  bool HoldNode(const std::string& node, int fd);
  void ReleaseNode(const std::string& node);

  const HidrawRoots roots_;
  const HidrawOpener opener_;

  // A Device lives on through its shared_ptr while a Read or Write still uses it.
  LockedHandleTable<Device> handles_;
  // Held only to look up, add or remove a node's lock, never across a system call that can
  // block.
  Mutex nodesMutex_;
  std::map<std::string, NodeHold> nodes_ FL_GUARDED_BY(nodesMutex_);
};

}  // namespace flashlink
