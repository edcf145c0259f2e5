// The page count that scales the progress display.
#include "app/run/page_count.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/run/run_state.h"

namespace burnbox {
namespace {

class PageCountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        std::filesystem::temp_directory_path() / ("burnbox-pages-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string File(const std::string& name, std::size_t bytes) {
    const std::string path = (folder_ / name).string();
    std::ofstream(path, std::ios::binary) << std::string(bytes, '\x5a');
    return path;
  }

  std::filesystem::path folder_;
};

TEST_F(PageCountTest, WholePagesAreWhatTheLibraryPrograms) {
  EXPECT_EQ(CountWholePages(File("two.bin", 264)), 2);
  EXPECT_EQ(CountWholePages(File("trailing.bin", 300)), 2);  // 36 bytes never sent
  EXPECT_EQ(CountWholePages(File("short.bin", 131)), 0);
  EXPECT_EQ(CountWholePages((folder_ / "missing.bin").string()), -1);
  EXPECT_EQ(CountWholePages(folder_.string()), -1);
#ifndef _WIN32
  // A named pipe is no file: it is refused without waiting for a writer, as the engines
  // refuse it.
  const std::string pipe = (folder_ / "pipe.bin").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(CountWholePages(pipe), -1);
  EXPECT_EQ(CountFilePages(pipe), -1);
#endif
}

// The steps of one phase: every chip takes every page, and the I2C sequence writes the
// master's first page once on its own before.
TEST(PhaseSteps, AreThePagesOfEveryChipAndTheMastersFirstPass) {
  struct Row {
    int interfaceType, master, slave1, slave2;
    std::int32_t pages;
    std::int64_t steps;
  };
  const Row rows[] = {
      {2, 0x20, 0x22, 0x24, 4, 13}, {2, 0, 0x22, 0x24, 4, 8},
      {2, 0x20, 0, 0, 1, 2},        {3, 0x20, 0x22, 0x24, 248, 744},
      {6, 0x20, 0, 0, 248, 248},    {1, 0x20, 0x22, 0x24, 4, 12},
      {1, 0, 0, 0, 4, 0},           {0, 0x20, 0x22, 0x24, 4, 0},  // no sequence, no steps
      {7, 0x20, 0, 0, 4, 0},        {2, 0x20, 0x22, 0x24, 0, 0},
      {2, -0x20, 0, 0, 4, 5},  // a negative address is a chip the engines program
  };
  for (const Row& row : rows) {
    CIIapParam param;
    param.interfaceType = row.interfaceType;
    param.masterAddr = row.master;
    param.slave1Addr = row.slave1;
    param.slave2Addr = row.slave2;
    EXPECT_EQ(PhaseSteps(row.pages, param), row.steps)
        << "type " << row.interfaceType << ", master " << row.master << ", " << row.pages
        << " pages";
  }
}

TEST_F(PageCountTest, CountsWholePagesOnly) {
  EXPECT_EQ(CountFilePages(File("two.bin", 264)), 2);
  EXPECT_EQ(CountFilePages(File("odd.bin", 265)), -1);
  EXPECT_EQ(CountFilePages(File("empty.bin", 0)), 0);
  EXPECT_EQ(CountFilePages((folder_ / "missing.bin").string()), -1);
  EXPECT_EQ(CountFilePages(folder_.string()), -1);  // a folder is no file
}

TEST_F(PageCountTest, TotalsArePagesTimesChips) {
  const std::string twoPages = File("fw.bin", 264);
  const std::string threePages = File("bc.bin", 396);
  const std::string broken = File("broken.bin", 100);
  struct Row {
    const char* name;
    int master, slave1, slave2;
    bool doBootCode, doFirmware;
    std::string bootCode, firmware;
    bool counted;
    std::int32_t total;
  };
  const std::string trailing = File("trailing.bin", 300);
  const Row rows[] = {
      {"TrailingBytesAreNotPages", 0x20, 0x22, 0x24, false, true, "", trailing, true, 6},
      {"ThreeChipsTwoPagesNoBootCode", 0x20, 0x22, 0x24, false, true, broken, twoPages, true, 6},
      {"BothFiles", 0x20, 0x22, 0x24, true, true, threePages, twoPages, true, 15},
      {"AllAddressesZero", 0, 0, 0, true, true, threePages, twoPages, true, 0},
      // The library programs every address other than 0, a negative one too: the total
      // counts what it will report.
      {"NegativeAddressIsAChipToTheLibrary", 0x20, -1, 0, false, true, "", twoPages, true, 4},
      {"BrokenBootCodeStopsTheCount", 0x20, 0, 0, true, true, broken, twoPages, false, 0},
      {"BrokenFirmwareKeepsTheBootCode", 0x20, 0, 0, true, true, threePages, broken, false, 3},
      {"NoPhase", 0x20, 0x22, 0x24, false, false, broken, broken, true, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RunState run;
    CIIapParam& param = run.iapParam;
    param.masterAddr = row.master;
    param.slave1Addr = row.slave1;
    param.slave2Addr = row.slave2;
    PhaseSettings phases;
    phases.doBootCode = row.doBootCode;
    phases.doFirmware = row.doFirmware;
    phases.bootCodePath = row.bootCode;
    phases.firmwarePath = row.firmware;
    run.totalPages = 99;
    EXPECT_EQ(CountTotalPages(phases, run), row.counted);
    EXPECT_EQ(run.totalPages, row.total);
  }
}

}  // namespace
}  // namespace burnbox
