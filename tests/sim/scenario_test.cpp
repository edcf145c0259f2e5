/*
 * Checks how scenario text becomes a simulation and what that simulation leaves on disk. The
 * parameterized suites load the shipped scenarios and a table of bad ones, comparing parsed fields
 * or the exact error text; a failed load gives a null simulation and a filled error. The output
 * tests write pages through the shared test link on a virtual clock, then read back the transcript
 * and the flash dumps, whose contents depend on that clock and on the order of the writes. The
 * last test repeats a short exchange on the steady clock, installing and releasing the link
 * itself.
 */
#include "sim/scenario.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "base/posix_compat.h"
#include "sim_fixture.h"
#include "tests/support/process_id.h"

namespace flashlink::testing {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on platforms that translate line ends. A file that
// cannot be opened gives an empty vector, not a failure, so callers compare contents or sizes.
std::vector<std::uint8_t> ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A missing file gives no lines, so a caller has to check the count before it indexes.
std::vector<std::string> ReadLines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// The values a shipped scenario must load with; `bus` and `entersIap` are compared with the
// scenario's bridge settings even for a usb device.
struct ShippedCase {
  const char* file;
  sim::DeviceKind device;
  sim::Bus bus;
  bool entersIap;
};

// GoogleTest finds this overload through the argument's namespace and prints the file name in
// place of the struct's raw bytes.
void PrintTo(const ShippedCase& c, std::ostream* out) {
  *out << c.file;
}

class ShippedScenarioTest : public ::testing::TestWithParam<ShippedCase> {};

// The ASSERT comes before the reference is taken because a failed load has no simulation to ask.
// `scenario` points into `loaded`, which lives to the end of the test. Chip names are compared in
// order, so master has to come first.
TEST_P(ShippedScenarioTest, LoadsWithMasterAndTwoSlaves) {
  const sim::LoadedSimulation loaded = sim::Simulation::FromFile(
      fs::path(FLASHLINK_SCENARIOS_DIR) / GetParam().file, std::make_shared<VirtualClock>());
  ASSERT_TRUE(loaded.simulation) << loaded.error;
  const sim::Scenario& scenario = loaded.simulation->scenario();
  EXPECT_EQ(scenario.device, GetParam().device);
  EXPECT_EQ(scenario.bridge.bus, GetParam().bus);
  EXPECT_EQ(scenario.bridge.entersIap, GetParam().entersIap);
  EXPECT_EQ(loaded.simulation->board().ChipNames(),
            (std::vector<std::string>{"master", "slave1", "slave2"}));
}

// A usb scenario may not have a [bridge] section, so the bus and `entersIap` of the usb row are
// what the loader leaves there when nothing sets them.
INSTANTIATE_TEST_SUITE_P(
    Files, ShippedScenarioTest,
    ::testing::Values(ShippedCase{"bridge_i2c.ini", sim::DeviceKind::kBridge, sim::Bus::kI2c,
                                  false},
                      ShippedCase{"bridge_spi.ini", sim::DeviceKind::kBridge, sim::Bus::kSpi, true},
                      ShippedCase{"usb_touch.ini", sim::DeviceKind::kUsb, sim::Bus::kI2c, false}));

struct ErrorCase {
  const char* text;
  const char* error;
};

void PrintTo(const ErrorCase& c, std::ostream* out) {
  *out << c.error;
}

class ScenarioErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// The whole message is compared, so rewording an error in the loader means changing its row here
// too.
TEST_P(ScenarioErrorTest, NamesTheSectionAndKey) {
  const sim::LoadedSimulation loaded =
      sim::Simulation::FromText(GetParam().text, std::make_shared<VirtualClock>());
  EXPECT_FALSE(loaded.simulation);
  EXPECT_EQ(loaded.error, GetParam().error);
}

// Messages read "[section] key: reason"; when the section itself is refused the key is empty,
// which leaves the space before the colon in "[bridge] : not a section". Several rows sit on a
// boundary: unplugged_ms equal to plugged_ms (500 and 500) is refused, and a board plugged in at
// 800 clashes with one that holds the same port until 900.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScenarioErrorTest,
    ::testing::Values(
        ErrorCase{"[bridge]\nbus = i2c\n", "[scenario] device: missing (bridge or usb)"},
        ErrorCase{"[scenario]\ndevice = serial\n",
                  "[scenario] device: \"serial\" is not one of bridge, usb"},
        ErrorCase{"[scenario]\ndevice = bridge\nlatency = 3\n",
                  "[scenario] latency: not a key of this section"},
        ErrorCase{"[scenario]\ndevice = bridge\n[master]\naddress = 0x1zz\n",
                  "[master] address: \"0x1zz\" is not a number from 1 to 255"},
        ErrorCase{"[scenario]\ndevice = usb\n[bridge]\nbus = spi\n",
                  "[bridge] : not a section of a usb scenario"},
        ErrorCase{"[scenario]\ndevice = bridge\n[master]\naddress = 0x20\n"
                  "[fault]\nkind = drop\ncommand = feedback\nchip = slave1\n",
                  "[fault] chip: \"slave1\" is not a chip of this scenario"},
        ErrorCase{"[scenario]\ndevice = bridge\n[fault]\nkind = stall\ncommand = hello\n",
                  "[fault] command: \"hello\" is not a command that is sent"},
        ErrorCase{"[scenario]\ndevice = bridge\n[fault]\nkind = replace\ncommand = run_iap\n",
                  "[fault] answer: hex bytes wanted, e.g. \"e0 00\""},
        ErrorCase{"[scenario]\ndevice = bridge\n[plug]\nusb_port = 1-1\n",
                  "[plug] serial: missing: give the board's serial number, or nothing for none"},
        ErrorCase{"[scenario]\ndevice = bridge\n[plug]\nserial = A\nat_ms = 3\n",
                  "[plug] at_ms: not a key of this section"},
        ErrorCase{"[scenario]\ndevice = bridge\n[plug]\nserial = A\nplugged_ms = 500\n"
                  "unplugged_ms = 500\n",
                  "[plug] unplugged_ms: 500 is not after plugged_ms (500)"},
        ErrorCase{"[scenario]\ndevice = bridge\n[plug]\nserial = A\nplugged_ms = -1\n",
                  "[plug] plugged_ms: \"-1\" is not a number from 0 to 3600000"},
        ErrorCase{"[scenario]\ndevice = bridge\n[plug]\nserial = A\nusb_port = 1-1\n"
                  "unplugged_ms = 900\n[plug2]\nserial = B\nusb_port = 1-1\nplugged_ms = 800\n",
                  "[plug2] plugged_ms: USB port 1-1 still holds the board of [plug] until 900 ms"},
        ErrorCase{"[scenario]\ndevice = bridge\nserial = X\n[plug]\nserial = A\n",
                  "[scenario] serial: each [plug] section names its own board's; not here as "
                  "well"}));

