#include "app/cli/run_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/exit_status.h"
#include "app/update_worker.h"
#include "base/posix_compat.h"

namespace burnbox::cli {

namespace {

double SecondsBetween(WallTime from, WallTime to) {
  return std::chrono::duration<double>(to - from).count();
}

// Seconds with millisecond resolution, for a record that people read too.
double Rounded(double seconds) {
  // The cast cuts toward zero, so the added half rounds to the nearest millisecond for durations
  // that are not negative: 1.2346 s becomes 1235.1, then 1235, then 1.235.
  return static_cast<double>(static_cast<std::int64_t>(seconds * 1000.0 + 0.5)) / 1000.0;
}

}  // namespace

// A message counts only when its kind and its wording both match. The literals must therefore
// follow the library's texts exactly: another wording falls through to kNone and goes uncounted,
// with no error.
RetryKind ClassifyRetry(std::string_view text, int kind) {
  if (kind == kMessageError && text.starts_with("Write Page ") &&
      text.find(" failed ") != std::string_view::npos) {
    return RetryKind::kBadPage;
  }
  if (kind == kMessageNotice && text == "WRITE_PAGE_ACK_TIMEOUT_AND_RETRY") {
    return RetryKind::kWritePageTimeout;
  }
  if (kind == kMessageInfo && text.starts_with("~~~~> Retry Run IAP")) {
    return RetryKind::kRunIap;
  }
  if (kind == kMessageInfo && text == "Retry 0x0b connection") {
    return RetryKind::kReconnect;
  }
  return RetryKind::kNone;
}

void RunRecord::Start(WallTime when, std::string settingsFile, std::string scenario,
                      std::int32_t totalPages) {
  start_ = when;
  // The end starts equal to the start, so a record written without Finish shows a duration of 0
  // instead of a span back to the clock's epoch.
  end_ = when;
  settingsFile_ = std::move(settingsFile);
  scenario_ = std::move(scenario);
  totalPages_ = totalPages;
}

void RunRecord::PhaseStarted(Phase phase, WallTime when, std::int32_t stepsSoFar) {
  // The empty end time marks the phase as still open; ToJson reports an entry left that way as
  // unfinished.
  phases_.push_back(PhaseEntry{phase, when, stepsSoFar, std::nullopt, 0, 0});
}

void RunRecord::PhaseEnded(Phase phase, ResultCode result, WallTime when, std::int32_t stepsSoFar) {
  // Only the newest entry can be closed, and only by its own phase; an end that matches no start
  // is ignored.
  if (phases_.empty() || phases_.back().phase != phase) {
    return;
  }
  PhaseEntry& entry = phases_.back();
  entry.ended = when;
  entry.result = result;
  // Steps count through the whole run, so a phase's share is a difference: started at 100 and
  // ended at 340, it has 240 pages.
  entry.pages = stepsSoFar - entry.stepsAtStart;
}

void RunRecord::Message(std::string_view text, int kind) {
  // Counted before the classification, so a page-write timeout, which arrives as a notice, raises
  // both this counter and its own.
  if (kind == kMessageNotice) {
    ++notices_;
  }
  switch (ClassifyRetry(text, kind)) {
    case RetryKind::kBadPage:
      ++badPages_;
      break;
    case RetryKind::kWritePageTimeout:
      ++writePageTimeouts_;
      break;
    case RetryKind::kRunIap:
      ++runIapRetries_;
      break;
    case RetryKind::kReconnect:
      ++reconnects_;
      break;
    case RetryKind::kNone:
      break;
  }
}

void RunRecord::Finish(WallTime when, ResultCode result, std::int32_t steps) {
  end_ = when;
  result_ = result;
  steps_ = steps;
}

void RunRecord::Notes(std::vector<std::string> notes) {
  notes_ = std::move(notes);
}

void RunRecord::FailureDetail(std::string lastError, std::optional<std::string> where,
                              std::optional<std::string> nextStep) {
  lastError_ = std::move(lastError);
  where_ = std::move(where);
  nextStep_ = std::move(nextStep);
}

void RunRecord::Refused(std::string reason, int exitStatus) {
  // A reason that is set, even an empty one, is what makes ToJson report the run as refused.
  refusal_ = std::move(reason);
  refusalStatus_ = exitStatus;
}

void RunRecord::Interrupted(bool atOnce) {
  interrupted_ = true;
  // Once true it stays true: a later call with false cannot take back that the unit is
  // half-programmed.
  interruptedAtOnce_ = interruptedAtOnce_ || atOnce;
}

nlohmann::ordered_json RunRecord::ToJson() const {
  nlohmann::ordered_json phases = nlohmann::ordered_json::array();
  for (const PhaseEntry& entry : phases_) {
    nlohmann::ordered_json phase;
    phase["phase"] = PhaseName(entry.phase);
    if (entry.ended) {
      phase["result"] = entry.result;
      phase["result_name"] = ResultName(entry.result);
      phase["pages"] = entry.pages;
    } else {
      // Stopped in its middle: no result, and the pages reported until then.
      phase["result"] = nullptr;
      phase["result_name"] = "UNFINISHED";
      phase["pages"] = steps_ - entry.stepsAtStart;
    }
    phase["duration_s"] = Rounded(SecondsBetween(entry.started, entry.ended.value_or(end_)));
    phases.push_back(std::move(phase));
  }
  nlohmann::ordered_json record;
  record["start"] = IsoTimestamp(start_);
  record["duration_s"] = Rounded(SecondsBetween(start_, end_));
  record["settings"] = settingsFile_;
  record["scenario"] =
      scenario_.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(scenario_);
  record["phases"] = std::move(phases);
  record["pages"] = {{"expected", totalPages_}, {"programmed", steps_}};
  record["retries"] = {{"bad_page", badPages_},
                       {"write_page_timeout", writePageTimeouts_},
                       {"run_iap", runIapRetries_},
                       {"reconnect", reconnects_},
                       {"notices", notices_}};
  record["notes"] = notes_;
  if (refusal_) {
    record["result"] = "setup";
    record["result_name"] = "SETUP";
    record["success"] = false;
    record["exit_status"] = refusalStatus_;
    record["reason"] = *refusal_;
    return record;
  }
  if (interrupted_) {
    record["result"] = "interrupted";
    record["result_name"] = ResultName(kResultInterrupted);
    record["success"] = false;
    record["exit_status"] = kExitInterrupted;
    record["half_programmed"] = interruptedAtOnce_;
  } else {
    record["result"] = result_;
    record["result_name"] = ResultName(result_);
    record["success"] = result_ > 0;
    record["exit_status"] = ExitStatusFor(result_);
  }
  if (!lastError_.empty()) {
    record["last_error"] = lastError_;
  }
  if (where_) {
    record["where"] = *where_;
  }
  if (nextStep_) {
    record["next_step"] = *nextStep_;
  }
  return record;
}

int OpenForAppend(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot open " + path + " for appending: " + std::strerror(errno);
  }
  return fd;
}

bool AppendLine(int fd, const std::string& line, std::string& error) {
  const std::string bytes = line + "\n";
  const ssize_t written = ::write(fd, bytes.data(), bytes.size());
  if (written < 0 || static_cast<std::size_t>(written) != bytes.size()) {
    error = std::string("cannot append the record: ") +
            (written < 0 ? std::strerror(errno) : "short write");
    return false;
  }
  return true;
}

std::string JsonLine(const nlohmann::ordered_json& value) {
  // The -1 selects the compact form without line breaks; line ends inside strings are escaped, so
  // the result stays one line.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace burnbox::cli
