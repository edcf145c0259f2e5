/*
 * Plays a touch-controller chip as a small state machine whose clock is the `now` its caller
 * passes in. Written words move it between main program and boot loader, Run-IAP opens a transfer,
 * and page chunks gather in a buffer with one mark per byte. Writing the page checks mode,
 * transfer and checksum, stores a copy in the flash map and leaves a status for a later 2-byte
 * read to report.
 */
#include "sim/chip.h"

#include <algorithm>
#include <utility>

namespace flashlink::sim {

namespace {

constexpr std::size_t kChecksumOffset = kPageSize - 2;

std::uint16_t WordAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

bool WordIs(std::span<const std::uint8_t> word, const ChipWord& expected) {
  return std::equal(expected.begin(), expected.end(), word.begin(), word.end());
}

}  // namespace

std::uint16_t PageChecksum(std::span<const std::uint8_t> page) {
  std::uint32_t sum = 0;
  // Stops before offset 130, so the address word is summed and the checksum word is not. Address
  // 64 with 64 data words of 0xFFFF sums to 0x400000, which gives checksum 0x0000.
  for (std::size_t offset = 0; offset < kChecksumOffset; offset += 2) {
    sum += WordAt(page, offset);
  }
  return static_cast<std::uint16_t>(sum & 0xFFFF);
}

bool PageChecksumHolds(std::span<const std::uint8_t> page) {
  return page.size() == kPageSize && PageChecksum(page) == WordAt(page, kChecksumOffset);
}

std::uint16_t PageAddress(std::span<const std::uint8_t> page) {
  return WordAt(page, 0);
}

Chip::Chip(ChipConfig config) : config_(std::move(config)) {
  Boot();
}

void Chip::Boot() {
  mode_ = config_.bootsToIap ? Mode::kIap : Mode::kMain;
  transferOpen_ = false;
  unlocked_ = false;
  busyUntil_ = Millis(0);
  status_ = kFeedbackNoPage;
  stagedBytes_.reset();
}

void Chip::EnterIapByBridge() {
  if (mode_ != Mode::kIap) {
    mode_ = Mode::kIap;
    transferOpen_ = false;
  }
}

void Chip::Selected() {
  stagedBytes_.reset();
}

bool Chip::IsEnterWord(std::span<const std::uint8_t> word) const {
  return WordIs(word, config_.enterWord == EnterWord::kEiap ? kEnterIapWord : ENTER_IAP_KEY);
}

std::optional<Answer> Chip::Write(std::span<const std::uint8_t> bytes, Millis now) {
  if (bytes.size() == 4) {
    return Word(bytes, now);
  }
  unlocked_ = false;
  if (bytes.size() != 1 || mode_ != Mode::kIap) {
    return std::nullopt;  // the main program knows no Run-IAP
  }
  // Run-IAP carries the 7-bit form of the address.
  if (bytes[0] != (config_.address >> 1)) {
    return std::nullopt;
  }
  if (now < busyUntil_) {
    return Answer{kChipBusy};
  }
  transferOpen_ = true;
  return Answer{config_.runIapAnswersFa ? kPageTaken : config_.address};
}

std::optional<Answer> Chip::Word(std::span<const std::uint8_t> word, Millis now) {
  // Takes the unlock and clears it in one step: it holds only for the very next word, and a read
  // or a write of another length in between spends it too.
  const bool unlocked = std::exchange(unlocked_, false);
  if (WordIs(word, UNLOCK_KEY)) {
    unlocked_ = true;
    return std::nullopt;
  }
  if (WordIs(word, kRecalibrateWord)) {
    if (!unlocked) {
      return std::nullopt;
    }
    return Answer{kRecalibrated, kRecalibrated, kRecalibrated, kRecalibrated};
  }
  if (IsEnterWord(word)) {
    // A repeated enter word is still answered, but it neither closes an open transfer nor restarts
    // the busy time.
    if (mode_ == Mode::kMain) {
      mode_ = Mode::kIap;
      transferOpen_ = false;
      busyUntil_ = now + config_.enterBusy;
    }
    return Answer{config_.address};
  }
  if (WordIs(word, kMainWord) && mode_ == Mode::kIap) {
    mode_ = Mode::kMain;
    transferOpen_ = false;
    stagedBytes_.reset();
  }
  return std::nullopt;
}

std::optional<Answer> Chip::Read(std::size_t count, Millis now) {
  unlocked_ = false;
  if (count == 4) {
    return Answer{'U', 'V', 'W', config_.bootStatus};
  }
  if (count == 2) {
    if (mode_ != Mode::kIap) {
      return Answer{0x00, 0x00};
    }
    // WritePage sets the status at once; only its report is held back. A page written at 500 ms
    // with `programTime` 20 reads 0xFA up to 519 and 0xAA from 520.
    if (status_ == kPageGood && now < programmedAt_ + config_.programTime) {
      return Answer{kPageTaken, 0x00};  // still programming
    }
    return Answer{status_, 0x00};
  }
  if (count == 0) {
    return std::nullopt;
  }
  return Answer(std::min<std::size_t>(count, 62), 0x00);
}

void Chip::Stage(std::size_t offset, std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || offset + bytes.size() > kPageSize) {
    return;
  }
  std::copy(bytes.begin(), bytes.end(), staged_.begin() + static_cast<std::ptrdiff_t>(offset));
  for (std::size_t i = offset; i < offset + bytes.size(); ++i) {
    stagedBytes_.set(i);
  }
}

std::optional<std::uint16_t> Chip::StagedAddress() const {
  if (!stagedBytes_.test(0) || !stagedBytes_.test(1)) {
    return std::nullopt;
  }
  return PageAddress(staged_);
}

std::uint8_t Chip::WritePage(Millis now, bool damage) {
  const bool whole = stagedBytes_.all();
  // The marks go whatever the outcome, so a refused page must be staged again in full.
  stagedBytes_.reset();
  if (!whole) {
    status_ = kFeedbackNoPage;
    return kPageIncomplete;
  }
  Page page = staged_;
  // Changes the low byte of the first data word in the copy. The sum shifts by less than 256 but
  // not by zero, so a checksum that held before now fails.
  if (damage) {
    page[2] ^= 0x5A;
  }
  // The answer is 0xFA in all three cases below; only the feedback status tells them apart.
  if (mode_ != Mode::kIap || (config_.needsRunIap && !transferOpen_)) {
    status_ = kFeedbackNoPage;  // nobody on the chip listens for pages
  } else if (!PageChecksumHolds(page)) {
    status_ = kFeedbackBadChecksum;
  } else {
    flash_[PageAddress(page)] = page;
    status_ = kPageGood;
    programmedAt_ = now;
  }
  return kPageTaken;
}

void Chip::Preload(const Page& page) {
  flash_[PageAddress(page)] = page;
}

std::vector<std::uint8_t> Chip::Dump() const {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(flash_.size() * kPageSize);
  // The map is ordered by address word, and gaps are not filled: pages 0 and 128 come out back to
  // back.
  for (const auto& [address, page] : flash_) {
    bytes.insert(bytes.end(), page.begin(), page.end());
  }
  return bytes;
}

}  // namespace flashlink::sim
