/*
 * Reads, builds and patches firmware pages in memory, with each word stored low byte first. An
 * erase image is built only after its range has passed EraseRangeProblem, and a rebuilt SPI page
 * is summed again with PageChecksum. The page readers index without a length check, so callers
 * pass whole pages.
 */
#include "engines/firmware_image.h"

#include <algorithm>

namespace flashlink {

namespace {

void PutWord(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value & 0xFF);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

std::uint16_t PageAddress(std::span<const std::uint8_t> page) {
  return static_cast<std::uint16_t>(page[0] | (page[1] << 8));
}

std::uint16_t PageChecksum(std::span<const std::uint8_t> page) {
  std::uint32_t sum = 0;
  // The last step reads bytes 128 and 129, data word 63; the stored checksum at 130 stays out of
  // the sum.
  for (std::size_t offset = 0; offset <= 128; offset += 2) {
    sum += static_cast<std::uint32_t>(page[offset] | (page[offset + 1] << 8));
  }
  return static_cast<std::uint16_t>(sum & 0xFFFF);
}

const char* EraseRangeProblem(int eraseFrom, int eraseTo) {
  if (eraseTo <= eraseFrom) {
    return "the end is not above the start";
  }
  if (eraseFrom < 0 || eraseTo >= kAddressSpaceWords) {
    return "it leaves the 16-bit address space 0x0000~0xFFFF";
  }
  // Both ends count, hence the + 1: 0x0000 to 0x007F is 128 words, two pages, while 0x0000 to
  // 0x0080 is 129 and is refused.
  const long long length = static_cast<long long>(eraseTo) - eraseFrom + 1;
  if (length % static_cast<long long>(kWordsPerPage) != 0) {
    return "it is not a whole number of 64-word pages";
  }
  return nullptr;
}

std::vector<std::uint8_t> BuildErasePages(int eraseFrom, int eraseTo, int fill, bool& valid) {
  valid = false;
  if (EraseRangeProblem(eraseFrom, eraseTo) != nullptr) {
    return {};
  }
  const long long length = static_cast<long long>(eraseTo) - eraseFrom + 1;
  const long long pages = length / static_cast<long long>(kWordsPerPage);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(pages) * kPageSize);
  const auto word = static_cast<std::uint16_t>(static_cast<unsigned>(fill) & 0xFFFF);
  for (long long k = 0; k < pages; ++k) {
    std::uint8_t* page = bytes.data() + static_cast<std::size_t>(k) * kPageSize;
    const auto address = static_cast<std::uint32_t>(static_cast<long long>(eraseFrom) +
                                                    static_cast<long long>(kWordsPerPage) * k);
    PutWord(page, static_cast<std::uint16_t>(address & 0xFFFF));
    for (std::size_t w = 0; w < kWordsPerPage; ++w) {
      PutWord(page + 2 + 2 * w, word);
    }
    // The 64 data words are equal, so a product replaces the loop: address 0x0040 with fill 0x1234
    // gives 0x0040 + 0x48D00 = 0x48D40, stored as 0x8D40.
    PutWord(page + 130,
            static_cast<std::uint16_t>((address + static_cast<std::uint32_t>(kWordsPerPage) *
                                                      static_cast<std::uint32_t>(fill)) &
                                       0xFFFF));
  }
  valid = true;
  return bytes;
}

void RebuildSpiFirstPage(FirmwareImage& image) {
  const std::size_t source = static_cast<std::size_t>(kSpiSourcePage) * kPageSize;
  // Page 247 starts at byte 32604, so an image under 32736 bytes is left as it is.
  if (image.bytes.size() < source + kPageSize) {
    return;
  }
  std::uint8_t* first = image.bytes.data();
  const std::uint8_t* from = image.bytes.data() + source;
  std::copy_n(from, 124, first);
  std::fill_n(first + 124, 4, std::uint8_t{0});
  std::copy_n(from + 128, 2, first + 128);
  // Must come last, since page 247's own checksum still counts the two words cleared here.
  PutWord(first + 130, PageChecksum(std::span<const std::uint8_t>(first, kPageSize)));
}

}  // namespace flashlink
