#include "engines/iiap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engines/messages.h"
#include "link/hid_link.h"
#include "link/link_environment.h"
#include "link/posix_compat.h"

namespace flashlink {

bool SendReport(const BridgeReport& report) {
  return WriteReport(report.Bytes());
}

void IIAP::CopyParams(const CIIapParam& param, bool takeNewIap) {
  interfaceType = param.interfaceType;
  newIap = takeNewIap && param.newIap;
  masterAddr = param.masterAddr;
  slave1Addr = param.slave1Addr;
  slave2Addr = param.slave2Addr;
  pageDelayMs = param.pageDelayMs;
  updateBootCode = param.updateBootCode;
  std::snprintf(filePath, sizeof filePath, "%.*s", static_cast<int>(sizeof param.filePath),
                param.filePath);
  eraseMode = param.eraseMode;
  eraseFrom = param.eraseFrom;
  eraseTo = param.eraseTo;
  eraseValue = param.eraseValue;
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

bool IIAP::WaitAnswer(int timeoutMs) {
  return WaitReport(timeoutMs, answer.data(), 10);
}

ResultCode IIAP::BuildErasePattern() {
  bool valid = false;
  std::vector<std::uint8_t> bytes = BuildErasePages(eraseFrom, eraseTo, eraseValue, valid);
  if (!valid) {
    return kResultEraseRange;
  }
  image.pageCount = static_cast<int>(bytes.size() / kPageSize);
  image.bytes = std::move(bytes);
  return kResultOk;
}

ResultCode IIAP::LoadFirmwareFile() {
  const int fd = ::open(filePath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SendMessage(kMessageError, kMessageBuffer512, "Create %s file handle error!", filePath);
    return kResultFileOpen;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    SendMessage(kMessageError, kMessageBuffer512, "Read File %s error! error code = %d\n", filePath,
                error);
    return kResultFileRead;
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  std::vector<std::uint8_t> bytes(size);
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
  if (size == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    SendMessage(kMessageError, kMessageBuffer512, "Read File %s error! error code = %d\n", filePath,
                EISDIR);
    return kResultFileRead;
  }
  ::close(fd);
  if (got < size) {
    SendMessage(kMessageError, kMessageBuffer512, "Read file size error!");
    return kResultFileShort;
  }
  image.bytes = std::move(bytes);
  image.pageCount = static_cast<int>(size / kPageSize);
  SendMessage(kMessageInfo, kMessageBuffer512, "Succeed to open IAP file %s with %d pages",
              filePath, image.pageCount);
  if (IsSpiInterface(interfaceType)) {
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
  struct Chip {
    int address;
    int index;
    const char* failed;
    const char* burnt;
  };
  const Chip chips[] = {
      {slave2Addr, 2, "Slave 2 Record Fail", "Succeed to burn slave 2"},
      {slave1Addr, 1, "Slave 1 Record Fail", "Succeed to burn slave 1"},
      {masterAddr, 0, "Master Record Fail", "Succeed to burn master"},
  };
  for (const Chip& chip : chips) {
    if (chip.address == 0) {
      continue;
    }
    SendMessage(kMessageChipStart, kMessageBuffer512, "%d", chip.index);
    const ResultCode result = ProgramChip(chip.address, chip.index, false);
    if (result <= 0) {
      SendMessage(kMessageError, kMessageBuffer512, "%s", chip.failed);
      return result;
    }
    SendMessage(kMessageInfo, kMessageBuffer512, "%s", chip.burnt);
    Pause(Millis(500));
  }
  return kResultOk;
}

}  // namespace flashlink
