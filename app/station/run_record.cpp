/*
 * Collects what happens in one run and turns it into a single JSON line at the end of a shared
 * file. RunRecord's setters only store or count; ToJson decides how a refusal, an interruption or
 * a result code is told, and reads the end time and step count that Finish stored. JsonLine makes
 * the text, OpenForAppend yields a descriptor for a regular file, and AppendLine writes to it
 * under a lock. The caller owns that descriptor and closes it.
 */
#include "app/station/run_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#ifndef _WIN32
#include <sys/file.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "app/run/exit_status.h"
#include "app/run/update_worker.h"
#include "app/settings/regular_file.h"
#include "base/file_calls.h"
#include "base/posix_compat.h"

namespace burnbox {

namespace {

double SecondsBetween(WallTime from, WallTime to) {
  return std::chrono::duration<double>(to - from).count();
}

// Seconds with millisecond resolution, for a record that people read too.
double Rounded(double seconds) {
  // Adding 0.5 before the cut to an integer rounds to the nearest millisecond: 1.2346 becomes
  // 1235.1, then 1235, then 1.235.
  return static_cast<double>(static_cast<std::int64_t>(seconds * 1000.0 + 0.5)) / 1000.0;
}

}  // namespace

// Kind and text must both fit: "Write Page 12 failed again" is a bad page as an error message, but
// kNone as a notice. The texts are the library's own wording, so a change of wording there would
// silently stop the count.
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

std::vector<RecordedImage> RecordedImages(const std::vector<CheckedFile>& files) {
  std::vector<RecordedImage> images;
  images.reserve(files.size());
  for (const CheckedFile& file : files) {
    images.push_back(RecordedImage{file.phase, file.path, file.size, file.pages, file.sha256});
  }
  return images;
}

// An ordered_json keeps keys in the order they are assigned, so the order of these lines is the
// order in the record.
nlohmann::ordered_json ImagesJson(const std::vector<RecordedImage>& images) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const RecordedImage& image : images) {
    nlohmann::ordered_json entry;
    entry["phase"] = PhaseName(image.phase);
    entry["path"] = image.path;
    entry["size"] = image.size;
    entry["pages"] = image.pages;
    entry["sha256"] = image.sha256;
    list.push_back(std::move(entry));
  }
  return list;
}

void RunRecord::Start(WallTime when, std::string settingsFile, std::string scenario,
                      std::int32_t totalPages) {
  start_ = when;
  // A run that never reaches Finish, such as a refused one, thus has a duration of 0 rather than
  // one reckoned from the clock's epoch.
  end_ = when;
  settingsFile_ = std::move(settingsFile);
  scenario_ = std::move(scenario);
  totalPages_ = totalPages;
}

void RunRecord::PhaseStarted(Phase phase, WallTime when, std::int32_t stepsSoFar) {
  // The empty end time marks the phase as unfinished until PhaseEnded fills it; ToJson relies on
  // that.
  phases_.push_back(PhaseEntry{phase, when, stepsSoFar, std::nullopt, 0, 0});
}

void RunRecord::PhaseEnded(Phase phase, ResultCode result, WallTime when, std::int32_t stepsSoFar) {
  // An end that does not match the latest start is dropped, so it cannot overwrite another phase's
  // result.
  if (phases_.empty() || phases_.back().phase != phase) {
    return;
  }
  PhaseEntry& entry = phases_.back();
  entry.ended = when;
  entry.result = result;
  // A phase that starts at step 40 and ends at step 52 has 12 pages.
  entry.pages = stepsSoFar - entry.stepsAtStart;
}

