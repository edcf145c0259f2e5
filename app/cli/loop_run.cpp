#include "app/cli/loop_run.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#else
#include <io.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Flashlink.h"
#include "app/exit_status.h"
#include "app/update_worker.h"

namespace burnbox::cli {

namespace {

// A wait for the next arrival is cut into rounds of this length at most, so that the idle
// limit and the settle time are looked at.
constexpr int kWaitRoundMs = 60000;

// Enter on the console, for --loop=key; a wake-up (the first Ctrl+C) ends the wait early.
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

  // The next line of the console's input: its end (or a read error) ends the loop.
  Key WaitForEnter() {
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
        char byte = 0;
        static_cast<void>(::read(wake_[0], &byte, 1));
        return Key::kWoken;
      }
      if (ready[0].revents == 0) {
        continue;
      }
      char byte = 0;
      const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
      if (got < 0 && errno == EINTR) {
        continue;
      }
#else
      char byte = 0;
      const int got = ::_read(0, &byte, 1);
#endif
      if (got <= 0) {
        return Key::kEnd;
      }
      if (byte == '\n') {
        return Key::kEnter;
      }
    }
  }

 private:
#ifndef _WIN32
  int wake_[2] = {-1, -1};
#endif
};

// Why a loop ended whose settings or files changed into ones the check refuses.
constexpr char kSetupChangedEnding[] = "the settings or a file changed and were refused";

class Loop {
 public:
  Loop(const RunOptions& options, ConsoleStation& station) : options_(options), station_(station) {}

  int Run() {
    int status = 0;
    if (!station_.Prepare(status)) {
      return status;
    }
    station_.WatchSignals([this] {
      static_cast<void>(FlashlinkWatchWake());
      keys_.Wake();
    });
    settleMs_ = SettleTimeMs(options_.settleMs, station_.ViaBridge());
    watch_ = std::make_unique<UnitWatch>(options_.device, settleMs_);
    if (!watch_->Start()) {
      if (!watch_->Listed()) {
        station_.Note(watch_->Problem());
        return kExitWatchUnavailable;
      }
      // A key loop does without the watch, which only names its device.
      if (options_.loop != LoopTrigger::kKey) {
        station_.Note("device arrivals cannot be watched: " + watch_->Problem() +
                      " (--loop=key waits for Enter instead)");
        return kExitWatchUnavailable;
      }
      watching_ = false;
    }
    now_ = watch_->Now();
    startMs_ = now_;
    idleSince_ = now_;
    const std::string& selector = options_.device;
    station_.Say(
        std::string("production loop: ") +
            (options_.loop == LoopTrigger::kKey ? "press Enter when the next board is connected"
                                                : "plug in the next board") +
            (selector.empty() ? "" : " (device " + selector + ")") + "; Ctrl+C ends the loop",
        {{"event", "loop"},
         {"trigger", options_.loop == LoopTrigger::kKey ? "key" : "arrival"},
         {"device",
          selector.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(selector)}});
    const std::string ending = options_.loop == LoopTrigger::kKey ? KeyLoop() : ArrivalLoop();
    if (!unavailable_.empty()) {
      station_.Note("device arrivals cannot be watched: " + unavailable_);
      Summary("device arrivals cannot be watched");
      return kExitWatchUnavailable;
    }
    Summary(ending);
    if (ending == kSetupChangedEnding) {
      return setupStatus_;
    }
    return recordFailed_ ? kExitCannotCreate : 0;
  }

 private:
  bool UnitsDone() const { return options_.units > 0 && counts_.Units() >= options_.units; }

  // The watch's next event, up to `timeoutMs`; false when it tells nothing on this system.
  bool Next(int timeoutMs) {
    const bool told = watch_->Next(timeoutMs);
    now_ = watch_->Now();
    if (!told) {
      unavailable_ = watch_->Problem();
    }
    return told;
  }

  std::string ArrivalLoop() {
    for (;;) {
      if (station_.StopRequested()) {
        return "stopped by the operator";
      }
      if (UnitsDone()) {
        return std::to_string(options_.units) + " units, as asked";
      }
      if (watch_->ForgetGoneUnits()) {
        idleSince_ = now_;
      }
      // The next unit once the last one has gone: the first selected unit that came.
      if (const std::optional<UnitDevice> unit = watch_->NextUnit()) {
        watch_->Take(*unit);
        if (!RunOne(*unit)) {
          return kSetupChangedEnding;
        }
        if (!Next(0)) {
          return "";
        }
        idleSince_ = now_;
        Show();
        continue;
      }
      std::int64_t timeout = watch_->WaitLimit(kWaitRoundMs);
      if (options_.idleMs >= 0) {
        const std::int64_t idleLeft = idleSince_ + options_.idleMs - now_;
        if (idleLeft <= 0) {
          return "no unit for " + std::to_string(options_.idleMs) + " ms";
        }
        timeout = std::min(timeout, idleLeft);
      }
      if (!Next(static_cast<int>(timeout))) {
        return "";
      }
    }
  }

