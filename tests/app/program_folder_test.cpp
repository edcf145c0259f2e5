// Where the program finds its settings: IAP/IAP.ini beside the program wins; an installed
// program without one takes the station folder's.
#include "app/settings/program_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>

namespace burnbox {
namespace {

namespace fs = std::filesystem;

class ProgramFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    // A folder of this process's own (mkdtemp is not in Windows's C library).
    root_ = fs::temp_directory_path() / ("program-folder-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    ASSERT_TRUE(fs::create_directory(root_)) << root_;
    beside_ = root_ / "usr" / "bin";
    station_ = root_ / "etc" / "burnbox";
    fs::create_directories(beside_);
    fs::create_directories(station_);
  }
  void TearDown() override { fs::remove_all(root_); }

  static void PutSettings(const fs::path& folder) {
    fs::create_directories(folder / "IAP");
    std::ofstream(SettingsFileIn(folder)) << "[IAP]\n";
  }

  fs::path root_, beside_, station_;
};

TEST_F(ProgramFolderTest, SettingsBesideTheProgramFirstThenTheStationFolder) {
  struct Row {
    const char* name;
    bool beside;
    bool station;
    bool expectStation;
  };
  const Row rows[] = {
      {"beside only", true, false, false},
      {"both", true, true, false},
      {"station only", false, true, true},
      {"neither: the program's own folder names what is missing", false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(beside_ / "IAP");
    fs::remove_all(station_ / "IAP");
    if (row.beside) {
      PutSettings(beside_);
    }
    if (row.station) {
      PutSettings(station_);
    }
    EXPECT_EQ(ChooseProgramFolder(beside_, station_), row.expectStation ? station_ : beside_);
  }
}

TEST_F(ProgramFolderTest, AnIapFolderWithoutItsSettingsFileDoesNotCount) {
  fs::create_directories(beside_ / "IAP");
  PutSettings(station_);
  EXPECT_EQ(ChooseProgramFolder(beside_, station_), station_);
}

TEST(ProgramFolder, TheStationFolderIsAnAbsoluteBurnboxFolder) {
#ifdef _WIN32
  // Programs on Windows are not installed into system folders: there is no station folder.
  EXPECT_TRUE(StationFolder().empty());
#else
  EXPECT_TRUE(StationFolder().is_absolute());
  EXPECT_EQ(StationFolder().filename(), "burnbox");
#endif
  EXPECT_FALSE(ExecutableFolder().empty());
}

}  // namespace
}  // namespace burnbox
