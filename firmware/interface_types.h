// The interface types of the parameter record (INTERFACE in the settings), one row each.
// Everything that differs between the ways to the chips is read from a type's row: the
// bridge's bus selection, the enter word, the Run-IAP handshake, the page delay, the
// image's first page and its fewest pages, the I2C master's first-page pass, the engine.
// A new type is one row here (and, for a new way to the chips, one engine sequence).
#pragma once

#include <cstdint>
#include <string>

namespace flashlink {

// How the chips are reached, which decides the bridge's bus set-up.
enum class ChipBus {
  kNone,  // a type without an engine: the bridge gets its plain bus set-up
  kUsb,   // the touch device itself, on USB (through the bridge: the plain bus set-up)
  kI2c,   // behind the bridge on I2C: I2C_SETUP, then the plain bus set-up
  kSpi,   // behind the bridge on SPI: the SPI signals in place of the plain bus set-up
};

// The engine that programs a type.
enum class EngineKind { kNone, kUsb, kI2c, kSpi };

// The word that puts a chip into IAP mode.
enum class EnterWord {
  kEnterIapKey,     // ENTER_IAP_KEY always
  kEiapWithNewIap,  // "EIAP" when the record's newIap is set, ENTER_IAP_KEY otherwise
};

// The Run-IAP handshake before a chip's pages.
enum class Handshake {
  // For the slaves, a first-page pass and an erase image only; the chip's own address is
  // the one answer taken.
  kWhenNeeded,
  // Before every chip; 0xFA (the bridge holding the page for the chip) is taken too.
  kEveryChipFaTaken,
};

// What page 0 of a loaded file becomes.
enum class FirstPage {
  kAsInFile,
  // Rebuilt from page kSpiSourcePage of the file (RebuildSpiFirstPage), so the file needs
  // that page.
  kRebuiltFromSourcePage,
};

// SPI chips boot from a first page rebuilt from this page of the file.
inline constexpr int kSpiSourcePage = 247;

// The bridge's select byte for a number that neither a row nor kBridgeOnlySelects names.
inline constexpr std::uint8_t kOtherSelectByte = 0x84;

// A row. What a row leaves out is the plain rule, which a number without a row gets too.
struct InterfaceType {
  int number = 0;              // INTERFACE in the settings, interfaceType in the record
  const char* name = nullptr;  // as messages name the type's chips: "USB", "I2C", "SPI"
  ChipBus bus = ChipBus::kNone;
  EngineKind engine = EngineKind::kNone;       // the engine that SetParams makes
  std::uint8_t selectByte = kOtherSelectByte;  // byte 4 of the bridge's INTERFACE_SELECT
  EnterWord enterWord = EnterWord::kEnterIapKey;
  Handshake handshake = Handshake::kWhenNeeded;
  int pageDelayFloorMs = 0;  // the pause after a page write is raised to this; 0: as asked
  FirstPage firstPage = FirstPage::kAsInFile;
  int minimumPages = 1;               // the fewest whole pages a file may have
  bool masterFirstPagePass = false;   // the master's page 0 alone, before every chip's pages
  bool connectRetriesIapPid = false;  // no device under the record's product ID: 0x0b, 1 s on
};

// A USB touch device and SPI chips need this long after a page write before the page's
// feedback can be read, whatever the record asks for.
inline constexpr int kFeedbackDelayFloorMs = 35;

// SPI chips: a handshake before every chip, the first page rebuilt from page 247. The
// variants differ only in the bridge's selection.
constexpr InterfaceType SpiVariant(int number, std::uint8_t selectByte) {
  return {.number = number,
          .name = "SPI",
          .bus = ChipBus::kSpi,
          .engine = EngineKind::kSpi,
          .selectByte = selectByte,
          .handshake = Handshake::kEveryChipFaTaken,
          .pageDelayFloorMs = kFeedbackDelayFloorMs,
          .firstPage = FirstPage::kRebuiltFromSourcePage,
          .minimumPages = kSpiSourcePage + 1};
}

inline constexpr InterfaceType kInterfaceTypes[] = {
    // The touch device itself, switched to its IAP product ID; an interrupted update can
    // leave it there, so Connect tries 0x0b too.
    {.number = 1,
     .name = "USB",
     .bus = ChipBus::kUsb,
     .engine = EngineKind::kUsb,
     .selectByte = 0x86,
     .pageDelayFloorMs = kFeedbackDelayFloorMs,
     .connectRetriesIapPid = true},
    // I2C chips behind the bridge: "EIAP" with NEW_IAP, the master's page 0 first.
    {.number = 2,
     .name = "I2C",
     .bus = ChipBus::kI2c,
     .engine = EngineKind::kI2c,
     .selectByte = 0x81,
     .enterWord = EnterWord::kEiapWithNewIap,
     .masterFirstPagePass = true},
    SpiVariant(3, 0x82),
    SpiVariant(4, 0xA2),
    SpiVariant(5, 0x83),
    SpiVariant(6, 0x83),
};

// The bridge selects a bus of its own for some numbers that no engine programs; every
// other number gets kOtherSelectByte.
struct BridgeOnlySelect {
  int number;
  std::uint8_t selectByte;
};
inline constexpr BridgeOnlySelect kBridgeOnlySelects[] = {{0, 0x80}, {7, 0x85}};

// What every row must hold; a table that breaks it does not build.
constexpr bool WellFormed(const InterfaceType& type) {
  for (const BridgeOnlySelect& other : kBridgeOnlySelects) {
    if (other.number == type.number) {
      return false;
    }
  }
  return type.name != nullptr && type.bus != ChipBus::kNone && type.engine != EngineKind::kNone &&
         type.pageDelayFloorMs >= 0 && type.minimumPages >= 1 &&
         (type.firstPage != FirstPage::kRebuiltFromSourcePage ||
          type.minimumPages > kSpiSourcePage);
}
constexpr bool TableWellFormed() {
  bool first = true;
  int previous = 0;
  for (const InterfaceType& type : kInterfaceTypes) {
    if (!WellFormed(type) || (!first && type.number <= previous)) {
      return false;  // numbers ascend, each once
    }
    first = false;
    previous = type.number;
  }
  return true;
}
static_assert(TableWellFormed(), "a row of kInterfaceTypes breaks the table's rules");

// The row of `number`; null when no engine programs it.
const InterfaceType* FindInterfaceType(int number);

// What the bridge and the engines make of `number`: its row, or for a number without one,
// no engine, the bridge's own select byte and the plain rules (InterfaceType's defaults).
InterfaceType InterfaceTypeOf(int number);

// The types that have an engine, for a person: "1 (USB), 2 (I2C) and 3 to 6 (SPI)".
std::string DescribeInterfaceTypes();

}  // namespace flashlink