void RunRecord::Message(std::string_view text, int kind) {
  // Counted apart from the retry kinds: a WRITE_PAGE_ACK_TIMEOUT_AND_RETRY notice raises both
  // `notices_` and `writePageTimeouts_`.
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

void RunRecord::Images(std::vector<RecordedImage> images) {
  images_ = std::move(images);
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

void RunRecord::UnconfirmedLastPages(std::vector<UnconfirmedLastPage> pages) {
  unconfirmedLastPages_ = std::move(pages);
}

// Once a reason is set, ToJson reports the refusal whatever result or interruption is stored as
// well.
void RunRecord::Refused(std::string reason, int exitStatus) {
  refusal_ = std::move(reason);
  refusalStatus_ = exitStatus;
}

void RunRecord::Interrupted(bool atOnce) {
  interrupted_ = true;
  // Once true it stays true: the `false` that RecordView::EndUpdate passes at the end does not
  // undo an earlier stop in the middle of a phase.
  interruptedAtOnce_ = interruptedAtOnce_ || atOnce;
}

void RunRecord::Unit(std::int32_t number, std::string node, std::string serial, std::string port) {
  unit_ = number;
  unitNode_ = std::move(node);
  unitSerial_ = std::move(serial);
  unitPort_ = std::move(port);
}

void RunRecord::Trace(UnitTrace trace) {
  trace_ = std::move(trace);
}

void AddTraceJson(nlohmann::ordered_json& json, const UnitTrace& trace) {
  const auto text = [](const std::string& value) {
    return value.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(value);
  };
  json["unit_id"] = text(trace.unitId);
  json["station"] = text(trace.station);
  json["operator"] = text(trace.operatorName);
  json["burnbox_version"] = text(trace.burnboxVersion);
  json["flashlink_version"] = text(trace.flashlinkVersion);
  json["settings_sha256"] = text(trace.settingsSha256);
  // The key alone decides: without it "release" is null, even if a manifest hash is set.
  json["release"] = trace.releaseKey.empty()
                        ? nlohmann::ordered_json(nullptr)
                        : nlohmann::ordered_json{{"key", trace.releaseKey},
                                                 {"manifest_sha256", trace.manifestSha256}};
}

// Finish should come first, since unfinished phases and the run's duration are reckoned from
// `steps_` and `end_`. Nothing is changed here, so it can be called again.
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
      // With a start at step 40 and a run that finished at step 60, an unfinished phase gets 20
      // pages.
      phase["pages"] = steps_ - entry.stepsAtStart;
    }
    // An unfinished phase is taken to last until the end of the run.
    phase["duration_s"] = Rounded(SecondsBetween(entry.started, entry.ended.value_or(end_)));
    phases.push_back(std::move(phase));
  }
  nlohmann::ordered_json record;
  record["start"] = IsoTimestamp(start_);
  record["duration_s"] = Rounded(SecondsBetween(start_, end_));
  record["settings"] = settingsFile_;
  record["scenario"] =
      scenario_.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(scenario_);
  // A single run leaves out "unit" and "device" altogether, while an unknown text inside "device"
  // is null.
  if (unit_ > 0) {
    const auto text = [](const std::string& value) {
      return value.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(value);
    };
    record["unit"] = unit_;
    record["device"] = {
        {"node", text(unitNode_)}, {"serial", text(unitSerial_)}, {"port", text(unitPort_)}};
  }
  AddTraceJson(record, trace_);
  record["images"] = ImagesJson(images_);
  record["phases"] = std::move(phases);
  record["pages"] = {{"expected", totalPages_}, {"programmed", steps_}};
  record["retries"] = {{"bad_page", badPages_},
                       {"write_page_timeout", writePageTimeouts_},
                       {"run_iap", runIapRetries_},
                       {"reconnect", reconnects_},
                       {"notices", notices_}};
  record["notes"] = notes_;
  record["unconfirmed_last_page"] = UnconfirmedLastPagesJson(unconfirmedLastPages_);
  // A refusal outranks everything below and returns early, so such a line has no "last_error",
  // "where" or "next_step".
  if (refusal_) {
    record["result"] = "setup";
    record["result_name"] = "SETUP";
    record["success"] = false;
    record["exit_status"] = refusalStatus_;
    record["reason"] = *refusal_;
    return record;
  }
  // An interruption outranks the stored result code, which then does not appear in the line; the
  // failure texts further down still do.
  if (interrupted_) {
    record["result"] = "interrupted";
    record["result_name"] = ResultName(kResultInterrupted);
    record["success"] = false;
    record["exit_status"] = kExitInterrupted;
    record["half_programmed"] = interruptedAtOnce_;
  } else {
    // A busy device is no fault of the unit's: the line tries it again once the other
    // program has let go.
    record["result"] = result_ == kResultDeviceBusy ? nlohmann::ordered_json("busy")
                                                    : nlohmann::ordered_json(result_);
    record["result_name"] = ResultName(result_);
    // Zero is no success, and it is also the value that `result_` has before Finish.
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

int OpenForAppend(const std::string& path, std::string& error, const std::string& what) {
  const auto refuse = [&](const std::string& why) {
    error = "cannot open the " + what + " " + path + ": " + why;
    return -1;
  };
  const auto notRegular = [&](const flashlink::FileStatus& status) {
    return refuse("it is " + FileKindText(static_cast<unsigned>(status.st_mode)) +
                  ", not a regular file");
  };
  // A named pipe would block the open until a reader comes, and opening a device node can
  // set it off: neither is opened.
  flashlink::FileStatus status{};
  if (flashlink::StatusOfPath(path.c_str(), status) == 0) {
    if (!S_ISREG(status.st_mode)) {
      return notRegular(status);
    }
  } else if (errno != ENOENT) {
    return refuse(std::strerror(errno));
  }
  // Read too, where the file allows it, to see whether it ends in a line end.
  const int flags = O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  int fd = flashlink::OpenPath(path.c_str(), O_RDWR | flags, 0644);
  // Only a denied permission is tried again for writing alone. The last byte cannot be read then,
  // and EndsInLineEnd takes the file to end properly.
  if (fd < 0 && errno == EACCES) {
    fd = flashlink::OpenPath(path.c_str(), O_WRONLY | flags, 0644);
  }
  if (fd < 0) {
    // Saved at once, since the folder lookup below may change errno.
    const int problem = errno;
    // A folder that is not there is said in the same words on every platform.
    const std::filesystem::path folder = flashlink::PathFromUtf8(path).parent_path();
    std::error_code ignored;
    // ENOTDIR arises when a part of the path is a file. A bare file name has no parent folder and
    // falls through to the system's own message.
    if ((problem == ENOENT || problem == ENOTDIR) && !folder.empty() &&
        !std::filesystem::is_directory(folder, ignored)) {
      return refuse("its folder " + flashlink::Utf8FromPath(folder) + " does not exist");
    }
    return refuse(std::strerror(problem));
  }
  if (flashlink::StatusOfDescriptor(fd, status) != 0) {
    const int problem = errno;
    ::close(fd);
    return refuse(std::strerror(problem));
  }
  // The descriptor is closed on each refusal, so a caller that gets -1 has nothing to release.
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    return notRegular(status);
  }
  return fd;
}

