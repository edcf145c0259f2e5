// Reading a file by its path (UTF-8) without ever blocking: a named pipe, a device node or a
// directory given as a file is refused before it is opened (and again from the opened
// descriptor, in case the path was swapped in between), so that a wrong path cannot hang a
// station or set off a device. The engines' image loader and the program's reading of its
// settings and images share it; each says what went wrong in its own words.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace flashlink {

struct FileRead {
  enum class State {
    kRead,        // the bytes are the whole file
    kMissing,     // no such file (`error`)
    kCannotOpen,  // it exists but cannot be looked at or opened (`error`)
    kNotRegular,  // a directory, named pipe, device or socket (`mode` says which)
    kTooLarge,    // larger than the limit; `size` says how large, nothing more was read
    kNoMemory,    // no room for its bytes (`error` ENOMEM)
    kReadFailed,  // opened, but its status or its bytes could not be read (`error`)
  };
  State state = State::kMissing;
  int error = 0;                 // errno of the failed call
  unsigned mode = 0;             // st_mode of what is not a regular file
  std::uint64_t sizeAtOpen = 0;  // the size the opened file had
  // The bytes read (kRead); otherwise the size the opened file had, which for kTooLarge is
  // within the limit only when the file grew past it while it was read.
  std::uint64_t size = 0;
};

inline constexpr std::uint64_t kNoFileLimit = std::numeric_limits<std::uint64_t>::max();

// Reads the regular file at `path` whole into `bytes` (emptied first; empty again after
// a failure), unless it has more than `limit` bytes: then nothing is read. A file that
// grows while it is read is read on to its end, within the limit; one that shrinks gives
// fewer bytes than sizeAtOpen. On Windows the file is opened sharing deletion, so a
// temporary file that its maker deletes on close opens too.
FileRead ReadRegularFile(const char* path, std::uint64_t limit, std::string& bytes);
FileRead ReadRegularFile(const char* path, std::uint64_t limit, std::vector<std::uint8_t>& bytes);

// Opens the regular file at `path` as ReadRegularFile does and closes it again, unread:
// kRead and its size (sizeAtOpen and size), or why it cannot be read.
FileRead LookAtRegularFile(const char* path);

}  // namespace flashlink
