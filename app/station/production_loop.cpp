#include "app/station/production_loop.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "Flashlink.h"
#include "app/run/exit_status.h"
#include "app/settings/device_choice.h"
#include "base/annotated_mutex.h"
#include "base/utf8.h"

namespace burnbox {

namespace {

// A wait for the next arrival is cut into rounds of this length at most, so that the idle
// limit and the bounce time are looked at.
constexpr int kWaitRoundMs = 60000;

constexpr char kStoppedEnding[] = "stopped by the operator";
constexpr char kInputEnding[] = "the console's input ended";
// Why a loop ended whose settings or files changed into ones the check refuses.
constexpr char kSetupChangedEnding[] = "the settings or a file changed and were refused";
constexpr char kUnavailableEnding[] = "device arrivals cannot be watched";
constexpr char kRecordEnding[] = "a unit's record could not be written";
constexpr char kSelectorEnding[] = "the device selector names no device";

// While a key or scan loop waits for the operator, wakes its wait every heartbeat (real time:
// the wait is the operator's input's), so that the figures are written while it waits.
class HeartbeatWaker {
 public:
  HeartbeatWaker(bool on, std::function<void()> wake) {
    if (on) {
      thread_ = std::thread([this, wake = std::move(wake)] { Run(wake); });
    }
  }
  ~HeartbeatWaker() {
    if (thread_.joinable()) {
      {
        const flashlink::MutexLock lock(mutex_);
        done_ = true;
      }
      woken_.notify_all();
      thread_.join();
    }
  }
  HeartbeatWaker(const HeartbeatWaker&) = delete;
  HeartbeatWaker& operator=(const HeartbeatWaker&) = delete;

  // True once after each heartbeat that woke the wait.
  bool Due() {
    const flashlink::MutexLock lock(mutex_);
    return std::exchange(due_, false);
  }

 private:
  void Run(const std::function<void()>& wake) {
    flashlink::MutexLock lock(mutex_);
    while (!done_) {
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(kFiguresHeartbeatMs);
      while (!done_ && std::chrono::steady_clock::now() < deadline) {
        static_cast<void>(lock.WaitUntil(woken_, deadline));
      }
      if (!done_) {
        due_ = true;
        lock.Unlock();  // the wake takes the view's own locks
        wake();
        lock.Lock();
      }
    }
  }

