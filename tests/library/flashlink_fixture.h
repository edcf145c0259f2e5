// CFlashlink in front of a simulated device, on the virtual clock: one phase is run the
// way the update program runs it, and the messages and reports are there to look at.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Flashlink.h"
#include "library/library_state.h"
#include "link/hid_link.h"
#include "sim/firmware_generator.h"
#include "sim/scenario.h"
#include "tests/support/simulated_link.h"

namespace flashlink::testing {

struct Message {
  std::string text;
  int kind;
  bool operator==(const Message&) const = default;
};

inline std::vector<Message>& RecordedMessages() {
  static std::vector<Message> messages;
  return messages;
}

inline void RecordMessage(char* text, int kind) {
  RecordedMessages().push_back({text, kind});
}

inline std::ostream& operator<<(std::ostream& out, const Message& message) {
  return out << "{\"" << message.text << "\", " << message.kind << "}";
}

// Chip addresses of the shipped bridge scenarios.
inline constexpr int kMasterAddress = 0x20;
inline constexpr int kSlave1Address = 0x22;
inline constexpr int kSlave2Address = 0x24;

// A bridge with three chips on `bus` ("i2c" or "spi"). The other arguments add keys to
// the [bridge], [scenario] and chip sections, and whole sections (faults).
inline std::string BridgeScenario(std::string_view bus, std::string_view bridgeLines = "",
                                  std::string_view extra = "", std::string_view scenarioLines = "",
                                  std::string_view chipLines = "") {
  const std::string chip =
      std::string(bus == "spi" ? "run_iap_answer = fa\n" : "") + std::string(chipLines);
  std::ostringstream text;
  text << "[scenario]\ndevice = bridge\n"
       << scenarioLines << "[bridge]\nbus = " << bus << "\n"
       << bridgeLines << "[master]\naddress = 0x20\n"
       << chip << "[slave1]\naddress = 0x22\n"
       << chip << "[slave2]\naddress = 0x24\n"
       << chip << extra;
  return text.str();
}

class FlashlinkFixture : public ::testing::Test {
 public:
  // The three chips of the shipped bridge scenarios on `interfaceType`, from `file`.
  static CIIapParam BridgeParams(int interfaceType, const std::string& file) {
    CIIapParam param;
    param.viaBridge = true;
    param.interfaceType = interfaceType;
    param.masterAddr = kMasterAddress;
    param.slave1Addr = kSlave1Address;
    param.slave2Addr = kSlave2Address;
    std::snprintf(param.filePath, sizeof param.filePath, "%s", file.c_str());
    return param;
  }

 protected:
  void SetUp() override {
    RecordedMessages().clear();
    SetCallBackReceiveMsg(RecordMessage);
    // A parameterised test's name is "Name/3": one folder, not a folder inside another
    // that the tear-down would leave behind.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    folder_ = std::filesystem::temp_directory_path() /
              ("flashlink-test-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::create_directories(folder_);
  }

  void TearDown() override {
    library_.reset();
    ReleaseSimulatedLink(LibraryLink());
    sim_.reset();
    ResetLibraryState();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  void Start(const std::string& scenario) {
    clock_ = std::make_shared<VirtualClock>();
    sim_ = StartSimulation(scenario, clock_, LibraryLink());
    ASSERT_TRUE(sim_);
    library_ = std::make_unique<CFlashlink>();
  }

  // A firmware file of `pages` generated pages; its bytes are kept in firmware_.
  std::string MakeFirmwareFile(int pages, std::uint32_t seed = 7) {
    firmware_ = sim::GenerateFirmware(pages, 0, seed);
    const std::string path = (folder_ / ("fw" + std::to_string(seed) + ".bin")).string();
    EXPECT_TRUE(sim::WriteFile(path, firmware_));
    return path;
  }

  // One phase in the update program's order.
  ResultCode RunPhase(CIIapParam& param) {
    library_->SetParams(&param);
    const ResultCode connected = library_->Connect();
    if (connected <= 0) {
      return connected;
    }
    if (param.viaBridge) {
      library_->ConfigureTarvoBridge();
    }
    const ResultCode result = library_->Execute();
    if (param.viaBridge) {
      library_->UnConfigureTarvoBridge();
    }
    library_->disconnect();
    return result;
  }

  // The chip's flash as one byte sequence, pages in address order.
  std::vector<std::uint8_t> FlashOf(const std::string& chip) const {
    std::vector<std::uint8_t> bytes;
    const auto flash = sim_->Flash(chip);
    if (!flash) {
      return bytes;
    }
    for (const auto& [address, page] : *flash) {
      bytes.insert(bytes.end(), page.begin(), page.end());
    }
    return bytes;
  }

  // Output reports of the transcript: when they went out (ms) and their bytes.
  std::vector<std::pair<long long, std::vector<std::uint8_t>>> Sent() const {
    std::vector<std::pair<long long, std::vector<std::uint8_t>>> sent;
    for (const std::string& line : sim_->TranscriptLines()) {
      std::istringstream in(line);
      long long when = 0;
      std::string direction;
      in >> when >> direction;
      if (direction != "out") {
        continue;
      }
      std::vector<std::uint8_t> bytes;
      std::string hex;
      while (in >> hex) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex, nullptr, 16)));
      }
      sent.emplace_back(when, std::move(bytes));
    }
    return sent;
  }

  // Output reports of the transcript, as bytes.
  std::vector<std::vector<std::uint8_t>> Written() const {
    std::vector<std::vector<std::uint8_t>> reports;
    for (auto& [when, bytes] : Sent()) {
      reports.push_back(std::move(bytes));
    }
    return reports;
  }

  std::vector<std::string> MessagesOfKind(int kind) const {
    std::vector<std::string> texts;
    for (const Message& message : RecordedMessages()) {
      if (message.kind == kind) {
        texts.push_back(message.text);
      }
    }
    return texts;
  }

  Millis Now() const { return clock_->Now(); }

  std::filesystem::path folder_;
  std::shared_ptr<VirtualClock> clock_;
  std::unique_ptr<sim::Simulation> sim_;
  std::unique_ptr<CFlashlink> library_;
  std::vector<std::uint8_t> firmware_;
};

}  // namespace flashlink::testing
