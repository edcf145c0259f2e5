/*
 * Makes a private copy of an image that can be opened by path and ties its life to an object. Of
 * builds the copy and sets path_ only once all bytes are in it, so a path that is not empty means
 * a complete copy. Release undoes whatever Of made and leaves the object empty; the destructor and
 * the move assignment both go through it. Ownership moves with the members, so one object at a
 * time cleans up.
 */
#include "app/check/image_snapshot.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "base/utf8.h"

namespace burnbox {

namespace {

#ifndef _WIN32
// Repeats until nothing is left, since write may take fewer bytes than offered. A signal's
// interruption is retried; on another failure errno stays as write left it, for the caller's
// message.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Whether `path` opens the very file that `fd` holds (a /proc that is not mounted, or one of
// another process's, would name something else).
bool NamesSameFile(const std::string& path, int fd) {
  // Device and inode together identify a file, so both must agree.
  struct stat byPath {};
  struct stat byFd {};
  return ::stat(path.c_str(), &byPath) == 0 && ::fstat(fd, &byFd) == 0 &&
         byPath.st_dev == byFd.st_dev && byPath.st_ino == byFd.st_ino;
}

std::string SystemError(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}
#endif

}  // namespace

ImageSnapshot::~ImageSnapshot() {
  Release();
}

// The members start with their empty defaults, so the Release in the assignment finds nothing to
// free.
ImageSnapshot::ImageSnapshot(ImageSnapshot&& other) noexcept {
  *this = std::move(other);
}

ImageSnapshot& ImageSnapshot::operator=(ImageSnapshot&& other) noexcept {
  // Without this test, moving an object onto itself would delete its own copy.
  if (this != &other) {
    Release();
    // The source is left empty, so its destructor neither closes nor deletes what this object now
    // owns.
    path_ = std::exchange(other.path_, std::string());
#ifdef _WIN32
    handle_ = std::exchange(other.handle_, nullptr);
#else
    fd_ = std::exchange(other.fd_, -1);
    folder_ = std::exchange(other.folder_, std::string());
#endif
  }
  return *this;
}

#ifdef _WIN32

ImageSnapshot ImageSnapshot::Of(std::string_view bytes, std::string_view /*name*/,
                                std::string& error) {
  ImageSnapshot snapshot;
  // Named by the system's wide calls: the temporary folder is in the user's profile, whose
  // name the ANSI code page may not hold.
  wchar_t folder[MAX_PATH + 1] = {};
  wchar_t file[MAX_PATH + 1] = {};
  if (::GetTempPathW(MAX_PATH + 1, folder) == 0 ||
      ::GetTempFileNameW(folder, L"bbx", 0, file) == 0) {
    error = "no temporary file for the image (error " + std::to_string(::GetLastError()) + ")";
    return snapshot;
  }
  // Deleted by the system when this handle closes; no one else may write it meanwhile. The
  // library opens it with delete sharing, as a file marked so must be opened.
  const std::string name = flashlink::Utf8FromUtf16(file);
  // GetTempFileNameW, given 0 as its number, has already created the empty file; hence
  // CREATE_ALWAYS, where CREATE_NEW would fail.
  HANDLE handle = ::CreateFileW(file, GENERIC_READ | GENERIC_WRITE | DELETE,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = "the temporary file " + name + " for the image cannot be made (error " +
            std::to_string(::GetLastError()) + ")";
    ::DeleteFileW(file);
    return snapshot;
  }
  while (!bytes.empty()) {
    DWORD written = 0;
    // At most 1 MiB a call; the loop then moves on by what was really written.
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0) {
      error = "the image cannot be written to " + name + " (error " +
              std::to_string(::GetLastError()) + ")";
      ::CloseHandle(handle);
      return snapshot;
    }
    bytes.remove_prefix(written);
  }
  // The handle stays open as long as the snapshot lives, because closing it deletes the file.
  snapshot.handle_ = handle;
  snapshot.path_ = name;
  return snapshot;
}

void ImageSnapshot::Release() {
  if (handle_ != nullptr) {
    ::CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
  }
  path_.clear();
}

#else

ImageSnapshot ImageSnapshot::Of(std::string_view bytes, std::string_view name, std::string& error) {
  ImageSnapshot snapshot;
  // In the fallback below this is also a file name, so it must hold no slash.
  const std::string label(name);
  const int memory = ::memfd_create(label.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (memory >= 0) {
    const std::string path = "/proc/self/fd/" + std::to_string(memory);
    // The order matters: F_SEAL_WRITE would stop the writing itself, so the seals come after the
    // bytes. F_SEAL_SEAL then fixes the set of seals. If a step fails, the memory file is dropped
    // and the folder is tried, with no error reported yet.
    if (WriteAll(memory, bytes) &&
        ::fcntl(memory, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) ==
            0 &&
        NamesSameFile(path, memory)) {
      snapshot.fd_ = memory;
      snapshot.path_ = path;
      return snapshot;
    }
    ::close(memory);
  }

  // A read-only file in a folder that only this user can enter.
  const char* tmp = std::getenv("TMPDIR");
  // Only an absolute TMPDIR counts: "/var/tmp" gives a folder there, "tmp" or an unset variable
  // gives one in /tmp. mkdtemp then replaces the X's in this very string.
  std::string folder =
      std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/burnbox-image-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) {
    error = SystemError(("no private folder for the image in " + folder).c_str());
    return snapshot;
  }
  snapshot.folder_ = folder;
  const std::string path = folder + "/" + label;
  // Mode 0400 binds later opens; this descriptor can still write. O_EXCL refuses a name that
  // already exists.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0400);
  if (fd < 0) {
    error = SystemError(("the image cannot be written to " + path).c_str());
    return snapshot;  // its destructor removes the folder
  }
  const bool written = WriteAll(fd, bytes);
  // Saved before close, which may change errno. close also comes first in the condition, so that
  // it runs after a failed write too.
  const int writeError = errno;
  if (::close(fd) != 0 || !written) {
    errno = written ? errno : writeError;
    // path_ is not set yet, so Release would not unlink the file, and its rmdir needs an empty
    // folder; hence the unlink here.
    error = SystemError(("the image cannot be written to " + path).c_str());
    ::unlink(path.c_str());
    return snapshot;
  }
  snapshot.path_ = path;
  return snapshot;
}

void ImageSnapshot::Release() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // Only the fallback has something on disk to remove, the file before its folder. A memory file's
  // /proc path is never unlinked; closing fd_ is enough.
  if (!folder_.empty()) {
    if (!path_.empty()) {
      ::unlink(path_.c_str());
    }
    ::rmdir(folder_.c_str());
    folder_.clear();
  }
  path_.clear();
}

#endif

}  // namespace burnbox
