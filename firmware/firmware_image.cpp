/*
 * Works on images as raw bytes: judges a file's page count and checksums by its interface type,
 * replaces page 0 where the type wants that, and builds erase images from nothing but a range and
 * a fill word. The word helpers split and join bytes by hand, so the results do not depend on the
 * host's byte order. FindChecksumMismatch leaves out the page that ApplyFirstPageRule would
 * overwrite.
 */
#include "firmware/firmware_image.h"

#include <algorithm>

namespace flashlink {

namespace {

constexpr std::size_t kPageSize = kFlashlinkPageSize;

// No bounds check here: the span must reach offset + 1.
std::uint16_t WordAt(std::span<const std::uint8_t> page, std::size_t offset) {
  return static_cast<std::uint16_t>(page[offset] | (page[offset + 1] << 8));
}

void PutWord(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value & 0xFF);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

FileRead ReadImageFile(const char* path, std::vector<std::uint8_t>& bytes) {
  return ReadRegularFile(path, kMaxImageFileBytes, bytes);
}

FileRead ReadImageFile(const char* path, std::string& bytes) {
  return ReadRegularFile(path, kMaxImageFileBytes, bytes);
}

std::uint16_t PageAddress(std::span<const std::uint8_t> page) {
  return WordAt(page, 0);
}

std::uint16_t StoredChecksum(std::span<const std::uint8_t> page) {
  return WordAt(page, kChecksumOffset);
}

// The loop stops before byte 130, so the stored checksum never enters its own sum. 65 words of at
// most 0xFFFF fit easily in 32 bits, and the carries are dropped at the end.
std::uint16_t PageChecksum(std::span<const std::uint8_t> page) {
  std::uint32_t sum = 0;
  for (std::size_t offset = 0; offset < kChecksumOffset; offset += 2) {
    sum += WordAt(page, offset);
  }
  return static_cast<std::uint16_t>(sum & 0xFFFF);
}

PageCountProblem CheckPageCount(std::uint64_t pages, const InterfaceType& type) {
  if (pages > static_cast<std::uint64_t>(kMaxPages)) {
    return PageCountProblem::kTooMany;
  }
  // Tested before the minimum, so an empty file is reported as kNoWholePage and not as kTooFew.
  // For SPI, 247 pages are too few and 248 pass.
  if (pages == 0) {
    return PageCountProblem::kNoWholePage;
  }
  if (pages < static_cast<std::uint64_t>(type.minimumPages)) {
    return PageCountProblem::kTooFew;
  }
  return PageCountProblem::kNone;
}

std::uint64_t FirstPageAsStored(const InterfaceType& type) {
  return type.firstPage == FirstPage::kRebuiltFromSourcePage ? 1 : 0;
}

std::optional<ChecksumMismatch> FindChecksumMismatch(std::span<const std::uint8_t> file,
                                                     const InterfaceType& type) {
  std::optional<ChecksumMismatch> mismatch;
  const std::uint64_t pages = WholePages(file.size());
  for (std::uint64_t p = FirstPageAsStored(type); p < pages; ++p) {
    const auto page = file.subspan(static_cast<std::size_t>(p) * kPageSize, kPageSize);
    const std::uint16_t stored = StoredChecksum(page);
    const std::uint16_t sum = PageChecksum(page);
    if (stored == sum) {
      continue;
    }
    if (!mismatch) {
      // The count starts at 0 because the increment below counts this page too.
      mismatch = ChecksumMismatch{p, stored, sum, 0};
    }
    ++mismatch->pages;
  }
  return mismatch;
}

void ApplyFirstPageRule(FirmwareImage& image, const InterfaceType& type) {
  if (type.firstPage == FirstPage::kRebuiltFromSourcePage) {
    RebuildSpiFirstPage(image);
  }
}

void RebuildSpiFirstPage(FirmwareImage& image) {
  const std::size_t source = static_cast<std::size_t>(kSpiSourcePage) * kPageSize;
  // Page 247 starts at byte 32604, so an image under 32736 bytes is left unchanged.
  if (image.bytes.size() < source + kPageSize) {
    return;
  }
  std::uint8_t* first = image.bytes.data();
  const std::uint8_t* from = image.bytes.data() + source;
  // 124 bytes are the address word and 61 data words; the checksum comes last because it covers
  // everything written before it.
  std::copy_n(from, 124, first);
  std::fill_n(first + 124, 4, std::uint8_t{0});
  std::copy_n(from + 128, 2, first + 128);
  PutWord(first + kChecksumOffset, PageChecksum(std::span<const std::uint8_t>(first, kPageSize)));
}

const char* EraseRangeProblem(int eraseFrom, int eraseTo) {
  if (eraseTo <= eraseFrom) {
    return "the end is not above the start";
  }
  // With the end known to lie above the start, one test on each side bounds both values.
  if (eraseFrom < 0 || eraseTo >= kAddressSpaceWords) {
    return "it leaves the 16-bit address space 0x0000~0xFFFF";
  }
  // Both ends count: 0x0000 to 0x003F is 64 words, one page. The start itself need not be a
  // multiple of 64.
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
    // Equals PageChecksum without a second pass: 64 equal words add 64 * fill. Address 0x0040 with
    // fill 0xFFFF gives 0x400000, stored as 0x0000.
    PutWord(page + kChecksumOffset,
            static_cast<std::uint16_t>((address + static_cast<std::uint32_t>(kWordsPerPage) *
                                                      static_cast<std::uint32_t>(fill)) &
                                       0xFFFF));
  }
  valid = true;
  return bytes;
}

}  // namespace flashlink