  flashlink::Mutex mutex_;
  std::condition_variable woken_;
  bool done_ FL_GUARDED_BY(mutex_) = false;
  bool due_ FL_GUARDED_BY(mutex_) = false;
  std::thread thread_;
};

}  // namespace

ProductionLoop::ProductionLoop(LoopOptions options, Station& station, RecordFile& record,
                               RunState& run, LoopView& view)
    : options_(std::move(options)), station_(station), record_(record), run_(run), view_(view) {}

void ProductionLoop::Stop() {
  stop_.store(true);
  static_cast<void>(FlashlinkWatchWake());
  view_.WakeKeyWait();
}

std::optional<std::string> ProductionLoop::EndAsked() const {
  if (StopRequested()) {
    return kStoppedEnding;
  }
  if (options_.units > 0 && counts_.Units() >= options_.units) {
    return std::to_string(options_.units) + " units, as asked";
  }
  return std::nullopt;
}

std::int64_t ProductionLoop::Elapsed() const {
  return watch_->Now() - startMs_;
}

LoopEnd ProductionLoop::Ended(std::string ending) {
  LoopEnd end;
  end.ending = std::move(ending);
  return end;
}

LoopEnd ProductionLoop::Run() {
  const bool byKey =
      options_.trigger == LoopTrigger::kKey || options_.trigger == LoopTrigger::kScan;
  if (options_.trigger == LoopTrigger::kScan) {
    if (!record_.IsOpen()) {
      LoopEnd refused;
      refused.ending = "a scanning loop has no record";
      refused.exitStatus = kExitUsage;
      refused.problem = kScanNeedsRecord;
      refused.started = false;
      view_.LoopEnded(refused);
      return refused;
    }
    passedLabels_ = PassedLabels(PassedLabelsBeside(record_.Path()));
  }
  if (!options_.selector.empty()) {
    // A selector that can never name a device would wait for a board forever.
    if (const std::optional<std::string> problem = SelectorProblem(options_.selector)) {
      LoopEnd refused;
      refused.ending = kSelectorEnding;
      refused.exitStatus = kExitUsage;
      refused.problem = *problem;
      refused.started = false;
      view_.LoopEnded(refused);
      return refused;
    }
  }
  watch_ = std::make_unique<UnitWatch>(options_.selector, BounceTimeMs(options_.bounceMs),
                                       UnitProducts(station_.IapParam()));
  LoopEnd end;
  if (!watch_->Start()) {
    // A key loop does without the watch, which only names its device.
    if (!watch_->Listed() || !byKey) {
      end.ending = kUnavailableEnding;
      end.exitStatus = kExitWatchUnavailable;
      end.problem = !watch_->Listed() ? watch_->Problem()
                                      : "device arrivals cannot be watched: " + watch_->Problem() +
                                            " (--loop=key waits for Enter instead)";
      end.started = false;
      view_.LoopEnded(end);
      watch_.reset();
      return end;
    }
    watching_ = false;
  }
  startMs_ = watch_->Now();
  idleSince_ = startMs_;
  // The option wins over the station file's MetricsFile=.
  const std::string figuresFile =
      !options_.metricsFile.empty() ? options_.metricsFile : station_.StationSettings().metricsFile;
  figures_ = std::make_unique<FiguresWriter>(
      flashlink::PathFromUtf8(figuresFile), InfoOf(station_, options_.selector),
      [this](const std::string& note) { view_.FiguresNote(note); });
  figures_->Write(StationState::kWaiting, watch_->Now());
  view_.LoopStarted();
  view_.WaitForUnit(counts_, 0);
  const std::optional<std::string> ending = byKey ? KeyLoop() : ArrivalLoop();
  end = ending ? Ended(*ending) : end_;
  end.counts = counts_;
  end.elapsedMs = Elapsed();
  view_.LoopEnded(end);
  figures_->Write(StationState::kStopped, watch_->Now());
  watch_.reset();
  return end;
}

bool ProductionLoop::Next(int timeoutMs) {
  if (watch_->Next(timeoutMs)) {
    return true;
  }
  end_.ending = kUnavailableEnding;
  end_.exitStatus = kExitWatchUnavailable;
  end_.problem = "device arrivals cannot be watched: " + watch_->Problem();
  return false;
}

std::optional<std::string> ProductionLoop::ArrivalLoop() {
  for (;;) {
    if (std::optional<std::string> asked = EndAsked()) {
      return asked;
    }
    if (watch_->ForgetGoneUnits()) {
      idleSince_ = watch_->Now();
      figures_->Write(StationState::kWaiting, watch_->Now());
      view_.WaitForUnit(counts_, Elapsed());  // the last unit has gone
    }
    // A station that waits still says it is there.
    figures_->Beat(watch_->Now());
    // The next unit once the last one has gone: the first selected unit that came.
    if (const std::optional<UnitDevice> unit = watch_->NextUnit()) {
      watch_->Take(*unit);
      if (!RunOne(*unit)) {
        return std::nullopt;
      }
      // A stop asked for during the unit is seen before the next wait: the unit's end took
      // the watch's wake-up in.
      idleSince_ = watch_->Now();
      continue;
    }
    std::int64_t timeout = figures_->WaitLimit(watch_->WaitLimit(kWaitRoundMs), watch_->Now());
    if (options_.idleMs >= 0) {
      const std::int64_t idleLeft = idleSince_ + options_.idleMs - watch_->Now();
      if (idleLeft <= 0) {
        return "no unit for " + std::to_string(options_.idleMs) + " ms";
      }
      timeout = std::min(timeout, idleLeft);
    }
    if (!Next(static_cast<int>(timeout))) {
      return std::nullopt;
    }
  }
}

bool ProductionLoop::LabelRefusal(const std::string& label, std::optional<std::string>& refusal) {
  const StationFile& file = station_.StationSettings();
  refusal = UnitLabelProblem(label, file);
  if (refusal) {
    return true;
  }
  bool passed = false;
  std::string error;
  if (!passedLabels_.Contains(label, passed, error)) {
    end_ = LoopEnd();
    end_.ending = kRecordEnding;
    end_.exitStatus = kExitCannotCreate;
    end_.problem = error;
    return false;
  }
  if (passed && !file.allowReprogram) {
    refusal = "the unit " + label +
              " has passed at this station before (AllowReprogram=1 in the station file lets it "
              "be programmed again)";
  }
  return true;
}

std::optional<std::string> ProductionLoop::KeyLoop() {
  const bool byScan = options_.trigger == LoopTrigger::kScan;
  HeartbeatWaker heartbeat(figures_->On(), [this] { view_.WakeKeyWait(); });
  for (;;) {
    if (std::optional<std::string> asked = EndAsked()) {
      return asked;
    }
    std::string label;
    const LoopView::Key key = byScan ? view_.WaitForScan(label) : view_.WaitForKey();
    if (key == LoopView::Key::kEnd) {
      return kInputEnding;
    }
    if (key == LoopView::Key::kWoken) {
      if (heartbeat.Due()) {
        figures_->Write(figures_->Figures().State(), watch_->Now());
      }
      continue;
    }
    if (byScan) {
      std::optional<std::string> refusal;
      if (!LabelRefusal(label, refusal)) {
        return std::nullopt;
      }
      if (refusal) {
        view_.ScanRefused(label, *refusal);
        continue;
      }
    }
    // What came and went while the operator changed the board.
    while (watching_) {
      if (!Next(0)) {
        return std::nullopt;
      }
      const std::int32_t kind = watch_->LastKind();
      if (kind == kFlashlinkWatchTimedOut || kind == kFlashlinkWatchWoken) {
        break;
      }
    }
    UnitDevice unit = watch_->SelectedUnit().value_or(UnitDevice{});
    if (byScan) {
      unit.unitId = label;
    }
    if (!RunOne(unit)) {
      return std::nullopt;
    }
    // Input typed while the unit ran never starts the next one.
    view_.DropTypeAhead();
  }
}

bool ProductionLoop::RunOne(UnitDevice device) {
  if (station_.FilesChanged()) {
    // Checked again before the unit; a refusal stops the loop before any device is touched.
    view_.CheckingAgain();
    station_.CheckAgain();
    if (!station_.Passed()) {
      view_.SetupRefused(station_);
      // The record says why the line stopped.
      end_.ending = kSetupChangedEnding;
      end_.exitStatus = station_.Check().exitStatus;
      end_.problem = station_.Check().reason;
      end_.refused = true;
      static_cast<void>(RecordRefusal(station_, options_.scenario, record_, end_.recordError));
      return false;
    }
    station_.AddSettingsNote("checked again before unit " + std::to_string(counts_.Units() + 1) +
                             ": the settings or a file they name changed");
    // The figures name what the station programs from now on.
    figures_->SetInfo(InfoOf(station_, options_.selector));
  }
  device.number = counts_.Units() + 1;
  // The USB touch device is the unit itself: its serial number names it. A bridge board's is
  // the fixture's.
  const CIIapParam& param = station_.IapParam();
  if (device.unitId.empty() && param.interfaceType == 1 && !param.viaBridge) {
    device.unitId = device.serial;
  }
  figures_->Write(StationState::kProgramming, watch_->Now());
  const std::int64_t unitStartMs = watch_->Now();
  const auto unitStart = std::chrono::steady_clock::now();
  const UnitOutcome outcome = RunUnit(station_, run_, &device, view_, record_, options_.scenario,
                                      watching_ ? watch_.get() : nullptr);
  (outcome.result > 0 ? counts_.passed : counts_.failed) += 1;
  if (!outcome.recordNote.empty()) {
    view_.RecordNote(outcome.recordNote);
  }
  // What came and went during the run, and the clock at its end.
  const bool told = !watching_ || Next(0);
  // The unit's time on the library's clock; a loop without the watch has only the steady one.
  const double unitSeconds =
      watching_
          ? static_cast<double>(watch_->Now() - unitStartMs) / 1000.0
          : std::chrono::duration<double>(std::chrono::steady_clock::now() - unitStart).count();
  figures_->UnitEnded(outcome.result, unitSeconds, watch_->Now());
  view_.UnitEnded(device, outcome.result, counts_, Elapsed());
  if (!outcome.recorded) {
    // A station whose record cannot be written stops before its next unit: its units would
    // pass unrecorded.
    end_ = LoopEnd();
    end_.ending = kRecordEnding;
    end_.exitStatus = kExitCannotCreate;
    end_.problem = outcome.recordError;
    return false;
  }
  if (outcome.result > 0 && passedLabels_.IsKept() && options_.trigger == LoopTrigger::kScan) {
    // A label that passed is kept, so that it is not programmed again by mistake; a list that
    // cannot keep it stops the loop as the record does.
    std::string error;
    if (!passedLabels_.Add(device.unitId, error)) {
      end_ = LoopEnd();
      end_.ending = kRecordEnding;
      end_.exitStatus = kExitCannotCreate;
      end_.problem = error;
      return false;
    }
  }
  return told;
}

}  // namespace burnbox
