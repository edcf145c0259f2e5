#include "firmware/regular_file.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>

#include "base/file_calls.h"
#include "base/posix_compat.h"
#include "base/utf8.h"

namespace flashlink {

namespace {

constexpr std::size_t kGrowthStep = 4096;

// Opens `path` for reading, never blocking on it. On Windows a file that its maker marked
// for deletion on close (the program's private copy of a checked image) opens only for
// those who share deletion; the C library's open does not, so the file is opened through
// the system and handed to a descriptor.
int OpenWithoutBlocking(const char* path) {
#ifdef _WIN32
  HANDLE handle = ::CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    switch (::GetLastError()) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
        errno = ENOENT;
        break;
      case ERROR_ACCESS_DENIED:
      case ERROR_SHARING_VIOLATION:
        errno = EACCES;
        break;
      default:
        errno = EIO;
        break;
    }
    return -1;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
  }
  return fd;
#else
  return ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
#endif
}

struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
};

// What the path names is looked at before it is opened: opening a device can do something
// of its own, and a FIFO would wait for a writer. The opened descriptor's own status then
// decides, since the path may have been swapped in between.
FileRead Open(const char* path, Descriptor& descriptor) {
  FileRead file;
  FileStatus info{};
  if (StatusOfPath(path, info) != 0) {
    file.error = errno;
    file.state = file.error == ENOENT || file.error == ENOTDIR ? FileRead::State::kMissing
                                                               : FileRead::State::kCannotOpen;
    return file;
  }
  if (!S_ISREG(info.st_mode)) {
    file.state = FileRead::State::kNotRegular;
    file.mode = static_cast<unsigned>(info.st_mode);
    return file;
  }
  descriptor.fd = OpenWithoutBlocking(path);
  if (descriptor.fd < 0) {
    file.error = errno;
    file.state = FileRead::State::kCannotOpen;
    return file;
  }
  if (StatusOfDescriptor(descriptor.fd, info) != 0) {
    file.error = errno;
    file.state = FileRead::State::kReadFailed;
    return file;
  }
  if (!S_ISREG(info.st_mode)) {
    file.state = FileRead::State::kNotRegular;
    file.mode = static_cast<unsigned>(info.st_mode);
    return file;
  }
  file.state = FileRead::State::kRead;
  file.sizeAtOpen = static_cast<std::uint64_t>(info.st_size);
  file.size = file.sizeAtOpen;
  return file;
}

template <typename Bytes>
FileRead ReadInto(const char* path, std::uint64_t limit, Bytes& bytes) {
  bytes.clear();
  Descriptor descriptor;
  FileRead file = Open(path, descriptor);
  if (file.state != FileRead::State::kRead) {
    return file;
  }
  const auto failed = [&file, &bytes](FileRead::State state, int error = 0) {
    file.state = state;
    file.error = error;
    Bytes().swap(bytes);
    return file;
  };
  if (file.size > limit) {
    return failed(FileRead::State::kTooLarge);  // refused before a byte is read
  }
  std::size_t done = 0;
  try {
    bytes.resize(static_cast<std::size_t>(file.size));
    for (;;) {
      if (done == bytes.size()) {
        // The file may have grown since its size was taken; what came on top is read too,
        // within the limit.
        bytes.resize(done + kGrowthStep);
      }
      const ssize_t got = ::read(descriptor.fd, bytes.data() + done, bytes.size() - done);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got < 0) {
        return failed(FileRead::State::kReadFailed, errno);
      }
      if (got == 0) {
        break;
      }
      done += static_cast<std::size_t>(got);
      if (done > limit) {
        return failed(FileRead::State::kTooLarge);  // it grew past the limit
      }
    }
  } catch (const std::bad_alloc&) {
    return failed(FileRead::State::kNoMemory, ENOMEM);
  }
  bytes.resize(done);
  file.size = done;
  return file;
}

}  // namespace

FileRead ReadRegularFile(const char* path, std::uint64_t limit, std::string& bytes) {
  return ReadInto(path, limit, bytes);
}

FileRead ReadRegularFile(const char* path, std::uint64_t limit, std::vector<std::uint8_t>& bytes) {
  return ReadInto(path, limit, bytes);
}

FileRead LookAtRegularFile(const char* path) {
  Descriptor descriptor;
  return Open(path, descriptor);
}

}  // namespace flashlink