// A timeline of `boards` boards, one after another, each for a millisecond.
std::string LongTimeline(std::size_t boards) {
  std::string text = "[scenario]\ndevice = bridge\n[master]\naddress = 0x20\n";
  // Board n stays from n to n + 1 ms, so board 1 leaves at 2, just when board 2 arrives. Even
  // board 10001 ends at 10002 ms, far below the 3600000 that plugged_ms allows, so it is the
  // number of boards that gets refused and not a time.
  for (std::size_t n = 1; n <= boards; ++n) {
    text += "[plug" + std::to_string(n) + "]\nserial = S" + std::to_string(n) +
            "\nplugged_ms = " + std::to_string(n) + "\nunplugged_ms = " + std::to_string(n + 1) +
            "\n";
  }
  return text;
}

TEST(ScenarioTimelineTest, TakesAsManyBoardsAsTheLimitAndRefusesOneMore) {
  const sim::LoadedSimulation most =
      sim::Simulation::FromText(LongTimeline(sim::kMaxPlugs), std::make_shared<VirtualClock>());
  ASSERT_TRUE(most.simulation) << most.error;
  EXPECT_EQ(most.simulation->UnitCount(), sim::kMaxPlugs);
  // Pins the constant because the error text looked for below spells the number out.
  EXPECT_EQ(sim::kMaxPlugs, 10000u);

  const sim::LoadedSimulation over =
      sim::Simulation::FromText(LongTimeline(sim::kMaxPlugs + 1), std::make_shared<VirtualClock>());
  EXPECT_FALSE(over.simulation);
  EXPECT_NE(over.error.find("more than 10000 boards plugged in"), std::string::npos) << over.error;
}

