// The boot-code report after programming, against the simulated bridge board.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engines/iiap.h"
#include "link/clock.h"
#include "link/hid_link.h"
#include "tests/support/simulated_link.h"

namespace flashlink {
namespace {

class BootCodeReportTest : public ::testing::Test {
 protected:
  void Start(const std::string& chipLines, const std::string& faults = "") {
    clock_ = std::make_shared<VirtualClock>();
    sim_ = testing::StartSimulation(
        "[scenario]\ndevice = bridge\n[bridge]\nbus = i2c\n[master]\naddress = 0x20\n" + chipLines +
            faults,
        clock_);
    ASSERT_TRUE(sim_);
    ASSERT_TRUE(testing::TestLink().Connect(0x0b));
  }
  void TearDown() override { testing::ReleaseSimulatedLink(); }

  std::shared_ptr<VirtualClock> clock_;
  std::unique_ptr<sim::Simulation> sim_;
  IIAP engine_{EngineSettings{}, testing::TestLink()};
};

TEST_F(BootCodeReportTest, TheChipsStatusDecides) {
  Start("boot_status = X\n");
  EXPECT_TRUE(engine_.UpdateBootCode());
  EXPECT_EQ(engine_.answer[5], 'X');
}

// A status read that never comes is a failure even when the answer area still holds a
// good status from an earlier read.
TEST_F(BootCodeReportTest, NoAnswerIsAFailureWhateverTheAnswerAreaHolds) {
  Start("boot_status = Y\n", "[fault]\nkind = drop\ncommand = boot_status\n");
  engine_.answer[2] = 'U';
  engine_.answer[3] = 'V';
  engine_.answer[4] = 'W';
  engine_.answer[5] = 'Y';
  EXPECT_FALSE(engine_.UpdateBootCode());
}

}  // namespace
}  // namespace flashlink
