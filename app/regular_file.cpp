#include "app/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/posix_compat.h"

namespace burnbox {

std::string FileKindText(unsigned mode) {
  // The mask drops the permission bits, leaving the file type alone to compare.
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

RegularFile ReadRegularFile(const std::filesystem::path& path, std::optional<std::uint64_t> limit) {
  RegularFile file;
  const auto failed = [&file](RegularFile::State state, std::string problem) {
    file.state = state;
    file.problem = std::move(problem);
    file.bytes.clear();
    return file;
  };
  struct stat status {};
  if (::stat(path.string().c_str(), &status) != 0) {
    const int error = errno;
    return failed(error == ENOENT || error == ENOTDIR ? RegularFile::State::kMissing
                                                      : RegularFile::State::kUnreadable,
                  std::strerror(error));
  }
  if (!S_ISREG(status.st_mode)) {
    return failed(RegularFile::State::kNotRegular, FileKindText(status.st_mode));
  }
  // Not blocking, in case the path was swapped for a pipe since the look above; the
  // descriptor's own status decides.
  const int fd = ::open(path.string().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return failed(RegularFile::State::kUnreadable, std::strerror(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &status) != 0) {
    return failed(RegularFile::State::kUnreadable, std::strerror(errno));
  }
  if (!S_ISREG(status.st_mode)) {
    return failed(RegularFile::State::kNotRegular, FileKindText(status.st_mode));
  }
  file.size = static_cast<std::uint64_t>(status.st_size);
  if (limit && file.size > *limit) {
    return failed(RegularFile::State::kTooLarge,
                  "larger than " + std::to_string(*limit) + " bytes");
  }
  file.bytes.resize(static_cast<std::size_t>(file.size));
  std::size_t done = 0;
  for (;;) {
    if (done == file.bytes.size()) {
      // The file may have grown since its size was taken; what came on top is read too,
      // within the limit.
      file.bytes.resize(done + 4096);
    }
    const ssize_t got = ::read(fd, file.bytes.data() + done, file.bytes.size() - done);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return failed(RegularFile::State::kUnreadable, std::strerror(errno));
    }
    if (got == 0) {
      break;
    }
    done += static_cast<std::size_t>(got);
    if (limit && done > *limit) {
      return failed(RegularFile::State::kTooLarge,
                    "larger than " + std::to_string(*limit) + " bytes");
    }
  }
  file.bytes.resize(done);
  file.size = done;
  file.state = RegularFile::State::kRead;
  return file;
}

}  // namespace burnbox
