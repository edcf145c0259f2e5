/*
 * Checks how firmware pages are built, loaded and rebuilt. A page is 132 bytes: its address, 64
 * data words and a checksum, each word low byte first. BuildErasePages makes such pages from a
 * range of word addresses, EraseRangeProblem tells why a range is refused, and RebuildSpiFirstPage
 * alters a loaded image in place.
 */
#include "firmware/firmware_image.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>

#include "engines/iiap.h"

namespace flashlink {
namespace {

// The range includes its end, and addresses lists the page starts expected, empty for a refused
// range.
struct EraseCase {
  int from;
  int to;
  int fill;
  bool valid;
  std::vector<std::uint16_t> addresses;
};

TEST(FirmwareImageTest, ErasePagesFollowTheRange) {
  for (const EraseCase& c : {
           // Addresses count words, so 0x0100 to 0x01FF is 256 words or four pages, 0x40 apart. A
           // range ending at 0x003E is one word short of a page. The fill 0x12345 keeps its low 16
           // bits, 0x2345.
           EraseCase{0x0000, 0x003F, 0, true, {0x0000}},
           EraseCase{0x0100, 0x01FF, 0x1234, true, {0x0100, 0x0140, 0x0180, 0x01C0}},
           EraseCase{0x0040, 0x007F, 0xFFFF, true, {0x0040}},
           EraseCase{0x0040, 0x007F, 0x12345, true, {0x0040}},
           EraseCase{0x0000, 0x003E, 0, false, {}},
           EraseCase{0x0040, 0x0040, 0, false, {}},
           EraseCase{0x0080, 0x0040, 0, false, {}},
       }) {
    // Starts as true so that a refusal has to clear it; the range test below starts from false so
    // that success has to set it.
    bool valid = true;
    const std::vector<std::uint8_t> bytes = BuildErasePages(c.from, c.to, c.fill, valid);
    ASSERT_EQ(valid, c.valid) << c.from << ".." << c.to;
    ASSERT_EQ(bytes.size(), c.addresses.size() * kPageSize);
    for (std::size_t k = 0; k < c.addresses.size(); ++k) {
      const auto page = std::span<const std::uint8_t>(bytes).subspan(k * kPageSize, kPageSize);
      EXPECT_EQ(PageAddress(page), c.addresses[k]);
      EXPECT_EQ(page[2], c.fill & 0xFF);
      EXPECT_EQ(page[129], (c.fill >> 8) & 0xFF);
      // The stored checksum matches the stored words.
      EXPECT_EQ(page[130] | (page[131] << 8), PageChecksum(page));
    }
  }
}

TEST(FirmwareImageTest, EraseRangeStaysInsideTheAddressSpace) {
  struct Range {
    int from;
    int to;
    const char* problem;  // null: valid
  };
  for (const Range& r : {
           // The order of the checks shows in the texts: a reversed range is named first, then the
           // address space, then the page size. From -64 to 63 is two whole pages, so only its
           // start is wrong. From INT_MIN to INT_MAX the length would overflow an int.
           Range{0x0000, 0xFFFF, nullptr},
           Range{0xFFC0, 0xFFFF, nullptr},
           Range{0x0040, 0x0040, "the end is not above the start"},
           Range{INT_MAX, INT_MIN, "the end is not above the start"},
           Range{INT_MIN, INT_MAX, "it leaves the 16-bit address space 0x0000~0xFFFF"},
           Range{-64, 63, "it leaves the 16-bit address space 0x0000~0xFFFF"},
           Range{0xFFC0, 0x1003F, "it leaves the 16-bit address space 0x0000~0xFFFF"},
           Range{0x0000, 0x10000, "it leaves the 16-bit address space 0x0000~0xFFFF"},
           Range{0x0000, 0x003E, "it is not a whole number of 64-word pages"},
       }) {
    const char* problem = EraseRangeProblem(r.from, r.to);
    // EXPECT_STREQ takes two null pointers as equal, so the valid rows need no case of their own.
    EXPECT_STREQ(problem, r.problem) << r.from << ".." << r.to;
    bool valid = false;
    const std::vector<std::uint8_t> bytes = BuildErasePages(r.from, r.to, 0, valid);
    EXPECT_EQ(valid, r.problem == nullptr);
    EXPECT_LE(bytes.size(), static_cast<std::size_t>(kMaxPages) * kPageSize);
  }
  // The whole address space is 1024 pages, the last at address 0xFFC0.
  bool valid = false;
  const std::vector<std::uint8_t> all = BuildErasePages(0, 0xFFFF, 0x1234, valid);
  ASSERT_EQ(all.size(), 1024 * kPageSize);
  EXPECT_EQ(PageAddress(std::span<const std::uint8_t>(all).subspan(1023 * kPageSize)), 0xFFC0);
}

// The most an image holds: 1024 whole pages, with trailing bytes as any file may have.
TEST(FirmwareImageTest, FileOf1024PagesAndATailLoads) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() /
      ("flashlink-1024-pages-" + std::to_string(::getpid()) + ".bin");
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // loaded. The tail is 131 bytes, one short of a page: it stays in bytes but adds nothing to
  // pageCount.
  std::ofstream(file, std::ios::binary) << std::string(1024 * kPageSize + 131, '\x11');
  EngineSettings settings;
  settings.interfaceType = 2;
  std::snprintf(settings.filePath, sizeof settings.filePath, "%s", file.string().c_str());
  HidLink link;  // never connected: loading a file needs no device
  IIAP engine(settings, link);
  EXPECT_EQ(engine.LoadFirmwareFile(), kResultOk);
  EXPECT_EQ(engine.image.pageCount, 1024);
  EXPECT_EQ(engine.image.bytes.size(), 1024 * kPageSize + 131);
  std::filesystem::remove(file);
}

// The address counts in the sum: 0x40 + 64 * 0xFFFF is 64 * 0x10000, whose low 16 bits are zero.
TEST(FirmwareImageTest, FullFillOnAddress0x40SumsToZero) {
  bool valid = false;
  const std::vector<std::uint8_t> bytes = BuildErasePages(0x40, 0x7F, 0xFFFF, valid);
  ASSERT_TRUE(valid);
  EXPECT_EQ(bytes[130], 0x00);
  EXPECT_EQ(bytes[131], 0x00);
}

TEST(FirmwareImageTest, SpiFirstPageIsRebuiltFromPage247) {
  FirmwareImage image;
  image.pageCount = 248;
  image.bytes.resize(248 * kPageSize);
  // The values wrap at 256, so page 247 starts with 92 where page 0 starts with 0, and a copy from
  // the wrong page shows.
  std::iota(image.bytes.begin(), image.bytes.end(), std::uint8_t{0});
  const std::vector<std::uint8_t> before = image.bytes;
  RebuildSpiFirstPage(image);
  const std::size_t source = 247 * kPageSize;
  for (std::size_t i = 0; i < 124; ++i) {
    ASSERT_EQ(image.bytes[i], before[source + i]) << i;
  }
  // These two data words are cleared, not copied; the last data word, at 128, comes from page 247
  // again.
  for (std::size_t i = 124; i < 128; ++i) {
    EXPECT_EQ(image.bytes[i], 0);
  }
  EXPECT_EQ(image.bytes[128], before[source + 128]);
  EXPECT_EQ(image.bytes[129], before[source + 129]);
  EXPECT_EQ(image.bytes[130] | (image.bytes[131] << 8), PageChecksum(image.Page(0)));
  // Everything but page 0 stays as it was, page 247 included.
  EXPECT_TRUE(
      std::equal(image.bytes.begin() + kPageSize, image.bytes.end(), before.begin() + kPageSize));
}

}  // namespace
}  // namespace flashlink
