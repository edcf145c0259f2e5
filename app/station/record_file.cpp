/*
 * Keeps a production record by path alone, with no descriptor held between runs. Open proves the
 * path writable and remembers which file sits there; Append takes the neighbouring lock, opens the
 * path again, compares the file it got with the remembered one, and hands the line to AppendLine.
 * A changed file does not fail the append, it only leaves a note for the caller. RecordSharesAFile
 * keeps no state and serves as a check of the record path against other files.
 */
#include "app/station/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "base/file_calls.h"
#include "base/posix_compat.h"

namespace burnbox {

AppendLock::AppendLock(const std::string& filePath) {
  const std::string path = filePath + ".lock";
  fd_ = flashlink::OpenPath(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd_ < 0) {
    return;
  }
  // `waited` adds up the sleeps only: with 10 ms steps and a 5000 ms limit, a lock that stays
  // taken is tried 501 times, at 0, 10, ... 5000.
  for (int waited = 0;; waited += kRetryMs) {
    if (TryLock()) {
      held_ = true;
      return;
    }
    if (waited >= kAppendLockWaitMs) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
  }
}

// The lock file stays on disk: if it were deleted, two stations could each lock a different file
// of that name.
AppendLock::~AppendLock() {
  if (fd_ < 0) {
    return;
  }
  if (held_) {
#ifdef _WIN32
    // Offset 0 and length 1 must match the range that TryLock locked.
    OVERLAPPED at{};
    ::UnlockFileEx(reinterpret_cast<HANDLE>(::_get_osfhandle(fd_)), 0, 1, 0, &at);
#else
    ::flock(fd_, LOCK_UN);
#endif
  }
  ::close(fd_);
}

bool AppendLock::TryLock() {
#ifdef _WIN32
  OVERLAPPED at{};
  return ::LockFileEx(reinterpret_cast<HANDLE>(::_get_osfhandle(fd_)),
                      LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
#else
  return ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
#endif
}

RecordFile::~RecordFile() {
  Close();
}

std::optional<RecordFile::Identity> RecordFile::IdentityOf(int fd) {
#ifdef _WIN32
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), &info) == 0) {
    return std::nullopt;
  }
  // The two index halves join into one number: high 1 and low 2 give 4294967298.
  return Identity{
      info.dwVolumeSerialNumber,
      (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
#else
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    return std::nullopt;
  }
  return Identity{static_cast<unsigned long long>(status.st_dev),
                  static_cast<unsigned long long>(status.st_ino)};
#endif
}

bool RecordFile::Open(const std::string& path, std::string& error) {
  // Closing first means a failed Open leaves no record, and Append then returns true without
  // writing.
  Close();
  const int fd = OpenForAppend(path, error, "record file");
  if (fd < 0) {
    return false;
  }
  identity_ = IdentityOf(fd);
  ::close(fd);
  path_ = path;
  return true;
}

bool RecordFile::Append(const RunRecord& record, std::string& error) {
  note_.clear();
  if (path_.empty()) {
    return true;
  }
  const AppendLock lock(path_);
  // A file made anew may get the number of the one removed: its absence is the sign.
  std::error_code absent;
  // Must come before OpenForAppend, which creates the file. A lookup that fails does not count as
  // absence.
  const bool missing = !std::filesystem::exists(flashlink::PathFromUtf8(path_), absent) && !absent;
  const int fd = OpenForAppend(path_, error, "record file");
  if (fd < 0) {
    return false;
  }
  const std::optional<Identity> identity = IdentityOf(fd);
  if (missing || (identity && identity_ && *identity != *identity_)) {
    note_ = "the record " + path_ +
            " was made anew: the file that was there was removed or renamed (rotated)";
  }
  // Stored even if the append then fails, so the next one does not report the same change again.
  identity_ = identity;
  const bool appended = AppendLine(fd, JsonLine(record.ToJson()), error);
  ::close(fd);
  if (!appended) {
    error += " (" + path_ + ")";
  }
  return appended;
}

void RecordFile::Close() {
  path_.clear();
  identity_.reset();
}

std::optional<std::string> RecordSharesAFile(
    const std::string& record, const std::vector<std::pair<std::string, std::string>>& others) {
  for (const auto& [what, path] : others) {
    if (path.empty()) {
      continue;
    }
    std::error_code error;
    // Compares the files themselves, so a link or another spelling of the path is caught too.
    if (std::filesystem::equivalent(flashlink::PathFromUtf8(record), flashlink::PathFromUtf8(path),
                                    error) &&
        !error) {
      return "the record file " + record + " is the same file as " + what + " " + path +
             ": its lines would be written into it";
    }
  }
  return std::nullopt;
}

}  // namespace burnbox
