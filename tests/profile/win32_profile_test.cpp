// The project's INI reader against the system's private-profile reader, on a table of
// files. On Windows the program reads its settings through the system's reader; on Linux
// through the project's, which follows the system's rules. Where the two differ, the row
// says how and why.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "profile/profile_reader.h"

namespace flashlink::testing {
namespace {

namespace fs = std::filesystem;

struct Lookup {
  const char* section;
  const char* key;
  const char* defaultText;
  // Set where the readers are known to differ: what each of them gives.
  const char* system = nullptr;
  const char* project = nullptr;
};

struct ProfileCase {
  const char* name;
  std::string contents;
  std::vector<Lookup> lookups;
};

std::string Utf16le(const std::string& ascii) {
  std::string bytes;
  for (const char c : ascii) {
    bytes.push_back(c);
    bytes.push_back('\0');
  }
  return bytes;
}

std::string SystemReads(const fs::path& file, const Lookup& lookup) {
  std::array<char, 512> buffer{};
  const DWORD length =
      ::GetPrivateProfileStringA(lookup.section, lookup.key, lookup.defaultText, buffer.data(),
                                 static_cast<DWORD>(buffer.size()), file.string().c_str());
  return std::string(buffer.data(), length);
}

const std::string kLong(600, 'x');

const ProfileCase kCases[] = {
    {"CrLf",
     "[IAP]\r\nWIN8_BRIDGE=0\r\nFW_FILE_PATH=.\\IAP\\fw.bin\r\n",
     {{"IAP", "WIN8_BRIDGE", "1"},
      {"IAP", "FW_FILE_PATH", "1"},
      {"IAP", "PID", "0x0"},
      {"Other", "WIN8_BRIDGE", "1"}}},
    {"Lf",
     "[IAP]\nWIN8_BRIDGE=0\nUpdate_FW=1\n",
     {{"IAP", "WIN8_BRIDGE", "1"}, {"IAP", "Update_FW", "0"}}},
    // Both end a line at a CR alone too.
    {"CrOnly",
     "[IAP]\rWIN8_BRIDGE=0\rUpdate_FW=1\r",
     {{"IAP", "WIN8_BRIDGE", "1"}, {"IAP", "Update_FW", "0"}}},
    // Both read UTF-16LE text that starts with its byte-order mark (Notepad's "Unicode").
    {"Utf16WithBom",
     "\xFF\xFE" + Utf16le("[IAP]\r\nWIN8_BRIDGE=0\r\nFW_FILE_PATH=fw.bin\r\n"),
     {{"IAP", "WIN8_BRIDGE", "1"}, {"IAP", "FW_FILE_PATH", "1"}}},
    {"Utf16WithoutBom", Utf16le("[IAP]\r\nWIN8_BRIDGE=0\r\n"), {{"IAP", "WIN8_BRIDGE", "1"}}},
    {"Utf8WithBom", "\xEF\xBB\xBF[IAP]\r\nVDD=2\r\n", {{"IAP", "VDD", "1"}}},
    {"NamesInAnyCase",
     "[iap]\r\nwin8_bridge=0\r\nUPDATE_FW=1\r\n",
     {{"IAP", "WIN8_BRIDGE", "1"}, {"Iap", "Update_FW", "0"}}},
    {"Blanks",
     "  [ IAP ]  \r\n  VDD  =  3  \r\n\tVIO\t=\t2\t\r\nFW FILE = a b \r\n",
     {{"IAP", "VDD", "1"}, {"IAP", "VIO", "1"}, {"IAP", "FW FILE", "1"}, {" IAP ", "VDD", "1"}}},
    {"Quotes",
     "[IAP]\r\nA=\"quoted\"\r\nB='single'\r\nC=\"mixed'\r\nD=\"\r\nE=\"\"\r\nF= \"spaced\" \r\n"
     "G=\"inner\" text\"\r\nH=\" blank \"\r\n",
     {{"IAP", "A", "-"},
      {"IAP", "B", "-"},
      {"IAP", "C", "-"},
      {"IAP", "D", "-"},
      {"IAP", "E", "-"},
      {"IAP", "F", "-"},
      {"IAP", "G", "-"},
      {"IAP", "H", "-"}}},
    // The system knows no comments: ";VDD=5" is a key named ";VDD" to it, which the
    // project's reader skips as a comment. A lookup of a real name agrees.
    {"Comments",
     "; settings\r\n[IAP] ; the station\r\n;VDD=5\r\nVDD=4\r\n# note\r\n#VIO=9\r\n"
     "VIO=3 ; trailing\r\n",
     {{"IAP", "VDD", "1"},
      {"IAP", ";VDD", "-", "5", "-"},
      {"IAP", "#VIO", "-", "9", "-"},
      {"IAP", "VIO", "1"}}},
    {"EmptyAndBareKeys",
     "[IAP]\r\nPID=\r\nVDD\r\nVIO =\r\n",
     {{"IAP", "PID", "0x0"}, {"IAP", "VDD", "1"}, {"IAP", "VIO", "1"}}},
    {"FirstOfTwice",
     "[IAP]\r\nVDD=2\r\nVDD=3\r\n[Other]\r\nVIO=1\r\n[iap]\r\nVDD=4\r\nVIO=5\r\n",
     {{"IAP", "VDD", "1"}, {"IAP", "VIO", "1"}}},
    {"LongValue", "[IAP]\r\nFW_FILE_PATH=" + kLong + "\r\n", {{"IAP", "FW_FILE_PATH", "1"}}},
    {"DefaultText",
     "[IAP]\r\n",
     {{"IAP", "PID", "0x0  "}, {"IAP", "PID", ""}, {"IAP", "PID", " 1 "}}},
    {"UnclosedSection",
     "[IAP\r\nVDD=2\r\n[Other]\r\nVIO=3\r\n",
     {{"IAP", "VDD", "1"}, {"Other", "VIO", "1"}}},
    {"KeysBeforeTheSection",
     "VDD=7\r\n[IAP]\r\nVIO=2\r\n",
     {{"IAP", "VDD", "1"}, {"IAP", "VIO", "1"}}},
    {"EqualsInTheValue", "[IAP]\r\nFW_FILE_PATH=a=b\r\n", {{"IAP", "FW_FILE_PATH", "1"}}},
    {"NoLineEndAtTheEnd", "[IAP]\r\nVDD=2", {{"IAP", "VDD", "1"}}},
};

class ProfileComparisonTest : public ::testing::TestWithParam<ProfileCase> {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("flashlink-profile-" + std::to_string(::GetCurrentProcessId()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
};

TEST_P(ProfileComparisonTest, ReadersAgreeOrDifferAsListed) {
  const ProfileCase& row = GetParam();
  const fs::path file = folder_ / (std::string(row.name) + ".ini");
  std::ofstream(file, std::ios::binary) << row.contents;
  for (const Lookup& lookup : row.lookups) {
    SCOPED_TRACE(std::string(lookup.section) + "/" + lookup.key);
    const std::string system = SystemReads(file, lookup);
    const std::string project =
        ReadProfileString(file, lookup.section, lookup.key, lookup.defaultText);
    if (lookup.system == nullptr) {
      EXPECT_EQ(project, system);
    } else {
      EXPECT_EQ(system, lookup.system);
      EXPECT_EQ(project, lookup.project);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ProfileComparisonTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ProfileCase>& row) {
                           return row.param.name;
                         });

TEST(ProfileComparisonMissingFileTest, BothGiveTheDefault) {
  const fs::path file = fs::temp_directory_path() / "flashlink-no-such-file.ini";
  const Lookup lookup{"IAP", "VDD", "1 "};
  EXPECT_EQ(SystemReads(file, lookup), "1");
  EXPECT_EQ(ReadProfileString(file, lookup.section, lookup.key, lookup.defaultText), "1");
}

}  // namespace
}  // namespace flashlink::testing
