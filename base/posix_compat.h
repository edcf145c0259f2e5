// The few POSIX file calls and names of the code base, on Windows (mingw-w64's C library).
// Empty elsewhere.
#pragma once

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>

#include "base/utf8.h"

// Windows hands no descriptor to a started program unless asked to, so the flag has no
// work there; its place is taken by binary mode, without which every read turns CR LF into
// LF and every write LF into CR LF.
#ifndef O_CLOEXEC
#define O_CLOEXEC O_BINARY
#endif

// The link's word for a device that has shut down, which Windows's C library lacks.
#ifndef ESHUTDOWN
#define ESHUTDOWN 108
#endif

// Reading a file never blocks there and no file becomes a controlling terminal.
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif

// Kinds of file that Windows has no stat mode for: nothing is ever of them.
#ifndef S_IFBLK
#define S_IFBLK 0x3000
#endif
#ifndef S_IFSOCK
#define S_IFSOCK 0xC000
#endif
#ifndef S_ISBLK
#define S_ISBLK(mode) (((mode)&S_IFMT) == S_IFBLK)
#endif
#ifndef S_ISSOCK
#define S_ISSOCK(mode) (((mode)&S_IFMT) == S_IFSOCK)
#endif

// read and write with POSIX's size_t counts (the C library takes unsigned int).
inline ssize_t read(int fd, void* buffer, std::size_t count) {
  return ::_read(fd, buffer, static_cast<unsigned>(count > INT_MAX ? INT_MAX : count));
}
inline ssize_t write(int fd, const void* buffer, std::size_t count) {
  return ::_write(fd, buffer, static_cast<unsigned>(count > INT_MAX ? INT_MAX : count));
}

// The environment through the C library, which the other modules of the process share; the
// texts are UTF-8 and are set as the system's wide ones (flashlink::EnvironmentVariable reads
// them back).
inline int setenv(const char* name, const char* value, int overwrite) {
  const std::wstring wideName = flashlink::WideFromUtf8(name);
  if (overwrite == 0 && ::_wgetenv(wideName.c_str()) != nullptr) {
    return 0;
  }
  return ::_wputenv_s(wideName.c_str(), flashlink::WideFromUtf8(value).c_str());
}
inline int unsetenv(const char* name) {
  return ::_wputenv_s(flashlink::WideFromUtf8(name).c_str(), L"");
}
#endif
