#include "app/cli/loop_run.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#else
#include <io.h>
#include <windows.h>
#endif

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "Flashlink.h"
#include "app/run/update_worker.h"
#include "app/station/unit_label.h"

namespace burnbox::cli {

namespace {

// Enter on the console, for --loop=key, and the scanned labels of --loop=scan (each ended by
// CR, LF or a tab, as a scanner sends it); a wake-up (the first Ctrl+C) ends the wait early.
class KeyTrigger {
 public:
  enum class Key { kEnter, kEnd, kWoken };

  KeyTrigger() {
#ifndef _WIN32
    if (::pipe(wake_) == 0) {
      ::fcntl(wake_[1], F_SETFL, O_NONBLOCK);
    } else {
      wake_[0] = wake_[1] = -1;
    }
#endif
  }
  ~KeyTrigger() {
#ifndef _WIN32
    for (const int fd : wake_) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
#endif
  }
  KeyTrigger(const KeyTrigger&) = delete;
  KeyTrigger& operator=(const KeyTrigger&) = delete;

  // Any thread.
  void Wake() {
#ifndef _WIN32
    if (wake_[1] >= 0) {
      const char byte = 1;
      static_cast<void>(::write(wake_[1], &byte, 1));
    }
#endif
  }

  // As a unit starts: the lines already waiting in the input were typed before it, and each
  // starts a unit in its turn.
  void TakeWaiting() {
    const std::string typed = ReadAvailable();
    for (const char byte : typed) {
      pending_ += byte == '\n' ? 1 : 0;
    }
    scans_.Feed(typed);
    while (std::optional<std::string> scan = scans_.Next()) {
      waitingScans_.push_back(std::move(*scan));
    }
  }

  // Once the unit's result is shown: what was typed meanwhile never starts the next unit. A
  // terminal's input is flushed, a pipe's lines that came meanwhile are read and dropped.
  void DropArrived() {
#ifndef _WIN32
    if (::isatty(STDIN_FILENO) != 0) {
      ::tcflush(STDIN_FILENO, TCIFLUSH);
      return;
    }
#else
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (::GetFileType(input) == FILE_TYPE_CHAR) {
      ::FlushConsoleInputBuffer(input);
      return;
    }
#endif
    static_cast<void>(ReadAvailable());
    scans_.Clear();  // a label half typed before the unit ended is dropped with the rest
  }

  // The next scanned label: one typed before the unit that ran, else the next one typed.
  Key WaitForScan(std::string& label) {
    if (!waitingScans_.empty()) {
      label = std::move(waitingScans_.front());
      waitingScans_.erase(waitingScans_.begin());
      return Key::kEnter;
    }
    for (;;) {
      if (std::optional<std::string> scan = scans_.Next()) {
        label = std::move(*scan);
        return Key::kEnter;
      }
      if (ended_) {
        return Key::kEnd;  // a label without its ending is no scan
      }
      char byte = 0;
      const Key key = ReadByte(byte);
      if (key != Key::kEnter) {
        if (key == Key::kEnd) {
          ended_ = true;
        }
        return key;
      }
      scans_.Feed(std::string_view(&byte, 1));
    }
  }

  // The next line of the console's input: its end (or a read error) ends the loop.
  Key WaitForEnter() {
    if (pending_ > 0) {
      --pending_;
      return Key::kEnter;
    }
    if (ended_) {
      return Key::kEnd;
    }
    for (;;) {
      char byte = 0;
      const Key key = ReadByte(byte);
      if (key != Key::kEnter) {
        return key;
      }
      if (byte == '\n') {
        return Key::kEnter;
      }
    }
  }

