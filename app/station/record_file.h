// The production record as a station keeps it: a file known by its path, which every run's
// line is appended to (AppendLine's rules: one write, a partial line cut off again). Each
// append opens the path anew, under a lock on a lock file beside it (`<record>.lock`, which
// every station's append takes), so a record that was removed or rotated (logrotate's
// rename and a new file) is made anew at its path, and the next line goes there, never to the
// renamed or deleted file.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/station/run_record.h"

namespace burnbox {

// The exclusive lock of one append to the file at a path: a lock on `<path>.lock`, taken before
// the file is opened, so that it holds whatever happens to the file itself. Another station that
// holds it longer than kAppendLockWaitMs does not stop the append (AppendLine still takes its
// own lock on the file).
class AppendLock {
 public:
  explicit AppendLock(const std::string& filePath);
  ~AppendLock();
  AppendLock(const AppendLock&) = delete;
  AppendLock& operator=(const AppendLock&) = delete;

 private:
  static constexpr int kRetryMs = 10;
  bool TryLock();

  int fd_ = -1;
  bool held_ = false;
};

class RecordFile {
 public:
  RecordFile() = default;
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Takes the record at `path`: opens it for appending once (OpenForAppend, which creates it
  // when missing) to see that it can be written; false with `error` set.
  [[nodiscard]] bool Open(const std::string& path, std::string& error);
  bool IsOpen() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }

  // Appends the run's line at the record's path. True when it is in the file, or when no
  // record is kept; false with `error` set ("... (<path>)").
  [[nodiscard]] bool Append(const RunRecord& record, std::string& error);
  // What the latest append found to say beside its line (the record made anew); empty for
  // nothing.
  const std::string& Note() const { return note_; }

  void Close();

 private:
  // The record's identity when it was last written (the device and inode; on Windows the
  // volume and the file index): a different one is a record made anew.
  struct Identity {
    unsigned long long device = 0;
    unsigned long long file = 0;
    bool operator==(const Identity&) const = default;
  };
  static std::optional<Identity> IdentityOf(int fd);

  std::string path_;
  std::optional<Identity> identity_;
  std::string note_;
};

// The record `record` is the same file as one of `others` (a description and a path each,
// "the settings file"): why it may not be written ("the record file X is the same file as
// the settings file Y"); none when it is none of them. Files that are not there are none.
std::optional<std::string> RecordSharesAFile(
    const std::string& record, const std::vector<std::pair<std::string, std::string>>& others);

}  // namespace burnbox
