// A fuzz input as a file that the code under test opens by path, kept in memory.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Holds the bytes in an anonymous memory file; path() names it while the object lives.
class MemoryFile {
 public:
  MemoryFile(const std::uint8_t* data, std::size_t size)
      : fd_(::memfd_create("fuzz-input", MFD_CLOEXEC)) {
    if (fd_ >= 0 && ::write(fd_, data, size) != static_cast<ssize_t>(size)) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~MemoryFile() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Lengthens the file by `bytes` zero bytes without writing them (a hole), so that a
  // small input can stand for a large file.
  bool Extend(std::size_t bytes) {
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    return end >= 0 && ::ftruncate(fd_, end + static_cast<off_t>(bytes)) == 0;
  }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};
