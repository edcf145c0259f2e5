// What a simulated device does wrong on purpose: answers dropped or replaced, writes that
// are not taken, pages damaged on their way to the chip, a device that goes away; and, for
// tests of a whole program, a signal to the program itself at a chosen page or send. Each
// fault is counted per send of the command it names, so a scenario says exactly which
// sends it hits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/annotated_mutex.h"

namespace flashlink::sim {

// The bytes of an answer from byte 2 (A2) on.
using Answer = std::vector<std::uint8_t>;

// An output report as the devices tell it apart: the bridge command, and for CHIP_IO what
// it carries.
enum class Command {
  kUnknown,
  kHello,  // not sent: the answer to the configuration's last report
  kSelect,
  kRunIap,
  kPageData,
  kWritePage,
  kFeedback,
  kBootStatus,
  kChipRead,  // a read of another length
  kEnterIap,  // "EIAP" or ENTER_IAP_KEY
  kMain,
  kUnlock,
  kRecalibrate,
  kRegisterRead,
  kChipWrite,  // any other bytes for the chip
  kBusSetup,
  kI2cSetup,
  kPostHello,
  kSignals,
  kInterfaceSelect,
  kPower,
  kModeHold,
  kIapEnable,
};

// Classifies an output report in the library's layout (byte 0 the report ID).
Command Classify(std::span<const std::uint8_t> report);
// Names used in scenario files ("write_page", "run_iap", ...).
std::optional<Command> CommandFromName(std::string_view name);
std::string_view CommandName(Command command);

enum class FaultKind {
  kDrop,         // the answer does not come
  kReplace,      // another answer comes instead
  kStall,        // the write is not taken within the bound
  kCorruptPage,  // a page reaches the chip with one byte changed
  kVanish,       // the device goes away after a number of pages
  kSignal,       // the process gets a signal, at a page or at a send of a command
};

struct Fault {
  FaultKind kind = FaultKind::kDrop;
  Command command = Command::kUnknown;  // drop, replace, stall; signal (unknown: by page)
  std::string chip;                     // only while this chip is the target; empty: any
  int skip = 0;                         // matching sends passed over first
  int count = 1;                        // matching sends hit after those
  Answer answer;                        // replace: A2 onward
  int page = 0;                         // corrupt: the page whose address word is 64 * page
  int pages = 0;                        // vanish, signal: after this many pages were taken
  int signal = 0;                       // signal: the signal's number
};

// What happens to the answer of one send.
struct AnswerFate {
  bool drop = false;
  std::optional<Answer> replacement;
};

// Sends `signal` to this process (to the process, not to the calling thread: a program may
// read its signals on a thread of its own, with them blocked everywhere else) and waits
// until the process has taken it and any SIGHUP, SIGINT or SIGTERM pending beside it (one
// that a test sent while the process was stopped) and every other thread of the process
// waits again, a second at most, so that the program has acted on it before the device
// answers again. SIGSTOP stops the process until a SIGCONT. Linux only; nothing on
// Windows.
void SignalOwnProcess(int signal);

// The faults of one device. Safe to use from any thread.
class FaultPlan {
 public:
  FaultPlan() = default;
  explicit FaultPlan(std::vector<Fault> faults);

  // Counts one send of `command` while `chip` is the target (empty: none). A signal fault
  // that falls on it sends its signal before this returns.
  AnswerFate OnSend(Command command, std::string_view chip);
  // Counts one write of `command` before it reaches the device; true: it stalls.
  bool OnWrite(Command command, std::string_view chip);
  // Counts one write of the page with this address word to `chip`; true: damage it.
  bool OnPage(std::uint16_t address, std::string_view chip);
  // Counts one page taken by the device; true when the device goes away now. A signal
  // fault that falls on this page sends its signal before this returns.
  bool OnPageTaken();

 private:
  struct Armed {
    Fault fault;
    int seen = 0;
  };
  // Counts a matching event; true when it falls in the fault's window.
  static bool Hit(Armed& armed);

  Mutex mutex_;
  std::vector<Armed> faults_ FL_GUARDED_BY(mutex_);
  int pagesTaken_ FL_GUARDED_BY(mutex_) = 0;
};

}  // namespace flashlink::sim
