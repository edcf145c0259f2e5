// What a firmware image is. Firmware and boot-code files are headerless sequences of
// 132-byte pages (kFlashlinkPageSize). A page holds its address word (little-endian, in
// data-word units, consecutive pages 64 apart), 64 data words and a checksum word: the
// 16-bit sum of the address word and the data words. The engines load and build images
// with these rules, and the program's check before a run holds a file to the same ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Flashlink.h"
#include "firmware/interface_types.h"
#include "firmware/regular_file.h"

namespace flashlink {

inline constexpr std::size_t kWordsPerPage = 64;
inline constexpr std::size_t kChecksumOffset = 130;
// A page address is a 16-bit data-word address: the chip's address space holds 65536
// words, 1024 pages. No image holds more.
inline constexpr long long kAddressSpaceWords = 0x10000;
inline constexpr int kMaxPages = static_cast<int>(kAddressSpaceWords / kWordsPerPage);
// The largest file whose whole pages a chip takes (bytes after the last whole page are
// never programmed); anything larger is refused unread.
inline constexpr std::uint64_t kMaxImageFileBytes =
    static_cast<std::uint64_t>(kMaxPages + 1) * kFlashlinkPageSize - 1;

struct FirmwareImage {
  std::vector<std::uint8_t> bytes;  // the whole file, or a built image
  int pageCount = 0;                // whole pages in `bytes`

  std::span<const std::uint8_t> Page(int index) const {
    return std::span<const std::uint8_t>(bytes).subspan(
        static_cast<std::size_t>(index) * kFlashlinkPageSize, kFlashlinkPageSize);
  }
};

// The whole pages in a file of `bytes` bytes: what the engines program.
constexpr std::uint64_t WholePages(std::uint64_t bytes) {
  return bytes / kFlashlinkPageSize;
}

// Reads a firmware or boot-code file whole, without blocking (ReadRegularFile); a file
// above kMaxImageFileBytes is refused unread (kTooLarge). The bytes are the file as it is:
// its whole pages are then held to CheckPageCount.
FileRead ReadImageFile(const char* path, std::vector<std::uint8_t>& bytes);
FileRead ReadImageFile(const char* path, std::string& bytes);

// Sum of the 65 little-endian words at byte offsets 0, 2, ..., 128 of a page.
std::uint16_t PageChecksum(std::span<const std::uint8_t> page);
// The checksum word stored in bytes 130..131 of a page.
std::uint16_t StoredChecksum(std::span<const std::uint8_t> page);
std::uint16_t PageAddress(std::span<const std::uint8_t> page);

// What the image rules say of a file's whole pages for an interface type, in this order.
enum class PageCountProblem {
  kNone,
  kTooMany,      // more than kMaxPages
  kNoWholePage,  // nothing to program: a run would pass with nothing written
  kTooFew,       // fewer than the type's minimumPages (the SPI first page needs page 247)
};
PageCountProblem CheckPageCount(std::uint64_t pages, const InterfaceType& type);

// The first page that reaches the chips as the file holds it: 1 where page 0 is rebuilt
// (what the file holds there is never sent), 0 otherwise.
std::uint64_t FirstPageAsStored(const InterfaceType& type);

// The pages that reach the chips as stored whose checksum word does not match their words.
struct ChecksumMismatch {
  std::uint64_t page = 0;  // the first such page
  std::uint16_t stored = 0;
  std::uint16_t sum = 0;
  std::uint64_t pages = 0;  // how many there are
};
std::optional<ChecksumMismatch> FindChecksumMismatch(std::span<const std::uint8_t> file,
                                                     const InterfaceType& type);

// Page 0 as the interface type has it (a loaded file of at least the type's minimumPages).
void ApplyFirstPageRule(FirmwareImage& image, const InterfaceType& type);

// SPI first page: page 0 becomes page kSpiSourcePage's address and data words 0..60, words
// 61 and 62 cleared, word 63 from that page, and a fresh checksum. Needs 248 pages.
void RebuildSpiFirstPage(FirmwareImage& image);

// Why `eraseFrom`..`eraseTo` (inclusive, data-word units) cannot be erased, as the end of
// a sentence ("the end is not above the start"); null when it can: the end lies above the
// start, both lie in the 16-bit address space, and the range is a whole number of pages.
const char* EraseRangeProblem(int eraseFrom, int eraseTo);

// Pages of `eraseFrom`..`eraseTo` (inclusive, data-word units, a multiple of 64 words)
// filled with the low 16 bits of `fill`. Empty, and nothing allocated, when the range is
// not valid (EraseRangeProblem); at most kMaxPages pages otherwise.
std::vector<std::uint8_t> BuildErasePages(int eraseFrom, int eraseTo, int fill, bool& valid);

}  // namespace flashlink
