/*
 * Keeps a production loop's counts and state and publishes them as one Prometheus text page that
 * is swapped in whole over the previous one. The loop talks to FiguresWriter, which updates its
 * StationFigures, has it render the full page and passes the text to WriteFiguresFile. Two clocks
 * are in play: the caller's milliseconds pace the heartbeat, while WallSeconds supplies the times
 * printed in the page. A failed write reaches the loop only through its note, and the counts stay
 * in memory for the next page.
 */
#include "app/station/station_metrics.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <thread>
#include <utility>

#include "base/utf8.h"

namespace burnbox {

namespace {

// Text prints one burnbox_state series per entry, so a new state must be added here and in
// StationStateName, or no series would read 1 while it is current.
constexpr StationState kStates[] = {StationState::kWaiting, StationState::kProgramming,
                                    StationState::kResult, StationState::kStopped};

// A number as the text format takes it: integers without a fraction, others with up to
// 15 significant digits (a time stamp keeps its milliseconds).
std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

// Counts stay out of the double overload, which would switch to exponent form past 15 digits.
std::string Number(std::int64_t value) {
  return std::to_string(value);
}

}  // namespace

const char* StationStateName(StationState state) {
  switch (state) {
    case StationState::kWaiting:
      return "waiting";
    case StationState::kProgramming:
      return "programming";
    case StationState::kResult:
      return "result";
    case StationState::kStopped:
      return "stopped";
  }
  return "stopped";
}

// Call it after the station is sealed, since Seal is what sets the library version in the trace.
// The result is a copy: after CheckAgain it must be built anew and handed to SetInfo.
StationInfo InfoOf(const Station& station, std::string device) {
  const UnitTrace trace = station.Trace("");
  StationInfo info;
  info.device = std::move(device);
  info.station = trace.station;
  info.burnboxVersion = trace.burnboxVersion;
  info.flashlinkVersion = trace.flashlinkVersion;
  for (const RecordedImage& image : station.Images()) {
    if (image.phase == Phase::kFirmware) {
      info.firmwareSha256 = image.sha256;
    } else if (image.phase == Phase::kBootCode) {
      info.bootCodeSha256 = image.sha256;
    }
  }
  return info;
}

// One pass over the input, so an added backslash is never escaped again: a"b becomes a\"b.
std::string EscapeLabelValue(const std::string& value) {
  std::string escaped;
  escaped.reserve(value.size());
  for (const char c : value) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '"') {
      escaped += "\\\"";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string ResultLabel(ResultCode result) {
  // Every positive result falls into the one "pass" series; zero counts as a failure and goes by
  // its name.
  return result > 0 ? "pass" : ResultName(result);
}

void StationFigures::CountUnit(ResultCode result, double seconds, double endSeconds) {
  units_[ResultLabel(result)] += 1;
  // Buckets are cumulative: 7 seconds adds one to the 10 bucket and each larger one, and exactly 5
  // still counts in the 5 bucket. A unit of 700 seconds enters none of them and shows only in
  // count_.
  for (std::size_t i = 0; i < std::size(kUnitDurationBuckets); ++i) {
    if (seconds <= kUnitDurationBuckets[i]) {
      buckets_[i] += 1;
    }
  }
  count_ += 1;
  sum_ += seconds;
  lastEnd_ = endSeconds;
}

std::string StationFigures::Labels() const {
  // The trailing comma lets a series append its own label directly, as in
  // device="A",result="pass".
  return info_.device.empty() ? "" : "device=\"" + EscapeLabelValue(info_.device) + "\",";
}

std::string StationFigures::Text(double nowSeconds) const {
  const std::string labels = Labels();
  // The labels alone, for a series that has no others.
  const std::string only = labels.empty() ? "" : "{" + labels.substr(0, labels.size() - 1) + "}";
  std::string text;
  text +=
      "# HELP burnbox_units_total Units programmed by this station since its loop started, by "
      "result.\n"
      "# TYPE burnbox_units_total counter\n";
  // A station that passed none yet still says so: a yield's rate needs the series.
  std::map<std::string, std::int64_t> units = units_;
  // Works on the copy and leaves an existing count alone, so rendering never changes the figures.
  units.try_emplace("pass", 0);
  for (const auto& [result, count] : units) {
    text += "burnbox_units_total{" + labels + "result=\"" + EscapeLabelValue(result) + "\"} " +
            Number(count) + "\n";
  }
  text +=
      "# HELP burnbox_unit_duration_seconds How long a unit's run took.\n"
      "# TYPE burnbox_unit_duration_seconds histogram\n";
  for (std::size_t i = 0; i < std::size(kUnitDurationBuckets); ++i) {
    text += "burnbox_unit_duration_seconds_bucket{" + labels + "le=\"" +
            Number(kUnitDurationBuckets[i]) + "\"} " + Number(buckets_[i]) + "\n";
  }
  // The format wants the +Inf bucket equal to the histogram's count, so both print count_.
  text +=
      "burnbox_unit_duration_seconds_bucket{" + labels + "le=\"+Inf\"} " + Number(count_) + "\n";
  text += "burnbox_unit_duration_seconds_sum" + only + " " + Number(sum_) + "\n";
  text += "burnbox_unit_duration_seconds_count" + only + " " + Number(count_) + "\n";
  text +=
      "# HELP burnbox_state What the station does now: 1 for its state, 0 for the others.\n"
      "# TYPE burnbox_state gauge\n";
  for (const StationState state : kStates) {
    text += "burnbox_state{" + labels + "state=\"" + StationStateName(state) + "\"} " +
            (state == state_ ? "1" : "0") + "\n";
  }
  text +=
      "# HELP burnbox_last_unit_end_timestamp_seconds When the last unit ended (Unix time; 0: "
      "none yet).\n"
      "# TYPE burnbox_last_unit_end_timestamp_seconds gauge\n"
      "burnbox_last_unit_end_timestamp_seconds" +
      only + " " + Number(lastEnd_) + "\n";
  text +=
      "# HELP burnbox_heartbeat_timestamp_seconds When the station last wrote its figures (Unix "
      "time).\n"
      "# TYPE burnbox_heartbeat_timestamp_seconds gauge\n"
      "burnbox_heartbeat_timestamp_seconds" +
      only + " " + Number(nowSeconds) + "\n";
  // The facts are in the labels and the value is always 1; new firmware therefore starts a new
  // series.
  text +=
      "# HELP burnbox_station_info The station and what it programs.\n"
      "# TYPE burnbox_station_info gauge\n"
      "burnbox_station_info{" +
      labels + "station=\"" + EscapeLabelValue(info_.station) + "\",burnbox_version=\"" +
      EscapeLabelValue(info_.burnboxVersion) + "\",flashlink_version=\"" +
      EscapeLabelValue(info_.flashlinkVersion) + "\",firmware_sha256=\"" +
      EscapeLabelValue(info_.firmwareSha256) + "\",boot_code_sha256=\"" +
      EscapeLabelValue(info_.bootCodeSha256) + "\"} 1\n";
  return text;
}

std::filesystem::path TemporaryFiguresPath(const std::filesystem::path& file) {
  std::filesystem::path temporary = file;
  // Appends to the whole name, so a.prom becomes a.prom.writing in the same folder, which keeps
  // the rename within one file system.
  temporary += ".writing";
  return temporary;
}

bool WriteFiguresFile(const std::filesystem::path& file, const std::string& text,
                      std::string& error) {
  const std::filesystem::path temporary = TemporaryFiguresPath(file);
  const std::string name = flashlink::Utf8FromPath(file);
  {
    // Binary mode keeps bare line feeds on Windows, and the enclosing block closes the stream
    // before the file is moved.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
      error = "the figures cannot be written to " + flashlink::Utf8FromPath(temporary);
      return false;
    }
    out << text;
    // Flushing first brings a buffered failure, such as a full disk, into the stream state tested
    // next.
    out.flush();
    if (!out) {
      out.close();
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      error = "the figures cannot be written to " + flashlink::Utf8FromPath(temporary);
      return false;
    }
  }
#ifdef _WIN32
  // The collector may hold the file open for a moment while it reads it.
  for (int tries = 0;; ++tries) {
    if (::MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) {
      return true;
    }
    // Read before any other system call can overwrite it.
    const DWORD code = ::GetLastError();
    // Gives up after 21 attempts with 20 pauses of 25 ms, so the caller can be held for about half
    // a second; any other error fails at once.
    if (tries >= 20 || (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION)) {
      ::DeleteFileW(temporary.c_str());
      error =
          "the figures cannot replace " + name + " (Windows error " + std::to_string(code) + ")";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
#else
  std::error_code code;
  // The collector is another user: the figures are everyone's to read, whatever the umask.
  std::filesystem::permissions(
      temporary,
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
          std::filesystem::perms::group_read | std::filesystem::perms::others_read,
      code);
  // A file whose permissions could not be set never replaces the old one; either failure ends in
  // the cleanup below.
  if (!code) {
    std::filesystem::rename(temporary, file, code);
  }
  if (code) {
    // A separate code keeps the removal from overwriting the reason reported.
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    error = "the figures cannot replace " + name + ": " + code.message();
    return false;
  }
  return true;
#endif
}

FiguresWriter::FiguresWriter(std::filesystem::path file, StationInfo info, Note note)
    : file_(std::move(file)), figures_(std::move(info)), note_(std::move(note)) {}

void FiguresWriter::Write(StationState state, std::int64_t nowMs) {
  if (!On()) {
    return;
  }
  figures_.SetState(state);
  // Set before the outcome is known, so a failed write waits for the next change or heartbeat
  // instead of being retried at once.
  lastWriteMs_ = nowMs;
  std::string error;
  if (WriteFiguresFile(file_, figures_.Text(WallSeconds()), error)) {
    if (failing_ && note_) {
      note_("the figures are written to " + flashlink::Utf8FromPath(file_) + " again");
    }
    failing_ = false;
    lastError_.clear();
    return;
  }
  // Speaks on the first failure and whenever the error text changes; identical repeats stay
  // silent.
  if ((!failing_ || error != lastError_) && note_) {
    note_(error + "; the loop goes on without them");
  }
  failing_ = true;
  lastError_ = error;
}

void FiguresWriter::UnitEnded(ResultCode result, double seconds, std::int64_t nowMs) {
  if (!On()) {
    return;
  }
  // Counted before writing, so the page already includes this unit.
  figures_.CountUnit(result, seconds, WallSeconds());
  Write(StationState::kResult, nowMs);
}

void FiguresWriter::Beat(std::int64_t nowMs) {
  // With the last write at 10000, a call at 39999 does nothing and one at 40000 writes, keeping
  // the current state.
  if (On() && nowMs - lastWriteMs_ >= kFiguresHeartbeatMs) {
    Write(figures_.State(), nowMs);
  }
}

std::int64_t FiguresWriter::WaitLimit(std::int64_t limit, std::int64_t nowMs) const {
  if (!On()) {
    return limit;
  }
  // With the last write at 10000 and now 35000, 5000 ms remain: a limit of 60000 gives 5000, a
  // limit of 1000 stays 1000. An overdue heartbeat gives 0, never a negative wait.
  return std::max<std::int64_t>(0, std::min(limit, lastWriteMs_ + kFiguresHeartbeatMs - nowMs));
}

double WallSeconds() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) /
         1000.0;
}

}  // namespace burnbox
