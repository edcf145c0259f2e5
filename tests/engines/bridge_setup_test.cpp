/*
 * Pins the lookups that turn voltage and interface numbers into bytes for the board, one expected
 * value per number. Numbers outside the tables, negative ones included, must give a fixed default
 * instead of reading past an end.
 */
#include "engines/bridge_setup.h"

#include <gtest/gtest.h>

#include "firmware/interface_types.h"

namespace flashlink {
namespace {

TEST(BridgeConfigurationTest, PowerBytesTakeTheLastRowOutsideTheTable) {
  struct Row {
    int vdd;
    std::uint8_t byte3;
    std::uint8_t base;
  };
  for (const Row& row : {Row{0, 0x00, 0x40}, Row{1, 0x00, 0x80}, Row{2, 0x02, 0x00},
                         Row{3, 0x04, 0x00}, Row{4, 0x08, 0x00}, Row{-1, 0x08, 0x00}}) {
    EXPECT_EQ(VddPowerByte(row.vdd), row.byte3) << row.vdd;
    EXPECT_EQ(VddRailBase(row.vdd), row.base) << row.vdd;
  }
  const std::uint8_t vioBits[] = {0x01, 0x02, 0x04, 0x08, 0x10};
  for (int vio = 0; vio < 5; ++vio) {
    EXPECT_EQ(VioRailBit(vio), vioBits[vio]);
  }
  EXPECT_EQ(VioRailBit(9), 0x20);
  EXPECT_EQ(VioRailBit(-1), 0x20);
}

TEST(BridgeConfigurationTest, InterfaceSelectByteByType) {
  // Types 5 and 6 share 0x83. Every number from 0 to 7 has its own entry here, and 0x84 is kept
  // for those outside.
  const std::uint8_t expected[] = {0x80, 0x86, 0x81, 0x82, 0xA2, 0x83, 0x83, 0x85};
  for (int type = 0; type < 8; ++type) {
    EXPECT_EQ(InterfaceTypeOf(type).selectByte, expected[type]) << type;
  }
  EXPECT_EQ(InterfaceTypeOf(8).selectByte, 0x84);
  EXPECT_EQ(InterfaceTypeOf(-3).selectByte, 0x84);
}

}  // namespace
}  // namespace flashlink
