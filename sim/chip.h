// One touch-controller chip as the bridge reaches it: its flash, kept per page address,
// and its boot loader (IAP mode) that takes pages only after the right sequence.
//
// Page layout (as in the firmware file): bytes 0-1 the page address, little-endian, in
// data-word units (consecutive pages are 64 apart); bytes 2-129 the 64 data words; bytes
// 130-131 the checksum, the 16-bit sum of the 65 little-endian words in bytes 0-129.
//
// What the chip accepts:
// - Main program: only its enter word ("EIAP" or ENTER_IAP_KEY, whichever it was made
//   for) takes it into IAP mode; it answers that word with its address. Until
//   `enterBusy` has passed, its boot loader answers Run-IAP with 0xE0.
// - IAP mode: Run-IAP (CHIP_IO 1, address >> 1) is answered with the address (0xFA when
//   the chip is made so) and opens the transfer; a chip that needs it programs nothing
//   before. PAGE_DATA chunks are staged; WRITE_PAGE is taken (0xFA) only when all 132
//   bytes are staged, and the page is programmed only when its checksum holds. The
//   feedback read (CHIP_IO 0, 2) answers 0xFA while a page is still being programmed,
//   then 0xAA for a programmed page, kFeedbackBadChecksum or kFeedbackNoPage otherwise.
//   "Main" leaves IAP mode.
// - Always: UNLOCK_KEY then the ReK word is answered 66 66 66 66; a 4-byte read answers
//   the boot-code status 'U' 'V' 'W' and the chip's status letter.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/clock.h"
#include "sim/bridge_protocol.h"
#include "sim/faults.h"

namespace flashlink::sim {

using Page = std::array<std::uint8_t, kPageSize>;

// Feedback status after a page that was not programmed.
inline constexpr std::uint8_t kFeedbackBadChecksum = 0xEC;  // the page's checksum failed
inline constexpr std::uint8_t kFeedbackNoPage = 0xE4;  // the last WRITE_PAGE programmed nothing
// WRITE_PAGE answer when the staged page is not whole.
inline constexpr std::uint8_t kPageIncomplete = 0xE4;

enum class EnterWord { kKey, kEiap };

struct ChipConfig {
  std::string name = "master";
  std::uint8_t address = 0;
  EnterWord enterWord = EnterWord::kKey;
  // Run-IAP answered 0xFA instead of the address (chips on SPI).
  bool runIapAnswersFa = false;
  // Pages are programmed only after Run-IAP since the chip entered IAP mode.
  bool needsRunIap = false;
  // A blank chip boots into its boot loader.
  bool bootsToIap = false;
  Millis enterBusy{0};
  Millis programTime{0};
  std::uint8_t bootStatus = 'Y';
};

// The 16-bit sum of the 65 little-endian words in bytes 0-129.
std::uint16_t PageChecksum(std::span<const std::uint8_t> page);
bool PageChecksumHolds(std::span<const std::uint8_t> page);
std::uint16_t PageAddress(std::span<const std::uint8_t> page);

// Not thread-safe: the device that holds the chip guards it.
class Chip {
 public:
  explicit Chip(ChipConfig config);

  const ChipConfig& config() const { return config_; }
  const std::string& name() const { return config_.name; }
  std::uint8_t address() const { return config_.address; }
  bool InIap() const { return mode_ == Mode::kIap; }

  // Power-up or the end of a reset pulse.
  void Boot();
  // The bridge (or the touch device switching to its IAP product) starts the boot loader.
  void EnterIapByBridge();
  // SELECT_TARGET for this chip starts a new transfer: a half-staged page is dropped.
  void Selected();

  // CHIP_IO with N > 0: the N bytes for the chip. The answer, if any.
  std::optional<Answer> Write(std::span<const std::uint8_t> bytes, Millis now);
  // CHIP_IO with N = 0: read `count` bytes back.
  std::optional<Answer> Read(std::size_t count, Millis now);
  // PAGE_DATA. A chunk that does not fit in the page is not staged.
  void Stage(std::size_t offset, std::span<const std::uint8_t> bytes);
  // Address word of the staged page, once bytes 0-1 are staged.
  std::optional<std::uint16_t> StagedAddress() const;
  // WRITE_PAGE: the answer byte (0xFA when the whole page was staged). `damage` changes
  // one data byte on the way, as a bad line would.
  std::uint8_t WritePage(Millis now, bool damage);

  // Flash: pages by address word.
  const std::map<std::uint16_t, Page>& flash() const { return flash_; }
  void Preload(const Page& page);
  // The programmed pages in address order, 132 bytes each.
  std::vector<std::uint8_t> Dump() const;

 private:
  enum class Mode { kMain, kIap };

  std::optional<Answer> Word(std::span<const std::uint8_t> word, Millis now);
  bool IsEnterWord(std::span<const std::uint8_t> word) const;

  ChipConfig config_;
  Mode mode_ = Mode::kMain;
  bool transferOpen_ = false;
  bool unlocked_ = false;
  Millis busyUntil_{0};
  Millis programmedAt_{0};
  std::uint8_t status_ = kFeedbackNoPage;
  Page staged_{};
  std::bitset<kPageSize> stagedBytes_;
  std::map<std::uint16_t, Page> flash_;
};

}  // namespace flashlink::sim
