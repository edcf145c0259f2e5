// Reading a file that the settings name, without ever blocking: a named pipe, a device
// node or a directory given as a file is refused before it is opened, so that a wrong path
// cannot hang a station or set off a device. The reading is firmware/regular_file's, which
// the engines' image loader uses too; here it is said in the program's words.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "firmware/regular_file.h"

namespace burnbox {

struct RegularFile {
  // firmware/'s states: kCannotOpen, kNoMemory and kReadFailed are a file that exists but
  // cannot be read (`problem` says why), kNotRegular one that is not a regular file
  // (`problem` says what it is).
  using State = flashlink::FileRead::State;
  State state = State::kMissing;
  std::string problem;
  std::uint64_t size = 0;
  std::string bytes;  // kRead: the whole file
};

// What the file at `path` is, in a few words: "a directory", "a named pipe (FIFO)", ...
std::string FileKindText(unsigned mode);

// How a reading went, in the program's words, with the bytes it gave.
RegularFile Described(const flashlink::FileRead& read, std::string bytes);

// Reads the regular file at `path` whole, unless it is larger than `limit` bytes.
RegularFile ReadRegularFile(const std::filesystem::path& path,
                            std::optional<std::uint64_t> limit = std::nullopt);

}  // namespace burnbox
