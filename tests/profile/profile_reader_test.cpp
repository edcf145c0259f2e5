#include "profile/profile_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "tests/support/process_id.h"

namespace flashlink {
namespace {

// One settings text read the way a Windows-written IAP.ini is read.
constexpr std::string_view kSettings =
    "\xEF\xBB\xBF"
    "; written on the other platform\r\n"
    "orphan=before any section\r\n"
    "[IAP]\r\n"
    "  Master_Addr  =  0x20  \r\n"
    "FILE_PATH=\"C:\\fw\\main.bin\"\r\n"
    "Quoted='single'\r\n"
    "Half=\"open\r\n"
    "Empty=\r\n"
    "Inline=5 ; not a comment here\r\n"
    "# a comment too\r\n"
    "no equals sign\r\n"
    "=no key\r\n"
    "Twice=first\r\n"
    "twice=second\r\n"
    "[ Other ]\n"
    "key=other\n"
    "[iap]\n"
    "Late=in a second IAP section\n";

// An expected value of nullopt means not found, which differs from an empty string: "Empty=" must
// yield "".
struct LookupCase {
  const char* section;
  const char* key;
  std::optional<std::string> value;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LookupCase. It makes a failing case print as, say, [IAP] Twice.
void PrintTo(const LookupCase& c, std::ostream* out) {
  *out << "[" << c.section << "] " << c.key;
}

class ProfileLookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(ProfileLookupTest, FindsLikeThePrivateProfileReader) {
  const Profile profile = Profile::Parse(kSettings);
  EXPECT_EQ(profile.Find(GetParam().section, GetParam().key), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileLookupTest,
    ::testing::Values(LookupCase{"IAP", "MASTER_ADDR", "0x20"},  // case and blanks
                      LookupCase{"iap", " master_addr ", "0x20"},
                      LookupCase{"IAP", "file_path", "C:\\fw\\main.bin"},  // quotes dropped
                      LookupCase{"IAP", "Quoted", "single"},
                      LookupCase{"IAP", "Half", "\"open"},  // an unmatched quote stays
                      LookupCase{"IAP", "Empty", ""},       // present but empty
                      LookupCase{"IAP", "Inline", "5 ; not a comment here"},
                      LookupCase{"IAP", "Twice", "first"},  // the first one counts
                      LookupCase{"IAP", "no equals sign", std::nullopt},
                      LookupCase{"IAP", "orphan", std::nullopt},
                      LookupCase{"IAP", "Late", std::nullopt},  // second section ignored
                      LookupCase{"OTHER", "KEY", "other"}, LookupCase{"IAP", "key", std::nullopt},
                      LookupCase{"Missing", "key", std::nullopt}));

TEST(ProfileReaderTest, ListsSectionsAndKeysOnceInFileOrder) {
  const Profile profile = Profile::Parse(kSettings);
  // The later [iap] adds no second entry, and the blanks inside "[ Other ]" are dropped.
  EXPECT_EQ(profile.SectionNames(), (std::vector<std::string>{"IAP", "Other"}));
  // Twice and twice count as one key, listed in its first spelling. The lines without a key or an
  // equals sign add nothing.
  EXPECT_EQ(profile.KeyNames("iap"),
            (std::vector<std::string>{"Master_Addr", "FILE_PATH", "Quoted", "Half", "Empty",
                                      "Inline", "Twice"}));
  EXPECT_TRUE(profile.HasSection("other"));
  EXPECT_FALSE(profile.HasSection("none"));
}

TEST(ProfileReaderTest, ValuesAndDefaultsAreCutTo511Characters) {
  const std::string longValue(600, 'x');
  // The joined text is a temporary that ends with this statement, so the profile must not keep
  // views into it.
  const Profile profile = Profile::Parse("[s]\nk=" + longValue + "\n");
  EXPECT_EQ(profile.Find("s", "k"), std::string(kProfileValueMax, 'x'));
  EXPECT_EQ(profile.ValueLength("s", "K"), 600u);  // what tells that it was cut
  // The length is counted after blanks and quotes are stripped, so " 'abc' " gives 3.
  EXPECT_EQ(Profile::Parse("[s]\nk= 'abc' \n").ValueLength("s", "k"), 3u);
  EXPECT_EQ(profile.ValueLength("s", "missing"), std::nullopt);
  EXPECT_EQ(profile.Get("s", "missing", longValue), std::string(kProfileValueMax, 'x'));
  // Unlike a value in the text, a default keeps its leading blanks.
  EXPECT_EQ(profile.Get("s", "missing", "  fallback  "), "  fallback");  // trailing blanks go
}

TEST(ProfileReaderTest, ReadsAFileOrGivesTheDefault) {
  const std::filesystem::path dir = ::testing::TempDir();
  const std::filesystem::path file =
      dir / ("profile_reader_test_" + flashlink::testing::ProcessId() + ".ini");
  {
    std::ofstream out(file, std::ios::binary);
    out << "[IAP]\r\nPID=0x0b\r\n";
  }
  EXPECT_EQ(ReadProfileString(file, "iap", "pid", "0"), "0x0b");
  EXPECT_EQ(ReadProfileString(file, "iap", "vid", "0"), "0");
  EXPECT_EQ(ReadProfileString(dir / "no_such_file.ini", "iap", "pid", "none "), "none");
  ASSERT_TRUE(Profile::Load(file).has_value());
  EXPECT_FALSE(Profile::Load(dir / "no_such_file.ini").has_value());
  std::filesystem::remove(file);
}

// A file past the limit is refused without being read whole; so is a device that never
// ends.
TEST(ProfileReaderTest, ReadsNoFileLargerThanTheLimit) {
  const std::filesystem::path file =
      std::filesystem::path(::testing::TempDir()) /
      ("profile_reader_limit_" + flashlink::testing::ProcessId() + ".ini");
  std::ofstream(file, std::ios::binary) << "[s]\nk=v\n";  // 8 bytes
  std::string problem;
  EXPECT_EQ(ReadFileAtMost(file, 8, problem), "[s]\nk=v\n");
  EXPECT_EQ(ReadFileAtMost(file, 7, problem), std::nullopt);
  EXPECT_EQ(problem, "is larger than 7 bytes (it has 8)");
  EXPECT_FALSE(Profile::Load(file, 7, &problem).has_value());
  ASSERT_TRUE(Profile::Load(file, 8).has_value());
  EXPECT_EQ(Profile::Load(file, 8)->Find("s", "k"), "v");
  EXPECT_EQ(ReadFileAtMost(file.string() + ".none", 8, problem), std::nullopt);
  EXPECT_EQ(problem, "cannot be read");
  std::filesystem::remove(file);
#ifndef _WIN32
  EXPECT_EQ(ReadFileAtMost("/dev/zero", kProfileFileMax, problem), std::nullopt);
  EXPECT_EQ(problem, "is larger than 1048576 bytes");
#endif
}

}  // namespace
}  // namespace flashlink
