// UTF-8 and UTF-16 both ways, paths made from UTF-8 and given back as it, and what is not
// valid UTF-8 (base/utf8.h).
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Utf8Case {
  const char* name;
  std::string text;
  bool valid;
  std::u16string wide;  // what the text gives as UTF-16
};

const Utf8Case kCases[] = {
    {"Ascii", "IAP\\IAP.ini", true, u"IAP\\IAP.ini"},
    {"Latin",
     "Pr\xC3\xBC"
     "fplatz",
     true, u"Pr\u00FCfplatz"},
    {"Czech",
     "Zku\xC5\xA1"
     "ebna \xC4\x8D"
     "1",
     true, u"Zku\u0161ebna \u010D1"},
    {"Cjk", "\xE6\xB8\xAC\xE8\xA9\xA6", true, u"\u6E2C\u8A66"},
    {"OutsideTheBasicPlane", "\xF0\x9F\x94\xA5", true, u"\U0001F525"},
    {"AnsiByte",
     "Pr\xFC"
     "f",
     false, u"Pr\uFFFDf"},
    {"CutSequence", "a\xE6\xB8", false, u"a\uFFFD\uFFFD"},
    {"OverlongSlash", "\xC0\xAF", false, u"\uFFFD\uFFFD"},
    {"Surrogate", "\xED\xA0\x80", false, u"\uFFFD\uFFFD\uFFFD"},
};

class Utf8TextTest : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8TextTest, ConvertsBothWaysAndTellsValidText) {
  const Utf8Case& c = GetParam();
  EXPECT_EQ(flashlink::IsUtf8(c.text), c.valid);
  EXPECT_EQ(flashlink::Utf16FromUtf8(c.text), c.wide);
  if (c.valid) {
    EXPECT_EQ(flashlink::Utf8FromUtf16(c.wide), c.text);
    EXPECT_EQ(flashlink::Utf8FromPath(flashlink::PathFromUtf8(c.text)), c.text);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, Utf8TextTest, ::testing::ValuesIn(kCases),
                         [](const auto& each) { return std::string(each.param.name); });

TEST(Utf8TextTest, AUnitWithoutItsPairIsTheReplacementCharacter) {
  EXPECT_EQ(flashlink::Utf8FromUtf16(std::u16string(u"a\xD800"
                                                    "b")),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(flashlink::Utf8FromUtf16(std::u16string(1, u'\xDC00')), "\xEF\xBF\xBD");
}

#ifdef _WIN32
// The path names the folder by its wide text, whatever the ANSI code page holds.
TEST(Utf8TextTest, APathHoldsTheWideTextOfItsUtf8) {
  EXPECT_EQ(flashlink::PathFromUtf8("C:\\\xE6\xB8\xAC\xE8\xA9\xA6").native(),
            std::wstring(L"C:\\\u6E2C\u8A66"));
}
#endif

}  // namespace
