// Every result code that a bridge run, a recalibration or the library object itself can
// return, each provoked by one simulator fault, with the last message it leaves. After
// each, the same library object runs the phase again and succeeds: nothing is left
// broken behind.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "flashlink_fixture.h"

namespace flashlink::testing {
namespace {

// Says how a run's parameters depart from a plain, valid bridge run; Params turns each value into
// a changed path, flag or interface type. Simulator faults are separate and come from the row's
// scenario text.
enum class Prepare {
  kFile,
  kMissingFile,
  kFolderAsFile,
  kUnreadable,
  kShortRead,
  kBootCode,
  kRek,
  kNoEngine
};

// One row of the table. Rows are aggregates filled by position, so the two defaulted fields must
// stay last: most rows stop after lastMessage, and a row that needs scenarioLines has to give
// chipLines too, if only as "".
struct ResultCase {
  const char* name;
  std::string faults;  // scenario sections
  Prepare setup;
  ResultCode expected;
  std::string lastMessage;         // "" when no error message comes; {file} stands for the path
  std::string chipLines = "";      // more keys for every chip
  std::string scenarioLines = "";  // more keys for [scenario]
};

constexpr const char* kShortReadFile = "/sys/kernel/uevent_seqnum";
// A regular file whose read fails: the loopback interface has no link speed (EINVAL).
constexpr const char* kUnreadableFile = "/sys/class/net/lo/speed";

// Builds one fault section of the scenario. The number is part of the section's name, so two
// faults in one row need different numbers, as in WritePageRefused. The last line needs its
// newline too, because the next section is appended directly.
std::string Fault(int n, const std::string& lines) {
  return "[fault" + std::to_string(n) + "]\n" + lines;
}

// GoogleTest finds this by argument-dependent lookup and prints the row's name where it would
// otherwise dump the struct's bytes.
void PrintTo(const ResultCase& c, std::ostream* out) {
  *out << c.name;
}

class ResultCodeTest : public FlashlinkFixture, public ::testing::WithParamInterface<ResultCase> {
 protected:
  // Every setup begins with the same parameters, interface type 2 and a fresh file of 4 pages, and
  // then changes one thing. A failure can therefore be put down to that change or to the row's
  // scenario.
  CIIapParam Params(Prepare setup) {
    CIIapParam param = BridgeParams(2, MakeFirmwareFile(4));
    switch (setup) {
      case Prepare::kFile:
        break;
      case Prepare::kMissingFile:
        // The write is bounded by the array, so an overlong path would be cut but still
        // terminated. The test fills {file} from this same array and so compares with the path the
        // library really got.
        std::snprintf(param.filePath, sizeof param.filePath, "%s",
                      (folder_ / "missing.bin").string().c_str());
        break;
      case Prepare::kShortRead:
        // sysfs files claim a whole page as their size and hand over far less.
        std::snprintf(param.filePath, sizeof param.filePath, "%s", kShortReadFile);
        break;
      case Prepare::kUnreadable:
        std::snprintf(param.filePath, sizeof param.filePath, "%s", kUnreadableFile);
        break;
      case Prepare::kFolderAsFile:
        // A folder exists and has a valid path, yet the row expects kResultFileOpen with a message
        // of its own, not a read error.
        std::snprintf(param.filePath, sizeof param.filePath, "%s", folder_.string().c_str());
        break;
      case Prepare::kBootCode:
        param.updateBootCode = true;
        break;
      case Prepare::kRek:
        param.rekMode = 1;
        break;
      case Prepare::kNoEngine:
        param.interfaceType = 9;
        break;
    }
    return param;
  }
};

TEST_P(ResultCodeTest, ComesWithItsLastMessage) {
  const ResultCase& c = GetParam();
  // Must be tested before the run: a path that does not exist gives kResultFileOpen, as the
  // FileMissing row shows, and the row would fail for a reason that has nothing to do with short
  // reads.
  if (c.setup == Prepare::kShortRead && !std::filesystem::exists(kShortReadFile)) {
    GTEST_SKIP() << kShortReadFile << " is not there";
  }
  if (c.setup == Prepare::kUnreadable && !std::filesystem::exists(kUnreadableFile)) {
    GTEST_SKIP() << kUnreadableFile << " is not there";
  }
  // Mind the order: the scenario lines go before the chip lines here, the reverse of their order
  // in ResultCase. Both are strings, so a swap would still compile.
  Start(BridgeScenario("i2c", "", c.faults, c.scenarioLines, c.chipLines));
  CIIapParam param = Params(c.setup);
  std::string lastMessage = c.lastMessage;
  // The path is known only once Params has run, so the placeholder is filled here. 6 is the length
  // of "{file}": in "Create {file} file handle error!" it is found at 7, and characters 7 to 12
  // give way to the path. Only the first one is replaced.
  if (const auto at = lastMessage.find("{file}"); at != std::string::npos) {
    lastMessage.replace(at, 6, param.filePath);
  }
  EXPECT_EQ(RunPhase(param), c.expected);
  // An empty lastMessage is a check too: the run must still return its failure code, but no
  // message of the error kind may come. Other kinds are allowed. MainNotWritten is such a row.
  if (c.lastMessage.empty()) {
    for (const Message& message : RecordedMessages()) {
      EXPECT_NE(message.kind, kMessageError) << message.text;
    }
  } else {
    ASSERT_FALSE(RecordedMessages().empty());
    // Searches from the back, since messages of other kinds may follow the last error. Errors
    // before it are not compared.
    const auto last = std::find_if(RecordedMessages().rbegin(), RecordedMessages().rend(),
                                   [](const Message& m) { return m.kind == kMessageError; });
    // Has to be an ASSERT: with no error message at all, the next line would dereference the end
    // iterator.
    ASSERT_NE(last, RecordedMessages().rend());
    EXPECT_EQ(last->text, lastMessage);
  }
  EXPECT_FALSE(library_->IsConnect());

  // Only where the cause can pass. The other setups fail through their parameters or, for
  // kBootCode, through the chips' lasting boot_status, and NoDevice through the scenario's vendor
  // id. A new kFile or kRek row therefore needs a fault that its first run uses up.
  if ((c.setup == Prepare::kFile || c.setup == Prepare::kRek) && c.expected != kResultNoDevice) {
    CIIapParam again = Params(c.setup);
    EXPECT_EQ(RunPhase(again), kResultOk);
  }
}

// Faults can be combined to steer the outcome. In WritePageRefused, fault 1 drops three answers of
// slave1, and fault 2 skips three and then replaces one with 00, so the run ends with a refusal
// and not with the timeout that drops alone give. In FileUnreadable, error code 22 is EINVAL on
// Linux.
INSTANTIATE_TEST_SUITE_P(
    Bridge, ResultCodeTest,
    ::testing::Values(
        ResultCase{"NoDevice", "", Prepare::kFile, kResultNoDevice,
                   "Connect to device (PID=0xb) failed", "", "vendor_id = 0x0001\n"},
        ResultCase{"FileMissing", "", Prepare::kMissingFile, kResultFileOpen,
                   "Create {file} file handle error!"},
        ResultCase{"FileUnreadable", "", Prepare::kUnreadable, kResultFileRead,
                   "Read File {file} error! error code = 22\n"},
        ResultCase{"FolderAsFile", "", Prepare::kFolderAsFile, kResultFileOpen,
                   "IAP file {file} is a directory, not a regular file"},
        ResultCase{"FileShorterThanItsSize", "", Prepare::kShortRead, kResultFileShort,
                   "Read file size error!"},
        // Interface type 9 selects no bus at the bridge, so no hello comes either.
        ResultCase{"NoEngine", "", Prepare::kNoEngine, kResultNoSequence,
                   "GetACK timeout after [Wait Hello...]!"},
        ResultCase{"SelectNotWritten", Fault(1, "kind = stall\ncommand = select\n"), Prepare::kFile,
                   kResultSelectWrite, "[ERR] Slave 2 cannot Into IAP Mode"},
        ResultCase{"EnterWordNotWritten", Fault(1, "kind = stall\ncommand = enter_iap\n"),
                   Prepare::kFile, kResultEnterIapWrite, "[ERR] Slave 2 cannot Into IAP Mode"},
        ResultCase{"RunIapNotWritten", Fault(1, "kind = stall\ncommand = run_iap\n"),
                   Prepare::kFile, kResultRunIapWrite, "Clear Master Last Page- FW Record Fail!!"},
        ResultCase{"RunIapTimesOut",
                   Fault(1, "kind = drop\ncommand = run_iap\nchip = slave2\ncount = 3\n"),
                   Prepare::kFile, kResultRunIapTimeout, "Slave 2 Record Fail"},
        ResultCase{"RunIapRefused",
                   Fault(1,
                         "kind = replace\ncommand = run_iap\nchip = slave1\ncount = 3\n"
                         "answer = e0\n"),
                   Prepare::kFile, kResultRunIapRefused, "Slave 1 Record Fail"},
        ResultCase{"WritePageNotWritten",
                   Fault(1, "kind = stall\ncommand = write_page\nskip = 2\n"), Prepare::kFile,
                   kResultWritePageWrite, "Slave 2 Record Fail"},
        ResultCase{"WritePageTimesOut",
                   Fault(1, "kind = drop\ncommand = write_page\nchip = master\ncount = 4\n"),
                   Prepare::kFile, kResultWritePageTimeout,
                   "Clear Master Last Page- FW Record Fail!!"},
        ResultCase{"WritePageRefused",
                   Fault(1, "kind = drop\ncommand = write_page\nchip = slave1\ncount = 3\n") +
                       Fault(2,
                             "kind = replace\ncommand = write_page\nchip = slave1\nskip = 3\n"
                             "answer = 00\n"),
                   Prepare::kFile, kResultWritePageRefused, "Slave 1 Record Fail"},
        ResultCase{"FeedbackNotWritten", Fault(1, "kind = stall\ncommand = feedback\n"),
                   Prepare::kFile, kResultFeedbackWrite,
                   "Clear Master Last Page- FW Record Fail!!"},
        ResultCase{"PageBadFiveTimes",
                   Fault(1, "kind = corrupt_page\nchip = slave2\npage = 1\ncount = 5\n"),
                   Prepare::kFile, kResultPageFailed, "Slave 2 Record Fail"},
        ResultCase{"MainNotWritten", Fault(1, "kind = stall\ncommand = main\n"), Prepare::kFile,
                   kResultMainWrite, ""},
        ResultCase{"BootCodeChecksum", "", Prepare::kBootCode, kResultBootCodeUpdate,
                   "FAIL: Checksum mismatch of embedded Boot code", "boot_status = U\n"},
        ResultCase{"RekUnlockNotWritten", Fault(1, "kind = stall\ncommand = unlock\n"),
                   Prepare::kRek, kResultRekUnlockWrite, ""},
        ResultCase{"RekNotWritten", Fault(1, "kind = stall\ncommand = rek\n"), Prepare::kRek,
                   kResultRekWrite, ""},
        ResultCase{"RekTimesOut", Fault(1, "kind = drop\ncommand = rek\n"), Prepare::kRek,
                   kResultRekTimeout, "ReK ACK timeout"},
        ResultCase{"RekRefused", Fault(1, "kind = replace\ncommand = rek\nanswer = 66 66 66 00\n"),
                   Prepare::kRek, kResultRekRefused, ""}),
    [](const ::testing::TestParamInfo<ResultCase>& param) {
      // Becomes the end of the test's name, so each row's name must be unique in the table and
      // hold only letters, digits or underscores.
      return std::string(param.param.name);
    });

// The table of result codes is the one list: every code in it once, with a name and a
// text of its own, and every code that the header defines is in it.
TEST(ResultTableTest, HoldsEveryCodeOnceWithANameAndAText) {
  // Each set catches repeats: insert reports false in its second member when the value is already
  // there.
  std::set<ResultCode> codes;
  std::set<std::string> names;
  std::set<std::string> texts;
  for (const FlashlinkResult& result : kFlashlinkResults) {
    EXPECT_TRUE(codes.insert(result.code).second) << result.code;
    // These two stop the test, because building a std::string from a null pointer further down
    // would be undefined.
    ASSERT_NE(result.name, nullptr);
    ASSERT_NE(result.text, nullptr);
    EXPECT_STRNE(result.name, "");
    // "UNKNOWN" is what the lookup gives for a code outside the table, so a row of that name could
    // not be told from a miss.
    EXPECT_STRNE(result.name, "UNKNOWN");
    EXPECT_STRNE(result.text, "");
    EXPECT_TRUE(names.insert(result.name).second) << result.name;
    EXPECT_TRUE(texts.insert(result.text).second) << result.text;
    EXPECT_STREQ(FlashlinkResultName(result.code), result.name);
  }
  EXPECT_STREQ(FlashlinkResultName(0), "UNKNOWN");
  EXPECT_STREQ(FlashlinkResultName(-999), "UNKNOWN");

  // Every kResult constant, as the header defines it.
  std::ifstream header(FLASHLINK_HEADER);
  ASSERT_TRUE(header.is_open()) << FLASHLINK_HEADER;
  std::stringstream text;
  text << header.rdbuf();
  const std::string source = text.str();
  // Reads the header as text and knows one spelling only: single spaces and a decimal value, all
  // on one line. A constant written otherwise, in hexadecimal for instance, is not counted.
  const std::regex constant(R"(inline constexpr ResultCode (kResult\w+) = (-?\d+);)");
  int defined = 0;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), constant);
       it != std::sregex_iterator(); ++it) {
    ++defined;
    EXPECT_EQ(codes.count(std::stoi((*it)[2].str())), 1u) << (*it)[1].str() << " is not listed";
  }
  // The loop shows that each constant found is in the table; equal counts then show, as long as
  // the constants' values differ, that no row lacks its constant.
  EXPECT_EQ(defined, static_cast<int>(codes.size()));
}

