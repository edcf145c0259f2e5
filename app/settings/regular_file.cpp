/*
 * Turns the outcome of a low-level file read into a RegularFile whose `problem` can be put
 * straight into a message. ReadRegularFile does the read and hands the result to Described, which
 * picks the words by state. It adds the size-limit text itself afterwards, because the limit is
 * not part of what Described receives.
 */
#include "app/settings/regular_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/posix_compat.h"
#include "base/utf8.h"

namespace burnbox {

std::string FileKindText(unsigned mode) {
  // The mask drops the permission bits: octal 040755 becomes 040000, a directory.
  switch (mode & S_IFMT) {
    case S_IFREG:
      return "a regular file";
    case S_IFDIR:
      return "a directory";
    case S_IFIFO:
      return "a named pipe (FIFO)";
    case S_IFCHR:
      return "a character device";
    case S_IFBLK:
      return "a block device";
    case S_IFSOCK:
      return "a socket";
    default:
      return "not a file";
  }
}

RegularFile Described(const flashlink::FileRead& read, std::string bytes) {
  using Read = flashlink::FileRead::State;
  RegularFile file;
  file.state = read.state;
  file.size = read.size;
  switch (read.state) {
    case Read::kRead:
      file.bytes = std::move(bytes);
      return file;
    // `problem` stays empty here; ReadRegularFile fills it in.
    case Read::kTooLarge:
      return file;
    case Read::kNotRegular:
      file.problem = FileKindText(read.mode);
      return file;
    case Read::kMissing:
    case Read::kCannotOpen:
    case Read::kNoMemory:
    case Read::kReadFailed:
      break;
  }
  // The states that break out of the switch share this line: `read.error` is taken as an errno
  // value.
  file.problem = std::strerror(read.error);
  return file;
}

RegularFile ReadRegularFile(const std::filesystem::path& path, std::optional<std::uint64_t> limit) {
  std::string bytes;
  const std::uint64_t most = limit.value_or(flashlink::kNoFileLimit);
  const flashlink::FileRead read =
      flashlink::ReadRegularFile(flashlink::Utf8FromPath(path).c_str(), most, bytes);
  RegularFile file = Described(read, std::move(bytes));
  if (file.state == RegularFile::State::kTooLarge) {
    file.problem = "larger than " + std::to_string(most) + " bytes";
  }
  return file;
}

}  // namespace burnbox