namespace {

// The exclusive lock of one append, held while it lasts.
class AppendLock {
 public:
  explicit AppendLock(int fd) : fd_(fd) {
#ifndef _WIN32
    for (int waited = 0;; waited += kRetryMs) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        held_ = true;
        return;
      }
      // Only a lock held elsewhere or a signal is worth another try. Any other error, as from a
      // file system without flock, gives up at once with `held_` false, and the append goes on
      // without the lock.
      if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= kAppendLockWaitMs) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
    }
#endif
  }
  // Releases the lock but leaves the descriptor open, as it belongs to the caller.
  ~AppendLock() {
#ifndef _WIN32
    if (held_) {
      ::flock(fd_, LOCK_UN);
    }
#endif
  }
  AppendLock(const AppendLock&) = delete;
  AppendLock& operator=(const AppendLock&) = delete;

  bool held() const {
    return held_;
  }

 private:
  static constexpr int kRetryMs = 10;
  int fd_;
  bool held_ = false;
};

// Whether the file's last byte (of `length`) is a line end; true for an empty file and for
// one that cannot be read (opened for writing only).
bool EndsInLineEnd(int fd, off_t length) {
  if (length <= 0) {
    return true;
  }
  char last = '\n';
#ifdef _WIN32
  if (::_lseeki64(fd, length - 1, SEEK_SET) < 0 || ::_read(fd, &last, 1) != 1) {
    return true;
  }
#else
  // Exactly one byte must come back; an error or an end of file counts as a proper ending, so no
  // stray empty line is added on a guess.
  if (::pread(fd, &last, 1, length - 1) != 1) {
    return true;
  }
#endif
  return last == '\n';
}

}  // namespace

bool AppendLine(int fd, const std::string& line, std::string& error) {
  // Taken before the length is read: otherwise another station could append in between, and
  // cutting back to the old length would remove its line.
  const AppendLock lock(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    error = std::string("cannot append the record: ") + std::strerror(errno);
    return false;
  }
  const off_t length = status.st_size;
  // If the file ends in a cut line such as {"start":"20, the bytes to write are a line end, the
  // new line and its own line end, which keeps the damage to the old line.
  std::string bytes = EndsInLineEnd(fd, length) ? "" : "\n";
  bytes += line;
  bytes += '\n';
  // One write in the normal case; a short one (a full disk, the size limit) is followed by
  // the rest, whose error says why.
  std::size_t done = 0;
  int problem = 0;
  // `done` counts the bytes written so far, so after a short write the loop goes on from there. A
  // signal before anything was written just repeats the call.
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      // A write that returns 0 sets no errno, so a full disk is reported in its place.
      problem = written < 0 ? errno : ENOSPC;
      break;
    }
  }
  if (done == bytes.size()) {
    return true;
  }
  error = std::string("cannot append the record: ") + std::strerror(problem);
  // The file is as it was, so there is nothing to cut off.
  if (done == 0) {
    return false;
  }
  // What was written of the line goes again; only under the lock, since without it
  // another station's line may follow.
#ifdef _WIN32
  const bool cut = false;
#else
  // If the file had 500 bytes and 120 of 300 were written, it goes back to 500; a line end put in
  // front is removed with the rest. Where the part stays, the next append that can read the file
  // starts on a new line.
  const bool cut = lock.held() && ::ftruncate(fd, length) == 0;
#endif
  error += cut ? " (the part written was removed)"
               : " (" + std::to_string(done) + " bytes of it remain, without a line end)";
  return false;
}

nlohmann::ordered_json UnconfirmedLastPagesJson(const std::vector<UnconfirmedLastPage>& pages) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const UnconfirmedLastPage& page : pages) {
    list.push_back(
        {{"phase", PhaseName(page.phase)}, {"chip", page.chip}, {"answer", page.answer}});
  }
  return list;
}

std::string JsonLine(const nlohmann::ordered_json& value) {
  // An indent of -1 gives the compact form, and line breaks inside texts are escaped, so the
  // result is one line. It has no line end of its own: AppendLine adds it.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace burnbox
