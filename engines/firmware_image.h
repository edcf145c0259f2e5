// Firmware and boot-code files: headerless sequences of 132-byte pages. A page holds its
// address word (little-endian, in data-word units, consecutive pages 64 apart), 64 data
// words and a checksum word: the 16-bit sum of the address word and the data words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "link/bridge_commands.h"

namespace flashlink {

inline constexpr std::size_t kWordsPerPage = 64;
// A page address is a 16-bit data-word address: the chip's address space holds 65536
// words, 1024 pages. No image holds more.
inline constexpr long long kAddressSpaceWords = 0x10000;
inline constexpr int kMaxPages = static_cast<int>(kAddressSpaceWords / kWordsPerPage);
// SPI chips boot from a first page rebuilt from this page of the file.
inline constexpr int kSpiSourcePage = 247;

struct FirmwareImage {
  std::vector<std::uint8_t> bytes;  // the whole file, or a built image
  int pageCount = 0;                // whole pages in `bytes`

  std::span<const std::uint8_t> Page(int index) const {
    return std::span<const std::uint8_t>(bytes).subspan(static_cast<std::size_t>(index) * kPageSize,
                                                        kPageSize);
  }
};

// Sum of the 65 little-endian words at byte offsets 0, 2, ..., 128 of a page.
std::uint16_t PageChecksum(std::span<const std::uint8_t> page);

std::uint16_t PageAddress(std::span<const std::uint8_t> page);

// Why `eraseFrom`..`eraseTo` (inclusive, data-word units) cannot be erased, as the end of
// a sentence ("the end is not above the start"); null when it can: the end lies above the
// start, both lie in the 16-bit address space, and the range is a whole number of pages.
const char* EraseRangeProblem(int eraseFrom, int eraseTo);

// Pages of `eraseFrom`..`eraseTo` (inclusive, data-word units, a multiple of 64 words)
// filled with the low 16 bits of `fill`. Empty, and nothing allocated, when the range is
// not valid (EraseRangeProblem); at most kMaxPages pages otherwise.
std::vector<std::uint8_t> BuildErasePages(int eraseFrom, int eraseTo, int fill, bool& valid);

// SPI first page: page 0 becomes page 247's address and data words 0..60, words 61 and
// 62 cleared, word 63 from page 247, and a fresh checksum. Needs 248 pages.
void RebuildSpiFirstPage(FirmwareImage& image);

}  // namespace flashlink
