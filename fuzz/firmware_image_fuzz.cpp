// Firmware and boot-code files come from wherever a station got them: any bytes must load
// without a crash, as whole pages only, and an SPI image keeps a valid rebuilt first page.
// A file of no whole page and a file past the chip's 1024 pages are refused, the large one
// before it is read.
//
// Input: byte 0, bit 0 chooses the interface (set: SPI, clear: I2C through the bridge);
// bits 1 to 7 give n, and the file is the remaining bytes followed by n * 9 pages of zeros
// left as a hole, so that files of 1024 and 1025 pages are within reach of small inputs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engines/iiap.h"
#include "fuzz/memory_file.h"

namespace {
constexpr std::size_t kHolePagesPerStep = 9;
constexpr std::size_t kMostHoleBytes = 127 * kHolePagesPerStep * flashlink::kPageSize;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const int interfaceType = (data[0] & 1) != 0 ? 3 : 2;
  const std::size_t holeBytes = (data[0] >> 1) * kHolePagesPerStep * flashlink::kPageSize;
  MemoryFile file(data + 1, size - 1);
  if (!file.ok() || !file.Extend(holeBytes)) {
    return 0;
  }
  const std::size_t fileSize = size - 1 + holeBytes;
  const std::size_t pages = fileSize / flashlink::kPageSize;

  flashlink::EngineSettings settings;
  settings.interfaceType = interfaceType;
  std::snprintf(settings.filePath, sizeof settings.filePath, "%s", file.path().c_str());
  static flashlink::HidLink link;  // never connected: loading a file needs no device
  flashlink::IIAP engine(settings, link);
  const ResultCode result = engine.LoadFirmwareFile();
  const flashlink::FirmwareImage& image = engine.image;

  ResultCode expected = kResultOk;
  if (pages > static_cast<std::size_t>(flashlink::kMaxPages)) {
    expected = kResultFileTooLarge;
  } else if (pages == 0) {
    expected = kResultFileNoPage;
  } else if (pages <
             static_cast<std::size_t>(flashlink::InterfaceTypeOf(interfaceType).minimumPages)) {
    expected = kResultFileTooShort;
  }
  if (result != expected) {
    std::abort();
  }
  if (result == kResultFileTooLarge || result == kResultFileNoPage) {
    // Refused: the engine's image is the empty one it had.
    if (image.pageCount != 0 || !image.bytes.empty()) {
      std::abort();
    }
    return 0;
  }
  if (static_cast<std::size_t>(image.pageCount) != pages || image.bytes.size() != fileSize) {
    std::abort();
  }
  if (result != kResultOk) {
    return 0;
  }
  if (flashlink::InterfaceTypeOf(interfaceType).firstPage ==
      flashlink::FirstPage::kRebuiltFromSourcePage) {
    const auto first = image.Page(0);
    const auto stored = static_cast<std::uint16_t>(first[130] | (first[131] << 8));
    if (stored != flashlink::PageChecksum(first)) {
      std::abort();
    }
  } else {
    // Other interfaces load the file byte for byte: the input, then the hole's zeros.
    static const std::vector<std::uint8_t> zeros(kMostHoleBytes);
    if (std::memcmp(image.bytes.data(), data + 1, size - 1) != 0 ||
        std::memcmp(image.bytes.data() + (size - 1), zeros.data(), holeBytes) != 0) {
      std::abort();
    }
  }
  return 0;
}
