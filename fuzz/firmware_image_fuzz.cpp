// Firmware and boot-code files come from wherever a station got them: any bytes must load
// without a crash, as whole pages only, and an SPI image keeps a valid rebuilt first page.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engines/iiap.h"
#include "fuzz/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  // The first byte chooses the interface: I2C through the bridge, or SPI.
  const int interfaceType = (data[0] & 1) != 0 ? 3 : 2;
  const MemoryFile file(data + 1, size - 1);
  if (!file.ok()) {
    return 0;
  }
  flashlink::IIAP engine;
  engine.interfaceType = interfaceType;
  std::snprintf(engine.filePath, sizeof engine.filePath, "%s", file.path().c_str());
  const ResultCode result = engine.LoadFirmwareFile();
  if (result != kResultOk) {
    return 0;
  }
  const flashlink::FirmwareImage& image = engine.image;
  if (static_cast<std::size_t>(image.pageCount) != (size - 1) / flashlink::kPageSize ||
      image.bytes.size() < static_cast<std::size_t>(image.pageCount) * flashlink::kPageSize) {
    std::abort();
  }
  if (flashlink::IsSpiInterface(interfaceType)) {
    const auto first = image.Page(0);
    const auto stored = static_cast<std::uint16_t>(first[130] | (first[131] << 8));
    if (stored != flashlink::PageChecksum(first)) {
      std::abort();
    }
  }
  return 0;
}