 private:
  // One byte of the input, waiting for it: kEnter with the byte, kEnd at the input's end (or a
  // read error), kWoken for a wake-up.
  Key ReadByte(char& byte) {
    for (;;) {
#ifndef _WIN32
      pollfd ready[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      const int count = ::poll(ready, wake_[0] >= 0 ? 2 : 1, -1);
      if (count < 0) {
        if (errno == EINTR) {
          continue;
        }
        return Key::kEnd;
      }
      if (wake_[0] >= 0 && (ready[1].revents & POLLIN) != 0) {
        char wake = 0;
        static_cast<void>(::read(wake_[0], &wake, 1));
        return Key::kWoken;
      }
      if (ready[0].revents == 0) {
        continue;
      }
      const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
      if (got < 0 && errno == EINTR) {
        continue;
      }
#else
      const int got = ::_read(0, &byte, 1);
#endif
      return got <= 0 ? Key::kEnd : Key::kEnter;
    }
  }

  // Reads what the input holds now without waiting. Its end is noted for the next wait.
  std::string ReadAvailable() {
    std::string typed;
    for (char byte = 0; !ended_;) {
#ifndef _WIN32
      pollfd ready{STDIN_FILENO, POLLIN, 0};
      if (::poll(&ready, 1, 0) <= 0 || (ready.revents & (POLLIN | POLLHUP)) == 0) {
        break;
      }
      const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
      if (got < 0 && errno == EINTR) {
        continue;
      }
#else
      // A pipe tells what it holds; a console's keys wait for the next read.
      DWORD available = 0;
      const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
      if (::GetFileType(input) != FILE_TYPE_PIPE ||
          ::PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr) == 0 || available == 0) {
        break;
      }
      const int got = ::_read(0, &byte, 1);
#endif
      if (got <= 0) {
        ended_ = true;
      } else {
        typed += byte;
      }
    }
    return typed;
  }

#ifndef _WIN32
  int wake_[2] = {-1, -1};
#endif
  int pending_ = 0;                        // lines typed before the unit that runs or ran last
  bool ended_ = false;                     // the input has ended
  ScanInput scans_;                        // what was typed of the scans not yet taken
  std::vector<std::string> waitingScans_;  // scans typed before the unit that runs or ran last
};

// The loop's view on the console: its lines and events, and Enter as the key.
class ConsoleLoop : public LoopView {
 public:
  ConsoleLoop(const RunOptions& options, ConsoleStation& station)
      : options_(options), station_(station) {}

  void LoopStarted() override {
    const std::string& selector = options_.device;
    station_.Say(std::string("production loop: ") + WaitingText() +
                     (selector.empty() ? "" : " (device " + selector + ")") +
                     "; Ctrl+C ends the loop",
                 {{"event", "loop"},
                  {"trigger", TriggerName()},
                  {"device", selector.empty() ? nlohmann::ordered_json(nullptr)
                                              : nlohmann::ordered_json(selector)}});
  }

  Key WaitForKey() override { return LoopKey(keys_.WaitForEnter()); }

  Key WaitForScan(std::string& label) override { return LoopKey(keys_.WaitForScan(label)); }

  void ScanRefused(const std::string& label, const std::string& reason) override {
    station_.Say("scan " + JsonLine(nlohmann::ordered_json(label)) + " refused: " + reason +
                     "; scan the next unit's label",
                 {{"event", "scan"}, {"label", label}, {"accepted", false}, {"reason", reason}});
  }

  void WakeKeyWait() override { keys_.Wake(); }

  void RecordNote(const std::string& note) override { station_.Note(note); }

  void FiguresNote(const std::string& note) override { station_.Note(note); }

  void CheckingAgain() override {
    station_.Note("the settings or a file they name changed since the check: checked again");
  }

  void SetupRefused(const Station& /*station*/) override { station_.ShowRefusal(); }

  void UnitStarts(const UnitDevice* /*unit*/, std::int32_t /*totalPages*/) override {
    if (options_.loop == LoopTrigger::kKey || options_.loop == LoopTrigger::kScan) {
      keys_.TakeWaiting();
    }
  }

  void RunWorker(RunState& run, UnitRecord& record, const Update& update) override {
    station_.RunWorker(run, record, update);
  }

  void DropTypeAhead() override {
    keys_.DropArrived();
    station_.Say(WaitingText(),
                 {{"event", "loop"}, {"trigger", TriggerName()}, {"state", "waiting"}});
  }

  void UnitEnded(const UnitDevice& unit, ResultCode result, const LoopCounts& counts,
                 std::int64_t elapsedMs) override {
    const auto text = [](const std::string& value) {
      return value.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(value);
    };
    station_.Say(
        UnitLine(unit, result, counts, elapsedMs),
        {{"event", "unit"},
         {"unit", unit.number},
         {"result", result},
         {"result_name", ResultName(result)},
         {"success", result > 0},
         {"unit_id", text(unit.unitId)},
         {"device",
          {{"node", text(unit.node)}, {"serial", text(unit.serial)}, {"port", text(unit.port)}}},
         {"passed", counts.passed},
         {"failed", counts.failed},
         {"yield_percent", counts.YieldPercent()},
         {"units_per_hour", counts.UnitsPerHour(elapsedMs)}});
  }