// Writes the outputs into a fresh folder under the test's temporary directory.
class OutputTest : public SimFixture {
 protected:
  void SetUp() override {
    // The process id separates two runs of the suite, and the test name separates the tests within
    // one run.
    dir_ = fs::path(::testing::TempDir()) /
           ("flashlink_sim_" + flashlink::testing::ProcessId() + "_" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an earlier run with the same id may have left. The folder is not created again
    // here, so the tests that only write outputs also show that the simulation makes its own
    // folders.
    fs::remove_all(dir_);
  }
  void TearDown() override {
    // Has to come first: destroying the simulation writes its outputs, which would bring the
    // folder back if it had already been removed. The variables are cleared so that later tests in
    // this process write where their scenario says.
    SimFixture::TearDown();
    unsetenv("FLASHLINK_SIM_TRANSCRIPT");
    unsetenv("FLASHLINK_SIM_DUMP");
    fs::remove_all(dir_);
  }

  // Asks for both outputs by scenario keys and gives the board a slave that is never programmed,
  // so its dump shows the empty case.
  void StartWithOutputs() {
    Start("[scenario]\ndevice = bridge\nlatency_ms = 3\ntranscript = " +
          (dir_ / "run.txt").string() + "\ndump = " + (dir_ / "flash").string() +
          "\n[master]\naddress = 0x20\nboots_to = iap\n[slave1]\naddress = 0x30\n");
    ASSERT_TRUE(TestLink().Connect(kIapProductId));
  }

  // Sends one whole page: select the master at 0x20, stage the chunks, then give the write command
  // and wait for its answer. An ASSERT that fails here leaves only this helper, not the calling
  // test.
  void Program(const sim::Page& page) {
    ASSERT_TRUE(Send(MakeSelectTarget(Shape(), 0x20)));
    StagePage(page);
    ASSERT_EQ(Ask(MakeCommand(Shape(), WRITE_PAGE)), kPageTaken);
  }

  fs::path dir_;
};

TEST_F(OutputTest, TranscriptLinesAndFlashDumpsHaveTheirFormat) {
  StartWithOutputs();
  const sim::Page high = MakePage(0x0040, 1);
  const sim::Page low = MakePage(0x0000, 2);
  clock_->Sleep(Millis(7));
  // The higher address goes first on purpose, so that the dump's order can be told apart from the
  // order of writing.
  Program(high);
  Program(low);
  // Written explicitly because the simulation stays alive until TearDown, after the files are
  // read.
  ASSERT_TRUE(sim_->WriteOutputs());

  const std::vector<std::string> lines = ReadLines(dir_ / "run.txt");
  ASSERT_EQ(lines.size(), 2u * 6u);  // per page: select, three chunks, write page; its answer
  // A time without leading zeros, a direction, then exactly 65 bytes in lower-case hex. Answers
  // are logged at full length as well, although the fixture reads only 10 bytes of them.
  const std::regex format("(0|[1-9][0-9]*) (out|in)( [0-9a-f]{2}){65}");
  for (const std::string& line : lines) {
    EXPECT_TRUE(std::regex_match(line, format)) << line;
  }
  std::string select = "7 out 00 20 84 20";
  // Four bytes are already in the text, so 61 zeros bring it to 65.
  for (int i = 4; i < 65; ++i) {
    select += " 00";
  }
  EXPECT_EQ(lines[0], select);
  EXPECT_TRUE(lines[4].starts_with("7 out 00 22 00 00"));
  // Index 5 is the first page's answer. The writes all happen at 7 ms, since sending does not move
  // the virtual clock, and the latency of 3 ms puts the answer at 10.
  EXPECT_TRUE(lines[5].starts_with("10 in 00 22 fa 00"));

  // The dump is sorted by address with no filler for the gap: page 0x0000 is followed directly by
  // page 0x0040.
  std::vector<std::uint8_t> expected(low.begin(), low.end());
  expected.insert(expected.end(), high.begin(), high.end());
  EXPECT_EQ(ReadFile(dir_ / "flash" / "master.bin"), expected);
  EXPECT_TRUE(fs::exists(dir_ / "flash" / "slave1.bin"));
  // A chip without pages still gets its file, with nothing in it.
  EXPECT_EQ(fs::file_size(dir_ / "flash" / "slave1.bin"), 0u);
}

// The scenario still names its own paths, so the last two checks show that the variables replace
// those places and do not add to them.
TEST_F(OutputTest, EnvironmentOverridesWhereTheyGo) {
  setenv("FLASHLINK_SIM_TRANSCRIPT", (dir_ / "elsewhere.txt").string().c_str(), 1);
  setenv("FLASHLINK_SIM_DUMP", (dir_ / "elsewhere").string().c_str(), 1);
  StartWithOutputs();
  Program(MakePage(0x0000, 3));
  sim_.reset();  // a simulation that goes away writes what it has
  EXPECT_EQ(ReadLines(dir_ / "elsewhere.txt").size(), 6u);
  EXPECT_EQ(fs::file_size(dir_ / "elsewhere" / "master.bin"), kPageSize);
  EXPECT_FALSE(fs::exists(dir_ / "run.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "flash"));
}

TEST_F(OutputTest, FlashFilePreloadsPagesByTheirAddress) {
  fs::create_directories(dir_);
  const sim::Page high = MakePage(0x0080, 4);
  const sim::Page low = MakePage(0x0000, 5);
  {
    // The inner block closes the stream, so the bytes are on disk before the scenario loads them.
    // The pages lie in descending order of address, which shows that a page is placed by the
    // address word in its first two bytes and not by its position in the file.
    std::ofstream out(dir_ / "old.bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(high.data()), kPageSize);
    out.write(reinterpret_cast<const char*>(low.data()), kPageSize);
    out.write("tail", 4);  // not a whole page
  }
  const std::string scenario = "[scenario]\ndevice = bridge\n[master]\naddress = 0x20\nflash = ";
  auto clock = std::make_shared<VirtualClock>();
  // The third argument is the folder that a relative flash path is resolved against, as the full
  // path in the error for none.bin confirms.
  const sim::LoadedSimulation loaded =
      sim::Simulation::FromText(scenario + "old.bin\n", clock, dir_);
  ASSERT_TRUE(loaded.simulation) << loaded.error;
  const auto flash = loaded.simulation->Flash("master");
  // Two pages and no third: the four bytes of tail are dropped without an error.
  ASSERT_EQ(flash->size(), 2u);
  EXPECT_EQ(flash->at(0x0080), high);
  EXPECT_EQ(flash->at(0x0000), low);

  const sim::LoadedSimulation missing =
      sim::Simulation::FromText(scenario + "none.bin\n", clock, dir_);
  EXPECT_FALSE(missing.simulation);
  EXPECT_EQ(missing.error, "[master] flash: " + (dir_ / "none.bin").string() + " cannot be read");
}

// Neither a scenario nor a flash file is read past its limit: a flash file holds at most a
// chip's flash, a scenario at most a megabyte; a device that never ends is refused too.
TEST_F(OutputTest, FilesPastTheirLimitAreRefused) {
  fs::create_directories(dir_);
  // Makes a file of exactly `size` bytes. The temporary stream closes at the end of its statement,
  // before the resize fills the rest with zeros. The closing semicolon puts those zeros on a
  // comment line, so small.ini still loads as a scenario at the full limit.
  const auto sized = [this](const char* name, std::uint64_t size) {
    std::ofstream(dir_ / name, std::ios::binary) << "[scenario]\ndevice = bridge\n;";
    fs::resize_file(dir_ / name, size);
    return (dir_ / name).string();
  };
  const std::string flashLimit = std::to_string(sim::kMaxFlashFileBytes);
  const std::string flashTail = ", the most a chip's flash holds (1024 pages)";
  struct Row {
    std::string flash;  // empty: the scenario file itself is the one
    std::string scenario;
    std::string error;  // empty: loads
  };
  const std::string full = sized("full.bin", sim::kMaxFlashFileBytes);
  const std::string over = sized("over.bin", sim::kMaxFlashFileBytes + 1);
  const std::string big = sized("big.ini", sim::kMaxScenarioFileBytes + 1);
  // Each limit is tried at its exact size, which loads, and one byte beyond, which does not.
  // /dev/zero reports no useful size, so its message lacks the "(it has ...)" part and the refusal
  // has to come from counting while reading.
  const Row rows[] = {
      {full, "", ""},
      {over, "",
       "[master] flash: " + over + " is larger than " + flashLimit + " bytes (it has " +
           std::to_string(sim::kMaxFlashFileBytes + 1) + ")" + flashTail},
#ifndef _WIN32
      {"/dev/zero", "",
       "[master] flash: /dev/zero is larger than " + flashLimit + " bytes" + flashTail},
#endif
      {"", big, big + ": is larger than 1048576 bytes (it has 1048577)"},
      {"", sized("small.ini", sim::kMaxScenarioFileBytes), ""},
  };
  for (const Row& row : rows) {
    // One of the two is empty in each row, so the joined text is simply the path under test.
    SCOPED_TRACE(row.flash + row.scenario);
    const auto clock = std::make_shared<VirtualClock>();
    const sim::LoadedSimulation loaded =
        row.scenario.empty()
            ? sim::Simulation::FromText(
                  "[scenario]\ndevice = bridge\n[master]\naddress = 0x20\nflash = " + row.flash,
                  clock, dir_)
            : sim::Simulation::FromFile(row.scenario, clock);
    EXPECT_EQ(loaded.error, row.error);
    EXPECT_EQ(loaded.simulation != nullptr, row.error.empty());
  }
}

// The same devices on the real clock: answers come after their real latency.
TEST(RealClockTest, AnswersOnTheSteadyClock) {
  auto clock = std::make_shared<SteadyClock>();
  sim::LoadedSimulation loaded = sim::Simulation::FromText(
      "[scenario]\ndevice = bridge\nlatency_ms = 2\n[master]\naddress = 0x20\nboots_to = iap\n",
      clock);
  ASSERT_TRUE(loaded.simulation) << loaded.error;
  TestLink().Install(loaded.simulation->platform(), clock);
  ASSERT_TRUE(TestLink().Connect(kIapProductId));
  ASSERT_TRUE(TestLink().Write(MakeSelectTarget(ShapeOf(TestLink()), 0x20).Bytes()));
  // Taken before the write: on a loaded machine the write itself can outlast the latency.
  const Millis sent = clock->Now();
  ASSERT_TRUE(TestLink().Write(MakeRunIap(ShapeOf(TestLink()), 0x20).Bytes()));
  Answer10 answer{};
  // `Wait` returns true when the time runs out, so false here means that an answer came. Selecting
  // a target is not answered; this is the answer to the run command, with the chip's address at
  // index 2.
  EXPECT_FALSE(TestLink().Wait(1000, answer.data(), 10));
  EXPECT_EQ(answer[2], 0x20);
  // The latency is 2 ms; the bound is set one lower to leave a millisecond of slack.
  EXPECT_GE(clock->Now() - sent, Millis(1));
  EXPECT_TRUE(TestLink().Wait(30, answer.data(), 10));  // nothing else comes
  // The link is a static object that outlives `loaded`, so it must let go of this platform and
  // clock before the test ends and the next one installs its own.
  TestLink().Shutdown();
  TestLink().Flush();
  TestLink().Install(nullptr, nullptr);
}

}  // namespace
}  // namespace flashlink::testing
