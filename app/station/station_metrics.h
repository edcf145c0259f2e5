// The station's figures for a metrics collector (Prometheus's text format, as the node
// exporter's textfile collector and windows_exporter's read it): its units by result, how
// long they took, what it does now, when its last unit ended and when it last wrote them,
// and what it programs. The production loop keeps them and writes them whole into one file
// after every change and at least every kFiguresHeartbeatMs while it waits; a write that
// fails is told once and never stops the loop (the record is the station's truth).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/run/update_worker.h"
#include "app/station/station.h"

namespace burnbox {

// The longest time between two writes of a loop's figures while it waits, on the library's
// clock: a station whose heartbeat is older has stopped, not idled.
inline constexpr std::int64_t kFiguresHeartbeatMs = 30000;

// The upper bounds of the unit-duration histogram's buckets, in seconds (+Inf follows).
inline constexpr double kUnitDurationBuckets[] = {1, 2, 5, 10, 20, 30, 60, 120, 300, 600};

// What the loop does, as burnbox_state tells it.
enum class StationState { kWaiting, kProgramming, kResult, kStopped };

const char* StationStateName(StationState state);

// What burnbox_station_info tells.
struct StationInfo {
  // The loop's device selector (--device): when not empty, every series carries it as its
  // `device` label, so that the loops of one host (one service instance per device, their
  // files in one collector folder) never give the same series twice.
  std::string device;
  std::string station;
  std::string burnboxVersion;
  std::string flashlinkVersion;
  std::string firmwareSha256;  // empty: no firmware phase
  std::string bootCodeSha256;  // empty: no boot-code phase
};

// The info of a prepared station: its trace and its checked images; `device`: the loop's
// selector.
StationInfo InfoOf(const Station& station, std::string device);

// A label's value as the text format writes it between its quotes: backslash, double quote
// and line feed escaped.
std::string EscapeLabelValue(const std::string& value);

// The result label of a unit: "pass" for a passed unit, else the failing result's name.
std::string ResultLabel(ResultCode result);

class StationFigures {
 public:
  explicit StationFigures(StationInfo info) : info_(std::move(info)) {}

  void SetState(StationState state) { state_ = state; }
  // What the station programs now, once it was checked again.
  void SetInfo(StationInfo info) { info_ = std::move(info); }
  StationState State() const { return state_; }
  // A unit ended with `result` after `seconds`, at `endSeconds` (the wall clock's Unix time).
  void CountUnit(ResultCode result, double seconds, double endSeconds);
  // The figures in the text format, written at `nowSeconds` (the heartbeat).
  std::string Text(double nowSeconds) const;

 private:
  // The labels every series begins with: `device="...",` or nothing.
  std::string Labels() const;

  StationInfo info_;
  StationState state_ = StationState::kWaiting;
  std::map<std::string, std::int64_t> units_;  // by result label
  std::vector<std::int64_t> buckets_ = std::vector<std::int64_t>(std::size(kUnitDurationBuckets));
  std::int64_t count_ = 0;
  double sum_ = 0;
  double lastEnd_ = 0;  // 0: no unit yet
};

// The name the figures are written under before they replace `file`: beside it, and not
// ending in ".prom", so that a collector never reads half a file.
std::filesystem::path TemporaryFiguresPath(const std::filesystem::path& file);

// Writes `text` into `file` whole or not at all: into the temporary file, readable by all
// (the collector runs as another user, whatever the umask), then renamed over `file`; on
// Windows retried for a short while when the collector holds the file. False with `error`.
[[nodiscard]] bool WriteFiguresFile(const std::filesystem::path& file, const std::string& text,
                                    std::string& error);

// A loop's figures and their file: written on each change and at least every
// kFiguresHeartbeatMs (on the library's clock) while the loop waits. `note` tells a write
// that failed (once, until one succeeds again) and the first that succeeds after it.
class FiguresWriter {
 public:
  using Note = std::function<void(const std::string&)>;
  // `file` empty: no figures are kept and every call does nothing.
  FiguresWriter(std::filesystem::path file, StationInfo info, Note note);

  bool On() const { return !file_.empty(); }
  const std::filesystem::path& File() const { return file_; }
  // Sets the state and writes the figures at `nowMs` (the library's clock).
  void Write(StationState state, std::int64_t nowMs);
  // Counts a unit and writes the figures (state: kResult).
  void UnitEnded(ResultCode result, double seconds, std::int64_t nowMs);
  // What the station programs now, said from the next write on.
  void SetInfo(StationInfo info) { figures_.SetInfo(std::move(info)); }
  // Writes the figures again when the last write is kFiguresHeartbeatMs old.
  void Beat(std::int64_t nowMs);
  // How long the loop may wait before the next heartbeat, at most `limit`.
  std::int64_t WaitLimit(std::int64_t limit, std::int64_t nowMs) const;
  const StationFigures& Figures() const { return figures_; }

 private:
  std::filesystem::path file_;
  StationFigures figures_;
  Note note_;
  std::int64_t lastWriteMs_ = 0;
  bool failing_ = false;
  std::string lastError_;
};

// The wall clock's Unix time in seconds.
double WallSeconds();

}  // namespace burnbox
