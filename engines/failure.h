// What a library call came to beyond its result code, written down where the engines learn
// it: the chip whose pages were being programmed and how far it got, the system error of a
// write that did not go out, and whether the device went away. The library keeps one record
// per process and hands the latest call's value to the program beside its messages
// (FlashlinkLastFailure), so that a program reads fields and never parses a message.
#pragma once

#include "Flashlink.h"
#include "base/annotated_mutex.h"

namespace flashlink {

struct Failure {
  // The call's result code; 0 before the first call.
  ResultCode result = 0;
  // The chip whose pages were being programmed when the call ended, by its index in the
  // chip-start message (0 master, 1 slave 1, 2 slave 2); -1 when the call ended outside a
  // chip's pages (before the first chip, after a chip's last page, every success).
  int chip = -1;
  // Pages of that chip written and checked before it stopped (the next one is the page it
  // stopped at), and the pages of the image it was getting; both 0 without a chip.
  int pagesWritten = 0;
  int pageCount = 0;
  // The system error code of the call's last write that did not go out; 0 when every write
  // went out.
  int systemError = 0;
  // The device went away during the call, or before it on the connection the call used:
  // "Device disconnected" was said.
  bool deviceGone = false;

  bool operator==(const Failure&) const = default;
};

// The value of the call under way and of the latest one that ended. The calls that hold the
// link write it; the latest value may be read from any thread.
class FailureRecord {
 public:
  FailureRecord() = default;
  FailureRecord(const FailureRecord&) = delete;
  FailureRecord& operator=(const FailureRecord&) = delete;

  // A call begins; `deviceGone`: the connection it uses has lost its device already. Calls
  // nest (Execute runs Do_IAP, a message callback may call the library): only the outermost
  // one starts a value, and only its End hands the value over with its result.
  void Begin(bool deviceGone);
  void End(ResultCode result);

  // The facts, as the engines learn them; outside a call they are not kept.
  // A chip's pass begins; the image has `pageCount` pages.
  void ChipStarted(int chip, int pageCount);
  // `pages` pages of the chip are written and checked.
  void PagesWritten(int pages);
  // The chip's pass ended well: the call is no longer inside its pages.
  void ChipFinished();
  // A write did not go out, with the system's error code.
  void WriteFailed(int systemError);
  // The device went away ("Device disconnected" has been said).
  void DeviceGone();

  // The latest call that ended; a default Failure before the first.
  Failure Latest() const;
  // Tests: no call under way, none ended.
  void Reset();

 private:
  mutable Mutex mutex_;
  int depth_ FL_GUARDED_BY(mutex_) = 0;
  Failure current_ FL_GUARDED_BY(mutex_);
  Failure latest_ FL_GUARDED_BY(mutex_);
};

}  // namespace flashlink
