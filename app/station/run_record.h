// The production record, which the console and the windows' loop write: one JSON line per
// run, appended to a file that a production line keeps: when the run started, how long it
// took, the images of its programming phases (the station's file, its size, its whole pages
// and its SHA-256), its phases with their results and pages, the unit's number and device in
// a production loop, the pages expected and programmed, the retries the library reported,
// the notes on the settings and files, and the result: the result code, or "setup" for a run
// that the check before it refused (with the reason), or "interrupted" for one that the
// operator stopped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Flashlink.h"
#include "app/check/preflight.h"
#include "app/run/message_text.h"
#include "app/run/run_state.h"
#include "app/run/update_view.h"

namespace burnbox {

// What a library message says about a retry.
enum class RetryKind {
  kNone,
  kBadPage,           // a page's feedback judged it bad: it is sent again (five at most)
  kWritePageTimeout,  // a page write got no answer in time: it is sent again
  kRunIap,            // the chip was busy at Run-IAP: asked again
  kReconnect,         // no device under the settings' product ID: tried under 0x0b
};

RetryKind ClassifyRetry(std::string_view text, int kind);

// An image that the check before the run read for a programming phase, as the record names
// it: the station's file (never the private copy that the library opens), its size in bytes,
// its whole pages (what is programmed) and the SHA-256 of the bytes checked and programmed.
struct RecordedImage {
  Phase phase;
  std::string path;
  std::uint64_t size = 0;
  std::int32_t pages = 0;
  std::string sha256;
};

std::vector<RecordedImage> RecordedImages(const std::vector<CheckedFile>& files);

// [{"phase":"firmware","path":"IAP/fw.bin","size":264,"pages":2,"sha256":"9f86..."}, ...],
// in phase order; an empty array for none.
nlohmann::ordered_json ImagesJson(const std::vector<RecordedImage>& images);

// Who programmed the unit, where and with what: the unit's id, the station's name and its
// operator, the program's and the library's versions, and the SHA-256 of the settings bytes
// the check read. Empty texts are not known.
struct UnitTrace {
  std::string unitId;
  std::string station;
  std::string operatorName;
  std::string burnboxVersion;
  std::string flashlinkVersion;
  std::string settingsSha256;
  // A signed release: the fingerprint of the key that verified it and its manifest's SHA-256.
  std::string releaseKey;
  std::string manifestSha256;
};

// {"unit_id":..., "station":..., "operator":..., "burnbox_version":..., "flashlink_version":...,
// "settings_sha256":..., "release":{"key":..., "manifest_sha256":...}} added to `json`; null for
// what is not known ("release" for a station without release keys).
void AddTraceJson(nlohmann::ordered_json& json, const UnitTrace& trace);

class RunRecord {
 public:
  void Start(WallTime when, std::string settingsFile, std::string scenario,
             std::int32_t totalPages);
  void PhaseStarted(Phase phase, WallTime when, std::int32_t stepsSoFar);
  void PhaseEnded(Phase phase, ResultCode result, WallTime when, std::int32_t stepsSoFar);
  void Message(std::string_view text, int kind);
  // The images the check passed for the run's programming phases; for a refused run those
  // it had passed (none when it refused a file).
  void Images(std::vector<RecordedImage> images);
  void Finish(WallTime when, ResultCode result, std::int32_t steps);
  // What the settings and the files gave to note (numbers misread, waits bounded, bytes
  // after the last page).
  void Notes(std::vector<std::string> notes);
  // The library's last error message, where in the chips' pages the run stopped, and the
  // operator's next step after a failure.
  void FailureDetail(std::string lastError, std::optional<std::string> where,
                     std::optional<std::string> nextStep);
  // The chips whose last page went unconfirmed during the run.
  void UnconfirmedLastPages(std::vector<UnconfirmedLastPage> pages);
  // The run never started: the check before it refused it with `exitStatus`.
  void Refused(std::string reason, int exitStatus);
  // A unit of a production loop (--loop): its number, counted from 1, and where
  // the device sits (its node, serial number and USB port; an empty text is not known).
  void Unit(std::int32_t number, std::string node, std::string serial, std::string port);
  // Who, where and with what (every line has it).
  void Trace(UnitTrace trace);
  const UnitTrace& TraceOf() const { return trace_; }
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
  std::int32_t unit_ = 0;  // 0: a single run
  std::string unitNode_;
  std::string unitSerial_;
  std::string unitPort_;
  UnitTrace trace_;
  std::int32_t totalPages_ = 0;
  std::vector<RecordedImage> images_;
  std::int32_t steps_ = 0;
  ResultCode result_ = 0;
  std::vector<PhaseEntry> phases_;
  int badPages_ = 0;
  int writePageTimeouts_ = 0;
  int runIapRetries_ = 0;
  int reconnects_ = 0;
  int notices_ = 0;
  std::vector<std::string> notes_;
  std::vector<UnconfirmedLastPage> unconfirmedLastPages_;
  std::string lastError_;
  std::optional<std::string> where_;
  std::optional<std::string> nextStep_;
  std::optional<std::string> refusal_;
  int refusalStatus_ = 0;
  bool interrupted_ = false;
  bool interruptedAtOnce_ = false;
};

// Opens the record or the log at `path` for appending, created when missing. Only a regular
// file is taken, and nothing blocks: a named pipe, a device node, a directory or a socket
// is refused by a look at the path before it is opened, and by a look at what was opened
// (opened without waiting for a pipe's reader and without becoming the controlling
// terminal), in case the path changed in between. -1 with `error` set ("cannot open the
// <what> <path>: it is a named pipe (FIFO), not a regular file") on failure.
int OpenForAppend(const std::string& path, std::string& error, const std::string& what = "file");

// How long AppendLine waits for another program's append to the same file.
inline constexpr int kAppendLockWaitMs = 5000;

// Writes `line` and a line end at the end of the file with one write, so that lines of two
// stations sharing the file do not mix, under an exclusive lock (flock) on the file that
// every station's append takes: a file that does not end in a line end (a line cut short
// by an older program) gets one first, so that `line` starts a line of its own; an append
// that fails part-way (a full disk, the file size limit) is cut off again (truncated to
// the length before it), so that no partial line stays. A lock that another program holds
// longer than kAppendLockWaitMs (or a file that cannot be locked) does not stop the append,
// but a partial line is then left, since cutting it could cut another station's line. False
// with `error` set on failure.
bool AppendLine(int fd, const std::string& line, std::string& error);

// [{"phase":"firmware","chip":"slave 2","answer":"EC 00"}, ...]: the chips whose last page
// went unconfirmed, for the record and the result event; an empty array for none.
nlohmann::ordered_json UnconfirmedLastPagesJson(const std::vector<UnconfirmedLastPage>& pages);

// A JSON value as one line; text that is not UTF-8 is replaced, never thrown on.
std::string JsonLine(const nlohmann::ordered_json& value);

}  // namespace burnbox
