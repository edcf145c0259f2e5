// The file calls by path of the code base, with the path as UTF-8 on every platform: on
// Windows they are the C library's wide ones (the narrow ones take the ANSI code page), and
// the status has a 64-bit size there.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "base/posix_compat.h"
#include "base/utf8.h"

namespace flashlink {

#ifdef _WIN32
using FileStatus = struct _stat64;
inline int StatusOfPath(const char* path, FileStatus& status) {
  return ::_wstat64(WideFromUtf8(path).c_str(), &status);
}
inline int StatusOfDescriptor(int fd, FileStatus& status) {
  return ::_fstat64(fd, &status);
}
inline int OpenPath(const char* path, int flags, int mode = 0) {
  return ::_wopen(WideFromUtf8(path).c_str(), flags, mode);
}
#else
using FileStatus = struct stat;
inline int StatusOfPath(const char* path, FileStatus& status) {
  return ::stat(path, &status);
}
inline int StatusOfDescriptor(int fd, FileStatus& status) {
  return ::fstat(fd, &status);
}
inline int OpenPath(const char* path, int flags, int mode = 0) {
  return ::open(path, flags, mode);
}
#endif

}  // namespace flashlink
