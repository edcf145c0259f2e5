// The production record known by its path: a record removed or rotated while a station runs
// is made anew at its path, with a note, and no line goes to the old file; a record that is
// one of the station's own files is refused before anything is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/station/record_file.h"
#include "app/station/run_record.h"
#include "base/utf8.h"
#include "tests/support/process_id.h"

namespace burnbox {
namespace {

namespace fs = std::filesystem;

class RecordFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("burnbox-record-" + flashlink::testing::ProcessId());
    fs::create_directories(folder_);
    path_ = (folder_ / "record.jsonl").string();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  static std::vector<std::string> Lines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    return lines;
  }

  fs::path folder_;
  std::string path_;
};

TEST_F(RecordFileTest, ARemovedOrRotatedRecordIsMadeAnewAtItsPath) {
  struct Row {
    const char* name;
    bool rotate;  // renamed away (logrotate) rather than removed
  };
  for (const Row row : {Row{"rotated", true}, Row{"removed", false}}) {
    SCOPED_TRACE(row.name);
    RecordFile record;
    std::string error;
    ASSERT_TRUE(record.Open(path_, error)) << error;
    RunRecord line;
    ASSERT_TRUE(record.Append(line, error)) << error;
    EXPECT_TRUE(record.Note().empty());
    const fs::path old = folder_ / "record.jsonl.1";
    if (row.rotate) {
      fs::rename(path_, old);
    } else {
      fs::remove(path_);
    }
    ASSERT_TRUE(record.Append(line, error)) << error;
    EXPECT_NE(record.Note().find("was made anew"), std::string::npos) << record.Note();
    EXPECT_EQ(Lines(path_).size(), 1u);
    EXPECT_EQ(Lines(old).size(), row.rotate ? 1u : 0u);
    ASSERT_TRUE(record.Append(line, error)) << error;
    EXPECT_TRUE(record.Note().empty());
    EXPECT_EQ(Lines(path_).size(), 2u);
    record.Close();
    fs::remove(path_);
    fs::remove(old);
  }
}

TEST_F(RecordFileTest, ARecordThatIsAStationFileIsRefused) {
  const fs::path settings = folder_ / "IAP.ini";
  std::ofstream(settings) << "[IAP]\n";
  const fs::path link = folder_ / "IAP-link.ini";
  std::error_code error;
  fs::create_hard_link(settings, link, error);
  const std::vector<std::pair<std::string, std::string>> files{
      {"the log file", (folder_ / "log.txt").string()}, {"the settings file", settings.string()}};
  EXPECT_FALSE(RecordSharesAFile(path_, files));  // none of them
  const auto same = RecordSharesAFile(settings.string(), files);
  ASSERT_TRUE(same);
  EXPECT_NE(same->find("is the same file as the settings file"), std::string::npos) << *same;
  if (!error) {
    EXPECT_TRUE(RecordSharesAFile(link.string(), files));  // another name, the same file
  }
}

// A record or log in a folder that is not there is refused, in the same words everywhere.
TEST_F(RecordFileTest, AFileInAMissingFolderIsRefusedSayingSo) {
  const fs::path folder = folder_ / "missing";
  const std::string path = flashlink::Utf8FromPath(folder / "record.jsonl");
  const std::string words = ": its folder " + flashlink::Utf8FromPath(folder) + " does not exist";
  RecordFile record;
  std::string error;
  EXPECT_FALSE(record.Open(path, error));
  EXPECT_EQ(error, "cannot open the record file " + path + words);
  error.clear();
  EXPECT_EQ(OpenForAppend(path, error, "log file"), -1);
  EXPECT_EQ(error, "cannot open the log file " + path + words);
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace burnbox
