// The output reports that the engines send to the bridge board (or to a touch device that
// accepts the same commands), the bridge's command bytes and the chip words that travel
// inside CHIP_IO.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Flashlink.h"
#include "link/build_settings.h"
#include "link/hid_link.h"

namespace flashlink {

// Byte 1 of every output report.
enum BridgeCommand : std::uint8_t {
  CHIP_IO = 0x00,
  BUS_SETUP = 0x01,
  I2C_SETUP = 0x02,
  POST_HELLO = 0x0D,
  SIGNALS = 0x10,
  INTERFACE_SELECT = 0x11,
  POWER = 0x12,
  MODE_HOLD = 0x16,
  SELECT_TARGET = 0x20,
  PAGE_DATA = 0x21,
  WRITE_PAGE = 0x22,
  IAP_ENABLE = 0x24,
};

using ChipWord = std::array<std::uint8_t, 4>;

inline constexpr ChipWord ENTER_IAP_KEY = build::kEnterIapKey;
inline constexpr ChipWord UNLOCK_KEY = build::kUnlockKey;
inline constexpr ChipWord kEnterIapWord = {'E', 'I', 'A', 'P'};
inline constexpr ChipWord kMainWord = {'M', 'a', 'i', 'n'};
inline constexpr ChipWord kRecalibrateWord = {0x54, 0x29, 0x00, 0x01};
// Register reads after POST_HELLO: 0x53 R 0x00 0x01.
ChipWord RegisterReadWord(std::uint8_t reg);

// One flash page: the unit of the firmware file and of every page transfer.
inline constexpr std::size_t kPageSize = kFlashlinkPageSize;
// Every device the library works with has 65-byte output reports (ID byte + 64).
inline constexpr std::size_t kReportSize = 65;

// Answer bytes that the callers judge.
inline constexpr std::uint8_t kPageTaken = 0xFA;     // WRITE_PAGE, SPI Run-IAP
inline constexpr std::uint8_t kChipBusy = 0xE0;      // Run-IAP: try again
inline constexpr std::uint8_t kPageGood = 0xAA;      // feedback read
inline constexpr std::uint8_t kRecalibrated = 0x66;  // all of A2..A5

// An output report: byte 0 the report ID, byte 1 the command, then its arguments; built
// zeroed, so every byte a command does not name is 0.
class BridgeReport {
 public:
  BridgeReport(std::uint8_t reportId, std::size_t length, std::uint8_t command);

  BridgeReport& Set(std::size_t index, std::uint8_t value);
  BridgeReport& SetBytes(std::size_t index, std::span<const std::uint8_t> values);

  std::span<const std::uint8_t> Bytes() const { return bytes_; }
  std::uint8_t operator[](std::size_t index) const { return bytes_[index]; }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Report ID and length for reports to the connected device (65 bytes when the link has
// no output length yet).
struct ReportShape {
  std::uint8_t reportId = 0;
  std::size_t length = kReportSize;
};
ReportShape ShapeOf(const HidLink& link);

// Builders for the reports of the command table.
BridgeReport MakeCommand(const ReportShape& shape, std::uint8_t command,
                         std::span<const std::uint8_t> arguments = {});
// CHIP_IO passing `bytes` to the selected chip.
BridgeReport MakeChipWrite(const ReportShape& shape, std::span<const std::uint8_t> bytes);
// CHIP_IO passing a 4-byte chip word (length byte 4).
BridgeReport MakeChipWord(const ReportShape& shape, const ChipWord& word);
// CHIP_IO with N = 0: read `count` bytes back from the chip.
BridgeReport MakeChipRead(const ReportShape& shape, std::uint8_t count);
BridgeReport MakeSelectTarget(const ReportShape& shape, int chipAddress);
// Run IAP: CHIP_IO 1, the address shifted right by one.
BridgeReport MakeRunIap(const ReportShape& shape, int chipAddress);
BridgeReport MakePageData(const ReportShape& shape, std::span<const std::uint8_t> page,
                          std::size_t offset, std::size_t count);

// A page is staged in chunks of at most (output length - 4) bytes.
struct PageChunk {
  std::size_t offset = 0;
  std::size_t count = 0;
};
std::vector<PageChunk> PageChunks(std::size_t outputReportLength);

}  // namespace flashlink
