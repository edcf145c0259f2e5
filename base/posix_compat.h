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

// The environment through the C library, which the other modules of the process share.
inline int setenv(const char* name, const char* value, int overwrite) {
  if (overwrite == 0 && std::getenv(name) != nullptr) {
    return 0;
  }
  return ::_putenv_s(name, value);
}
inline int unsetenv(const char* name) {
  return ::_putenv_s(name, "");
}
#endif