  void LoopEnded(const LoopEnd& end) override {
    if (!end.recordError.empty()) {
      station_.Note(end.recordError);
    }
    if (!end.problem.empty() && !end.refused) {
      station_.Note(end.problem);
    }
    if (!end.started) {
      return;
    }
    const LoopCounts& counts = end.counts;
    char figures[128];
    std::snprintf(figures, sizeof(figures), "yield %.1f%%, %.0f units/h", counts.YieldPercent(),
                  counts.UnitsPerHour(end.elapsedMs));
    station_.Say("loop ended (" + end.ending + "): " + std::to_string(counts.Units()) +
                     " units, passed " + std::to_string(counts.passed) + ", failed " +
                     std::to_string(counts.failed) + ", " + figures,
                 {{"event", "loop_end"},
                  {"reason", end.ending},
                  {"units", counts.Units()},
                  {"passed", counts.passed},
                  {"failed", counts.failed},
                  {"yield_percent", counts.YieldPercent()},
                  {"units_per_hour", counts.UnitsPerHour(end.elapsedMs)}});
  }

 private:
  static Key LoopKey(KeyTrigger::Key key) {
    switch (key) {
      case KeyTrigger::Key::kEnter:
        return Key::kPressed;
      case KeyTrigger::Key::kWoken:
        return Key::kWoken;
      case KeyTrigger::Key::kEnd:
        break;
    }
    return Key::kEnd;
  }

  const char* TriggerName() const {
    switch (options_.loop) {
      case LoopTrigger::kKey:
        return "key";
      case LoopTrigger::kScan:
        return "scan";
      default:
        return "arrival";
    }
  }

  const char* WaitingText() const {
    switch (options_.loop) {
      case LoopTrigger::kKey:
        return "press Enter when the next board is connected";
      case LoopTrigger::kScan:
        return "scan the next unit's label";
      default:
        return "plug in the next board";
    }
  }

  const RunOptions& options_;
  ConsoleStation& station_;
  KeyTrigger keys_;
};

}  // namespace

std::string UnitLine(const UnitDevice& device, std::int32_t result, const LoopCounts& counts,
                     std::int64_t elapsedMs) {
  std::string line = "unit " + std::to_string(device.number);
  // A scanned label names the unit; a touch device's id is its serial number, said below.
  if (!device.unitId.empty() && device.unitId != device.serial) {
    line += " " + JsonLine(nlohmann::ordered_json(device.unitId));
  }
  line += ": ";
  line += result > 0 ? std::string("PASS")
                     : "FAIL " + std::to_string(result) + " " + ResultName(result);
  std::vector<std::string> where;
  if (!device.serial.empty()) {
    where.push_back("serial " + device.serial);
  }
  if (!device.port.empty()) {
    where.push_back("port " + device.port);
  }
  if (!device.node.empty()) {
    where.push_back("node " + device.node);
  }
  if (!where.empty()) {
    line += " (";
    for (std::size_t i = 0; i < where.size(); ++i) {
      line += (i > 0 ? ", " : "") + where[i];
    }
    line += ")";
  }
  return line + " | " + CountsText(counts, elapsedMs);
}

int RunLoop(const RunOptions& options) {
  ConsoleStation station(options);
  int status = 0;
  if (!station.Prepare(status)) {
    return status;
  }
  ConsoleLoop view(options, station);
  LoopOptions loopOptions;
  loopOptions.trigger = options.loop;
  loopOptions.selector = options.device;
  loopOptions.units = options.units;
  loopOptions.idleMs = options.idleMs;
  loopOptions.bounceMs = options.settleMs;
  loopOptions.scenario = station.Scenario();
  loopOptions.metricsFile = options.metricsFile;
  ProductionLoop loop(loopOptions, station.Setup(), station.Record(), station.Run(), view);
  station.WatchSignals([&loop] { loop.Stop(); });
  status = loop.Run().exitStatus;
  station.LoopEnded();
  return status;
}

}  // namespace burnbox::cli
