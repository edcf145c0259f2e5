// The station's figures: what they count, how they say it in the text format, and how their
// file is replaced whole.
#include "app/station/station_metrics.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Flashlink.h"

namespace burnbox {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Has(const std::string& text, const std::string& line) {
  return text.find(line + "\n") != std::string::npos;
}

TEST(StationMetricsTest, FiguresCountUnitsByResultTheirTimesAndTheState) {
  StationInfo info;
  info.station = "line \"A\"\\2\nright";
  info.burnboxVersion = "1.2.3";
  info.firmwareSha256 = "ab12";
  StationFigures figures(info);
  struct Unit {
    ResultCode result;
    double seconds;
  };
  const Unit units[] = {{1, 0.5}, {1, 12.0}, {kResultPageFailed, 45.0}, {1, 700.0}};
  for (const Unit& unit : units) {
    figures.CountUnit(unit.result, unit.seconds, 1800000000.25);
  }
  figures.SetState(StationState::kProgramming);
  const std::string text = figures.Text(1800000030.5);

  const std::vector<std::string> lines = {
      "burnbox_units_total{result=\"pass\"} 3",
      "burnbox_units_total{result=\"PAGE_FAILED\"} 1",
      // Cumulative buckets: each counts the units that took at most its bound.
      "burnbox_unit_duration_seconds_bucket{le=\"1\"} 1",
      "burnbox_unit_duration_seconds_bucket{le=\"10\"} 1",
      "burnbox_unit_duration_seconds_bucket{le=\"20\"} 2",
      "burnbox_unit_duration_seconds_bucket{le=\"60\"} 3",
      "burnbox_unit_duration_seconds_bucket{le=\"600\"} 3",
      "burnbox_unit_duration_seconds_bucket{le=\"+Inf\"} 4",
      "burnbox_unit_duration_seconds_sum 757.5",
      "burnbox_unit_duration_seconds_count 4",
      "burnbox_state{state=\"waiting\"} 0",
      "burnbox_state{state=\"programming\"} 1",
      "burnbox_state{state=\"result\"} 0",
      "burnbox_state{state=\"stopped\"} 0",
      "burnbox_last_unit_end_timestamp_seconds 1800000000.25",
      "burnbox_heartbeat_timestamp_seconds 1800000030.5",
      "burnbox_station_info{station=\"line \\\"A\\\"\\\\2\\nright\",burnbox_version=\"1.2.3\","
      "flashlink_version=\"\",firmware_sha256=\"ab12\",boot_code_sha256=\"\"} 1",
      "# TYPE burnbox_units_total counter",
      "# TYPE burnbox_unit_duration_seconds histogram",
  };
  for (const std::string& line : lines) {
    EXPECT_TRUE(Has(text, line)) << line << "\n" << text;
  }
  // A station before its first unit still tells its passes (none) and no unit's end.
  const std::string fresh = StationFigures(info).Text(1.0);
  EXPECT_TRUE(Has(fresh, "burnbox_units_total{result=\"pass\"} 0")) << fresh;
  EXPECT_TRUE(Has(fresh, "burnbox_state{state=\"waiting\"} 1")) << fresh;
  EXPECT_TRUE(Has(fresh, "burnbox_last_unit_end_timestamp_seconds 0")) << fresh;
  // A loop on one device (a service instance) names it in every series.
  info.device = "port:1-1.4";
  const std::string named = StationFigures(info).Text(1.0);
  for (const char* line : {"burnbox_units_total{device=\"port:1-1.4\",result=\"pass\"} 0",
                           "burnbox_unit_duration_seconds_count{device=\"port:1-1.4\"} 0",
                           "burnbox_state{device=\"port:1-1.4\",state=\"waiting\"} 1",
                           "burnbox_heartbeat_timestamp_seconds{device=\"port:1-1.4\"} 1"}) {
    EXPECT_TRUE(Has(named, line)) << line << "\n" << named;
  }
}

class FiguresFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("burnbox-figures-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path folder_;
};

// The figures replace the file whole, through a name the collector passes over, readable by
// the collector whatever the umask.
TEST_F(FiguresFileTest, TheFileIsReplacedWholeAndReadableByAll) {
  const fs::path file = folder_ / "station.prom";
  EXPECT_EQ(TemporaryFiguresPath(file).parent_path(), folder_);
  EXPECT_FALSE(TemporaryFiguresPath(file).string().ends_with(".prom"));
  std::ofstream(file) << "old\n";
#ifndef _WIN32
  const mode_t umask = ::umask(027);
#endif
  std::string error;
  const bool written = WriteFiguresFile(file, "new 1\n", error);
#ifndef _WIN32
  ::umask(umask);
#endif
  ASSERT_TRUE(written) << error;
  EXPECT_EQ(Read(file), "new 1\n");
  EXPECT_FALSE(fs::exists(TemporaryFiguresPath(file)));
#ifndef _WIN32
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
#endif
  // A folder that is not there: told, and nothing left behind.
  const fs::path nowhere = folder_ / "missing" / "station.prom";
  EXPECT_FALSE(WriteFiguresFile(nowhere, "x 1\n", error));
  EXPECT_NE(error.find("figures"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(nowhere.parent_path()));
}

// The writer writes at once on every change, again when its last write is a heartbeat old,
// and tells a failing write once until one succeeds again.
TEST_F(FiguresFileTest, TheWriterBeatsAndTellsAFailureOnce) {
  const fs::path file = folder_ / "beat" / "station.prom";
  fs::create_directories(file.parent_path());
  std::vector<std::string> notes;
  FiguresWriter writer(file, {}, [&notes](const std::string& note) { notes.push_back(note); });
  writer.Write(StationState::kWaiting, 1000);
  ASSERT_TRUE(fs::exists(file));
  fs::remove(file);
  EXPECT_EQ(writer.WaitLimit(60000, 1000), kFiguresHeartbeatMs);
  EXPECT_EQ(writer.WaitLimit(60000, 21000), 10000);
  EXPECT_EQ(writer.WaitLimit(5000, 21000), 5000);
  writer.Beat(1000 + kFiguresHeartbeatMs - 1);
  EXPECT_FALSE(fs::exists(file));
  writer.Beat(1000 + kFiguresHeartbeatMs);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(notes.empty());

  fs::remove_all(file.parent_path());
  writer.UnitEnded(kResultNoDevice, 3.0, 40000);
  writer.Write(StationState::kWaiting, 41000);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("the loop goes on"), std::string::npos) << notes[0];
  fs::create_directories(file.parent_path());
  writer.Write(StationState::kStopped, 42000);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_NE(notes[1].find("again"), std::string::npos) << notes[1];
  EXPECT_TRUE(Has(Read(file), "burnbox_units_total{result=\"NO_DEVICE\"} 1")) << Read(file);
  EXPECT_EQ(writer.Figures().State(), StationState::kStopped);
}

}  // namespace
}  // namespace burnbox
