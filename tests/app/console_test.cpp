// The console front end's pieces: the loop that carries the worker's calls to the main
// thread, the JSON display, exit statuses, retries in the record, the device listing and
// the settings dump.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/cli/console_view.h"
#include "app/cli/device_listing.h"
#include "app/cli/run_record.h"
#include "app/cli/settings_dump.h"
#include "app/cli/view_loop.h"
#include "app/exit_status.h"
#include "app/program_state.h"
#include "sim/descriptors.h"

namespace burnbox::cli {
namespace {

TEST(ViewLoop, ACallReturnsOnceTheLoopsThreadRanIt) {
  ViewLoop loop;
  std::vector<int> seen;  // written on the loop's thread only
  std::vector<bool> visibleOnReturn;
  const std::thread::id loopThread = std::this_thread::get_id();
  bool allOnLoopThread = true;
  std::thread worker([&] {
    for (int i = 1; i <= 50; ++i) {
      loop.Post([&, i] { seen.push_back(-i); });
      loop.Call([&, i] {
        allOnLoopThread = allOnLoopThread && std::this_thread::get_id() == loopThread;
        seen.push_back(i);
      });
      // The call ran before Call returned: what it wrote is there (the loop waits for
      // the next call meanwhile, so reading here is safe).
      visibleOnReturn.push_back(!seen.empty() && seen.back() == i);
    }
    loop.Call([&] { loop.Quit(); });
    loop.Call([&] { seen.push_back(1000); });  // after Quit: dropped, not waited for
  });
  loop.Run(std::chrono::milliseconds(60000), [] {});
  worker.join();
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 1; i <= 50; ++i) {
    EXPECT_EQ(seen[static_cast<std::size_t>(2 * i - 2)], -i);  // posted calls keep their order
    EXPECT_EQ(seen[static_cast<std::size_t>(2 * i - 1)], i);
  }
  EXPECT_TRUE(allOnLoopThread);
  EXPECT_EQ(std::count(visibleOnReturn.begin(), visibleOnReturn.end(), true), 50);
}

TEST(ConsoleView, JsonLinesFromAWorkerThread) {
  ResetProgramState();
  g_totalPages = 2;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ViewLoop loop;
  RunRecord record;
  ConsoleOptions options;
  options.display = Display::kJson;
  ConsoleView view(loop, options, record, out, err);
  view.Start("/x/IAP/IAP.ini", "");
  std::thread worker([&] {
    g_result = 1;
    view.PhaseStarted(Phase::kFirmware);
    view.SetStatusText("F/W Updating...");
    char chip[] = "0";
    view.LibraryMessage(chip, kMessageChipStart);
    char bad[] = "Write Page 0 failed 1, ACK=EC 00\nline two \xff";
    view.LibraryMessage(bad, kMessageError);
    for (std::int32_t page = 1; page <= 2; ++page) {
      g_progressSteps = page;
      view.SetProgressPosition(page);
    }
    g_result = -109;
    view.PhaseEnded(Phase::kFirmware, -109);
    view.StopClock();
    view.EndUpdate();
  });
  loop.Run(std::chrono::milliseconds(60000), [&] { view.Tick(); });
  worker.join();

  std::rewind(out);
  std::vector<nlohmann::json> events;
  char line[4096];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    events.push_back(nlohmann::json::parse(line));  // every line is one JSON value
  }
  std::vector<std::string> kinds;
  for (const auto& event : events) {
    kinds.push_back(event.at("event"));
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"start", "phase", "status", "message", "message",
                                             "progress", "progress", "phase", "result"}));
  EXPECT_EQ(events[4].at("text"), "Write Page 0 failed 1, ACK=EC 00\nline two \xef\xbf\xbd");
  EXPECT_EQ(events[6].at("position"), 2);
  EXPECT_EQ(events[6].at("percent"), 100);
  EXPECT_EQ(events.back().at("status"), "F/W Updating... FAILED(-109)");
  EXPECT_EQ(events.back().at("exit_status"), 109);
  EXPECT_EQ(view.statusText(), "F/W Updating... FAILED(-109)");

  const nlohmann::ordered_json entry = record.ToJson();
  EXPECT_EQ(entry.at("phases").at(0).at("pages"), 2);
  EXPECT_EQ(entry.at("retries").at("bad_page"), 1);
  EXPECT_EQ(entry.at("result_name"), "PAGE_FAILED");
  std::fclose(out);
  std::fclose(err);
  ResetProgramState();
}

TEST(ExitStatus, IsTheMagnitudeOfAFailure) {
  const std::pair<std::int32_t, int> rows[] = {
      {1, 0},      {2, 0},
      {-2, 2},     {-109, 109},
      {-203, 203}, {0, 1},  // a failure never reads as success
      {-256, 255}, {std::numeric_limits<std::int32_t>::min(), 255},
  };
  for (const auto& [result, status] : rows) {
    EXPECT_EQ(ExitStatusFor(result), status) << result;
  }
}

TEST(RunRecord, TellsRetriesFromTheLibrarysTexts) {
  const std::tuple<const char*, int, RetryKind> rows[] = {
      {"Write Page 3 failed 2, ACK=EC 00", kMessageError, RetryKind::kBadPage},
      {"WRITE_PAGE_ACK_TIMEOUT_AND_RETRY", kMessageNotice, RetryKind::kWritePageTimeout},
      {"~~~~> Retry Run IAP (1)", kMessageInfo, RetryKind::kRunIap},
      {"Retry 0x0b connection", kMessageInfo, RetryKind::kReconnect},
      {"Write Page: 0X40", kMessageInfo, RetryKind::kNone},
      {"Programming Fail, exceed 5 times!", kMessageError, RetryKind::kNone},
      {"Write page 3 ACK (E4) error", kMessageError, RetryKind::kNone},
  };
  for (const auto& [text, kind, expected] : rows) {
    EXPECT_EQ(ClassifyRetry(text, kind), expected) << text;
  }
}

class DeviceListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ =
        std::filesystem::temp_directory_path() / ("burnbox-hidraw-" + std::to_string(::getpid()));
    tree_.sysClassHidraw = (root_ / "sys").string();
    tree_.dev = (root_ / "dev").string();
    std::filesystem::create_directories(tree_.dev);
    Add("hidraw0", "HID_ID=0003:0000046D:0000C52B\n", flashlink::sim::TouchScreenDescriptor());
    Add("hidraw12", "HID_ID=0003:00001209:00000C10\n",
        flashlink::sim::VendorDescriptorWithIds(3, 2));
    Add("hidraw3", "DRIVER=hid-generic\nHID_ID=0003:00001209:0000000B\n",
        flashlink::sim::VendorDescriptorWithoutIds());
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void Add(const std::string& name, const std::string& uevent,
           const std::vector<std::uint8_t>& descriptor) {
    const std::filesystem::path device =
        std::filesystem::path(tree_.sysClassHidraw) / name / "device";
    std::filesystem::create_directories(device);
    std::ofstream(device / "uevent") << uevent;
    std::ofstream(device / "report_descriptor", std::ios::binary)
        .write(reinterpret_cast<const char*>(descriptor.data()),
               static_cast<std::streamsize>(descriptor.size()));
    std::ofstream(std::filesystem::path(tree_.dev) / name) << "";
  }

  std::filesystem::path root_;
  HidrawTree tree_;
};

TEST_F(DeviceListingTest, ListsTheVendorsInterfacesAndWhoMayOpenThem) {
#ifdef _WIN32
  GTEST_SKIP() << "hidraw's nodes and sysfs tree: Linux only";
#endif
  const auto closedBridge = [](const std::string& node) { return !node.ends_with("hidraw3"); };
  const std::vector<HidInterface> found = ListVendorInterfaces(0x1209, tree_, closedBridge);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].node, tree_.dev + "/hidraw3");  // by number: 3 before 12
  EXPECT_EQ(found[0].productId, 0x0b);
  EXPECT_FALSE(found[0].accessible);
  ASSERT_TRUE(found[0].descriptor);
  EXPECT_EQ(found[0].descriptor->caps.inputReportLength, 65u);
  EXPECT_EQ(found[0].descriptor->caps.outputReportLength, 65u);
  EXPECT_EQ(found[1].productId, 0x0c10);
  EXPECT_TRUE(found[1].accessible);
  EXPECT_TRUE(found[1].descriptor->usesReportIds);

  const std::string listing = DescribeInterfaces(found, 0x1209);
  EXPECT_NE(listing.find("hidraw3  1209:000b  input 65 bytes, output 65 bytes  CANNOT OPEN"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("1209:0c10"), std::string::npos);

  const std::string advice = NoDeviceAdvice(found, 0x1209);
  EXPECT_NE(advice.find("cannot open: " + tree_.dev + "/hidraw3 (1209:000b)"), std::string::npos)
      << advice;
  EXPECT_NE(advice.find("ATTRS{idVendor}==\"1209\""), std::string::npos);
  EXPECT_EQ(advice.find("hidraw12"), std::string::npos);

  const auto everyone = [](const std::string&) { return true; };
  EXPECT_NE(NoDeviceAdvice(ListVendorInterfaces(0x1209, tree_, everyone), 0x1209)
                .find("none matched the settings"),
            std::string::npos);
  EXPECT_TRUE(ListVendorInterfaces(0x04d8, tree_, everyone).empty());
  EXPECT_NE(NoDeviceAdvice({}, 0x04d8).find("No HID interface of vendor 04d8"), std::string::npos);
}

TEST(SettingsDump, EachKeyWithItsTextAndWhatItGave) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("burnbox-dump-" + std::to_string(::getpid()) + ".ini");
  std::ofstream(file, std::ios::binary)
      << "[IAP]\r\nREK_DELAY_TIME=-3\r\nFW_FILE_PATH=IAP\\fw.bin\r\nMASTER_ADDR=20\r\n";
  CIIapParam param;
  const LoadedSettings settings = LoadSettings(file, param);
  std::filesystem::remove(file);
  const nlohmann::json dump = nlohmann::json::parse(JsonLine(SettingsAsJson("f", settings, param)));
  const auto& keys = dump.at("settings");
  ASSERT_EQ(keys.size(), 15u);
  EXPECT_EQ(keys.at("REK_DELAY_TIME").at("text"), "-3");
  EXPECT_EQ(keys.at("REK_DELAY_TIME").at("number"), -3);
  EXPECT_EQ(keys.at("REK_DELAY_TIME").at("value").at("rekDelayMs"), 0);
  EXPECT_EQ(keys.at("REK_DELAY_TIME").at("value").at("doRek"), true);
  EXPECT_EQ(keys.at("FW_FILE_PATH").at("value").at("firmwarePath"), "IAP/fw.bin");
  EXPECT_EQ(keys.at("MASTER_ADDR").at("number"), 0x20);
  EXPECT_EQ(keys.at("Update_FW").at("from_file"), false);
  EXPECT_EQ(keys.at("Update_FW").at("text"), "0");
  EXPECT_EQ(dump.at("notes").size(), 1u);
}

}  // namespace
}  // namespace burnbox::cli