// The C interface's constants are the table's: FLASHLINK_RESULT_ and the code's name, with its
// value, for every row and no other; and its functions tell the table's name and text.
TEST(ResultTableTest, TheCInterfaceNamesEveryCodeAsTheTableDoes) {
  std::ifstream header(FLASHLINK_C_HEADER);
  ASSERT_TRUE(header.is_open()) << FLASHLINK_C_HEADER;
  std::stringstream text;
  text << header.rdbuf();
  const std::string source = text.str();
  std::map<std::string, ResultCode> constants;
  // The prefix stays outside the group, so the captured name can be compared with the table's as
  // it is. The comma is part of the pattern: the last enumerator needs one too, or it is missed.
  const std::regex constant(R"(\bFLASHLINK_RESULT_(\w+) = (-?\d+),)");
  for (auto it = std::sregex_iterator(source.begin(), source.end(), constant);
       it != std::sregex_iterator(); ++it) {
    // emplace keeps the first entry and reports false for a second one, so a repeated name shows
    // up here and does not vanish in the map.
    EXPECT_TRUE(constants.emplace((*it)[1].str(), std::stoi((*it)[2].str())).second)
        << (*it)[1].str() << " twice";
  }
  std::map<std::string, ResultCode> table;
  for (const FlashlinkResult& result : kFlashlinkResults) {
    table.emplace(result.name, result.code);
    EXPECT_STREQ(FlashlinkResultCodeName(result.code), result.name);
    EXPECT_STREQ(FlashlinkResultCodeText(result.code), result.text);
  }
  // Comparing whole maps works in both directions: a constant without a row, a row without a
  // constant and a differing value all fail.
  EXPECT_EQ(constants, table);
  // A code outside the table still gets a name and a text from the C functions, not a null
  // pointer.
  EXPECT_STREQ(FlashlinkResultCodeName(0), "UNKNOWN");
  EXPECT_STREQ(FlashlinkResultCodeText(0), "unknown result code");
}

}  // namespace
}  // namespace flashlink::testing