  std::string KeyLoop() {
    for (;;) {
      if (station_.StopRequested()) {
        return "stopped by the operator";
      }
      if (UnitsDone()) {
        return std::to_string(options_.units) + " units, as asked";
      }
      const KeyTrigger::Key key = keys_.WaitForEnter();
      if (key == KeyTrigger::Key::kEnd) {
        return "the console's input ended";
      }
      if (key == KeyTrigger::Key::kWoken) {
        continue;
      }
      // What came and went while the operator changed the board.
      while (watching_) {
        if (!Next(0)) {
          return "";
        }
        const std::int32_t kind = watch_->LastKind();
        if (kind == kFlashlinkWatchTimedOut || kind == kFlashlinkWatchWoken) {
          break;
        }
      }
      if (!RunOne(watch_->SelectedUnit().value_or(UnitDevice{}))) {
        return kSetupChangedEnding;
      }
      if (watching_ && !Next(0)) {
        return "";
      }
      Show();
    }
  }

  // One unit's run; false when the settings or a file they name changed and the check now
  // refuses them (the unit is not run; setupStatus_ says why the loop ends).
  bool RunOne(UnitDevice device) {
    if (!station_.CheckAgainIfChanged(setupStatus_)) {
      return false;
    }
    device.number = counts_.Units() + 1;
    const UnitOutcome outcome = station_.RunUnit(&device);
    recordFailed_ = recordFailed_ || !outcome.recorded;
    (outcome.result > 0 ? counts_.passed : counts_.failed) += 1;
    last_ = device;
    lastResult_ = outcome.result;
    return true;
  }

  void Show() {
    const std::int64_t elapsed = now_ - startMs_;
    const auto text = [](const std::string& value) {
      return value.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(value);
    };
    station_.Say(
        UnitLine(last_, lastResult_, counts_, elapsed),
        {{"event", "unit"},
         {"unit", last_.number},
         {"result", lastResult_},
         {"result_name", ResultName(lastResult_)},
         {"success", lastResult_ > 0},
         {"device",
          {{"node", text(last_.node)}, {"serial", text(last_.serial)}, {"port", text(last_.port)}}},
         {"passed", counts_.passed},
         {"failed", counts_.failed},
         {"yield_percent", counts_.YieldPercent()},
         {"units_per_hour", counts_.UnitsPerHour(elapsed)}});
  }

  void Summary(const std::string& ending) {
    const std::int64_t elapsed = now_ - startMs_;
    char figures[128];
    std::snprintf(figures, sizeof(figures), "yield %.1f%%, %.0f units/h", counts_.YieldPercent(),
                  counts_.UnitsPerHour(elapsed));
    station_.Say("loop ended (" + ending + "): " + std::to_string(counts_.Units()) +
                     " units, passed " + std::to_string(counts_.passed) + ", failed " +
                     std::to_string(counts_.failed) + ", " + figures,
                 {{"event", "loop_end"},
                  {"reason", ending},
                  {"units", counts_.Units()},
                  {"passed", counts_.passed},
                  {"failed", counts_.failed},
                  {"yield_percent", counts_.YieldPercent()},
                  {"units_per_hour", counts_.UnitsPerHour(elapsed)}});
  }

  const RunOptions& options_;
  ConsoleStation& station_;
  KeyTrigger keys_;
  std::unique_ptr<UnitWatch> watch_;
  LoopCounts counts_;
  UnitDevice last_;
  std::int32_t lastResult_ = 0;
  std::int64_t now_ = 0;
  std::int64_t startMs_ = 0;
  std::int64_t idleSince_ = 0;
  std::int64_t settleMs_ = 0;
  std::string unavailable_;
  bool watching_ = true;
  bool recordFailed_ = false;
  int setupStatus_ = 0;  // the exit status of a check that refused changed settings or files
};

}  // namespace

std::string UnitLine(const UnitDevice& device, std::int32_t result, const LoopCounts& counts,
                     std::int64_t elapsedMs) {
  std::string line = "unit " + std::to_string(device.number) + ": ";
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
  Loop loop(options, station);
  return loop.Run();
}

}  // namespace burnbox::cli
