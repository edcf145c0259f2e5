#include "engines/iiap.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// The library's own SendMessage, not the window call that windows.h maps the name to.
#undef SendMessage
#endif
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "base/posix_compat.h"
#include "engines/messages.h"
#include "link/hid_link.h"
#include "link/link_environment.h"

namespace flashlink {

EngineSettings EngineSettingsFrom(const CIIapParam& param) {
  EngineSettings settings = param;
  settings.filePath[sizeof settings.filePath - 1] = '\0';
  return settings;
}

IIAP::IIAP(const EngineSettings& settings) : settings_(settings) {}

ResultCode IIAP::Run() {
  const ResultCode loaded = settings_.eraseMode ? BuildEraseImage() : LoadFirmwareFile();
  if (loaded <= 0) {
    return loaded;
  }
  return RunSequence();
}

ResultCode IIAP::BuildEraseImage() {
  return kResultEraseUnsupported;
}

ResultCode IIAP::RunSequence() {
  return kResultNoSequence;
}

bool IIAP::SetBridgeEntry(bool /*entersIap*/) {
  return false;
}

bool IIAP::AnyChipPresent() const {
  for (const ChipRole& chip : kChipOrder) {
    if (FlashlinkChipPresent(AddressOf(chip))) {
      return true;
    }
  }
  return false;
}

Answer IIAP::WaitAnswer(int timeoutMs) {
  return AwaitReport(timeoutMs, answer.data(), 10);
}

namespace {

// What a path that is not a regular file names, for the refusal.
const char* FileKind(mode_t mode) {
  if (S_ISDIR(mode)) {
    return "a directory";
  }
  if (S_ISFIFO(mode)) {
    return "a FIFO";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  if (S_ISCHR(mode)) {
    return "a character device";
  }
  if (S_ISBLK(mode)) {
    return "a block device";
  }
  return "no regular file";
}

// Opens an image file for reading, never blocking on it. On Windows a file that its maker
// marked for deletion on close (the program's private copy of a checked image) opens only
// for those who share deletion; the C library's open does not, so the file is opened through
// the system and handed to a descriptor.
int OpenImageFile(const char* path) {
#ifdef _WIN32
  HANDLE handle = ::CreateFileA(path, GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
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

void RefuseFileKind(const char* path, mode_t mode) {
  SendMessage(kMessageError, kMessageBuffer512, "IAP file %s is %s, not a regular file", path,
              FileKind(mode));
}

// An erase-range end as the erase message writes it; a negative one keeps its sign.
std::string RangeEnd(int value) {
  char text[16];
  if (value < 0) {
    std::snprintf(text, sizeof text, "-0x%2.2llX", -static_cast<long long>(value));
  } else {
    std::snprintf(text, sizeof text, "0x%2.2X", static_cast<unsigned>(value));
  }
  return text;
}

}  // namespace

ResultCode IIAP::BuildErasePattern() {
  const int eraseFrom = settings_.eraseFrom;
  const int eraseTo = settings_.eraseTo;
  if (const char* problem = EraseRangeProblem(eraseFrom, eraseTo); problem != nullptr) {
    SendMessage(kMessageError, kMessageBuffer256, "Erase range %s~%s is not valid: %s",
                RangeEnd(eraseFrom).c_str(), RangeEnd(eraseTo).c_str(), problem);
    return kResultEraseRange;
  }
  std::vector<std::uint8_t> bytes;
  try {
    bool valid = false;
    bytes = BuildErasePages(eraseFrom, eraseTo, settings_.eraseValue, valid);
  } catch (const std::bad_alloc&) {
    SendMessage(kMessageError, kMessageBuffer256, "Out of memory for the erase image of %d pages",
                static_cast<int>((static_cast<long long>(eraseTo) - eraseFrom + 1) /
                                 static_cast<long long>(kWordsPerPage)));
    return kResultOutOfMemory;
  }
  image.pageCount = static_cast<int>(bytes.size() / kPageSize);
  image.bytes = std::move(bytes);
  return kResultOk;
}

ResultCode IIAP::LoadFirmwareFile() {
  const char* const filePath = settings_.filePath;
  // Whatever the path names is looked at before it is opened: opening a device can do
  // something of its own, and a FIFO would wait for a writer.
  struct stat info {};
  if (::stat(filePath, &info) == 0 && !S_ISREG(info.st_mode)) {
    RefuseFileKind(filePath, info.st_mode);
    return kResultFileOpen;
  }
  const int fd = OpenImageFile(filePath);
  if (fd < 0) {
    SendMessage(kMessageError, kMessageBuffer512, "Create %s file handle error!", filePath);
    return kResultFileOpen;
  }
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    SendMessage(kMessageError, kMessageBuffer512, "Read File %s error! error code = %d\n", filePath,
                error);
    return kResultFileRead;
  }
  // The path may have been swapped since it was looked at.
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    RefuseFileKind(filePath, info.st_mode);
    return kResultFileOpen;
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  const std::size_t pages = size / kPageSize;
  if (pages > static_cast<std::size_t>(kMaxPages)) {
    // Refused before a byte is read: a chip's 16-bit page address reaches no further.
    ::close(fd);
    SendMessage(kMessageError, kMessageBuffer512,
                "IAP file %s has %zu pages; an image holds at most %d", filePath, pages, kMaxPages);
    return kResultFileTooLarge;
  }
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(size);
  } catch (const std::bad_alloc&) {
    ::close(fd);
    SendMessage(kMessageError, kMessageBuffer512, "Out of memory for IAP file %s (%zu bytes)",
                filePath, size);
    return kResultOutOfMemory;
  }
  std::size_t got = 0;
  // One read of the whole file; a regular file hands it over in as many pieces as it likes.
  while (got < size) {
    const ssize_t n = ::read(fd, bytes.data() + got, size - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      SendMessage(kMessageError, kMessageBuffer512, "Read File %s error! error code = %d\n",
                  filePath, error);
      return kResultFileRead;
    }
    if (n == 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got < size) {
    SendMessage(kMessageError, kMessageBuffer512, "Read file size error!");
    return kResultFileShort;
  }
  if (pages == 0) {
    // Nothing to program: a run on it would report success with nothing written.
    SendMessage(kMessageError, kMessageBuffer512,
                "IAP file %s holds no whole page: %zu of the %zu bytes of a page", filePath, size,
                kPageSize);
    return kResultFileNoPage;
  }
  image.bytes = std::move(bytes);
  image.pageCount = static_cast<int>(pages);
  SendMessage(kMessageInfo, kMessageBuffer512, "Succeed to open IAP file %s with %d pages",
              filePath, image.pageCount);
  if (IsSpiInterface(settings_.interfaceType)) {
    if (image.pageCount <= kSpiSourcePage) {
      // The SPI first page comes from page 247; a shorter file would send a page that
      // was never in it.
      SendMessage(kMessageError, kMessageBuffer512,
                  "IAP file %s has %d pages; SPI chips need at least %d", filePath, image.pageCount,
                  kSpiSourcePage + 1);
      return kResultFileTooShort;
    }
    RebuildSpiFirstPage(image);
  }
  return kResultOk;
}

ResultCode IIAP::ProgramPresentChips() {
  for (const ChipRole& chip : kChipOrder) {
    const int address = AddressOf(chip);
    if (!FlashlinkChipPresent(address)) {
      continue;
    }
    SendMessage(kMessageChipStart, kMessageBuffer512, "%d", chip.index);
    const ResultCode result = ProgramChip(address, chip.index, false);
    if (result <= 0) {
      SendMessage(kMessageError, kMessageBuffer512, "%s", chip.recordFailed);
      return result;
    }
    SendMessage(kMessageInfo, kMessageBuffer512, "%s", chip.burnt);
    Pause(Millis(500));
  }
  return kResultOk;
}

}  // namespace flashlink
