// The production record: one JSON line per run, appended to a file that a production line
// keeps: when the run started, how long it took, its phases with their results and pages,
// the pages expected and programmed, the retries the library reported, the notes on the
// settings and files, and the result: the result code, or "setup" for a run that the
// check before it refused (with the reason), or "interrupted" for one that the operator
// stopped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Flashlink.h"
#include "app/cli/message_text.h"
#include "app/update_view.h"

namespace burnbox::cli {

// What a library message says about a retry.
enum class RetryKind {
  kNone,
  kBadPage,           // a page's feedback judged it bad: it is sent again (five at most)
  kWritePageTimeout,  // a page write got no answer in time: it is sent again
  kRunIap,            // the chip was busy at Run-IAP: asked again
  kReconnect,         // no device under the settings' product ID: tried under 0x0b
};

RetryKind ClassifyRetry(std::string_view text, int kind);

class RunRecord {
 public:
  void Start(WallTime when, std::string settingsFile, std::string scenario,
             std::int32_t totalPages);
  void PhaseStarted(Phase phase, WallTime when, std::int32_t stepsSoFar);
  void PhaseEnded(Phase phase, ResultCode result, WallTime when, std::int32_t stepsSoFar);
  void Message(std::string_view text, int kind);
  void Finish(WallTime when, ResultCode result, std::int32_t steps);
  // What the settings and the files gave to note (numbers misread, waits bounded, bytes
  // after the last page).
  void Notes(std::vector<std::string> notes);
  // The library's last error message, where in the chips' pages the run stopped, and the
  // operator's next step after a failure.
  void FailureDetail(std::string lastError, std::optional<std::string> where,
                     std::optional<std::string> nextStep);
  // The run never started: the check before it refused it with `exitStatus`.
  void Refused(std::string reason, int exitStatus);
  // The operator stopped the run; `atOnce`: in the middle of a phase, the unit is
  // half-programmed.
  void Interrupted(bool atOnce);

  nlohmann::ordered_json ToJson() const;

 private:
  struct PhaseEntry {
    Phase phase;
    WallTime started;
    std::int32_t stepsAtStart = 0;
    std::optional<WallTime> ended;
    ResultCode result = 0;
    std::int32_t pages = 0;
  };

  WallTime start_{};
  WallTime end_{};
  std::string settingsFile_;
  std::string scenario_;
  std::int32_t totalPages_ = 0;
  std::int32_t steps_ = 0;
  ResultCode result_ = 0;
  std::vector<PhaseEntry> phases_;
  int badPages_ = 0;
  int writePageTimeouts_ = 0;
  int runIapRetries_ = 0;
  int reconnects_ = 0;
  int notices_ = 0;
  std::vector<std::string> notes_;
  std::string lastError_;
  std::optional<std::string> where_;
  std::optional<std::string> nextStep_;
  std::optional<std::string> refusal_;
  int refusalStatus_ = 0;
  bool interrupted_ = false;
  bool interruptedAtOnce_ = false;
};

// Opens `path` for appending (created when missing); -1 with `error` set on failure.
int OpenForAppend(const std::string& path, std::string& error);
// Writes `line` and a line end with one write, so that lines of two stations sharing the
// file do not mix. False with `error` set on failure.
bool AppendLine(int fd, const std::string& line, std::string& error);

// A JSON value as one line; text that is not UTF-8 is replaced, never thrown on.
std::string JsonLine(const nlohmann::ordered_json& value);

}  // namespace burnbox::cli
