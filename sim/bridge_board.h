// The bridge board: a USB HID device (product ID 0x0b, no report IDs, 65-byte reports
// counting the ID byte) that powers the touch controller and passes the library's
// commands to up to three chips on I2C or SPI. The same command handling serves a USB
// touch device once it shows product ID 0x0b (its IAP mode).
//
// What the board does with each command (byte 1):
// - SELECT_TARGET 0x84, address: later chip traffic goes to the chip with that address
//   (none when no chip has it, or when byte 2 is not the 132-byte transfer size). Before
//   any select, chip traffic goes to the master.
// - CHIP_IO: passed to the target chip, whose answer (if any) comes back.
// - PAGE_DATA offset, count, bytes: staged in the target chip's page buffer.
// - WRITE_PAGE: answered 0xFA once the whole page is staged (kPageIncomplete otherwise);
//   the chip then programs it or not.
// - IAP_ENABLE 1: when the board enters IAP mode by itself, every chip starts its boot
//   loader.
// - INTERFACE_SELECT 0, 0x80, X, 0x82: the bus; the chips answer only while X names their
//   bus (0x81 I2C; 0x82, 0xA2 or 0x83 SPI). The board starts with its own bus selected;
//   all zeros deselects.
// - SIGNALS: byte 5 bit 0x08 is the chips' reset line; clearing it holds them in reset,
//   setting it again boots them.
// - POWER 0, 0, 0, 0xA2 completes the power set-up; the next bus set-up (BUS_SETUP, or
//   SIGNALS 00 00 00 08 on SPI) is answered after `helloDelay` by the hello: 55 55 55 55,
//   or 55 55 80 80 when the board enters IAP mode by itself.
// Every answer is an input report: byte 0 the report ID (0), byte 1 the command it
// answers, then A2 onward; the rest zero.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/annotated_mutex.h"
#include "sim/chip.h"
#include "sim/faults.h"
#include "sim/simulated_platform.h"

namespace flashlink::sim {

enum class Bus { kI2c, kSpi };

// How a device's answers travel.
struct AnswerTiming {
  Millis latency{1};
  // Noise reports (touch reports, status reports, notifications that the link drops)
  // sent just before every answer.
  int noise = 0;
};

// Sends a device's input reports on one interface: report ID, latency and noise.
// Not thread-safe: the device that owns it guards it.
class AnswerPort {
 public:
  AnswerPort(SimulatedPlatform& platform, InterfaceId input, std::uint8_t reportId,
             AnswerTiming timing);

  Millis latency() const { return timing_.latency; }
  // Noise, then the answer (A2 onward after `echo` in byte 1), due at `due`.
  void Send(Millis due, std::uint8_t echo, const Answer& answer);

 private:
  SimulatedPlatform& platform_;
  InterfaceId input_;
  std::uint8_t reportId_;
  AnswerTiming timing_;
  int noiseSent_ = 0;
};

struct BridgeConfig {
  Bus bus = Bus::kI2c;
  // The board puts the chips into IAP mode itself (IAP_ENABLE 1) and says so in its hello.
  bool entersIap = false;
  Millis helloDelay{50};
};

class BridgeBoard {
 public:
  // `usbDevice`: the command handling of a touch device in IAP mode, which has no power
  // rails, bus selection, reset line or hello of its own.
  BridgeBoard(SimulatedPlatform& platform, InterfaceSpec spec, BridgeConfig config,
              std::vector<ChipConfig> chips, AnswerTiming timing, std::shared_ptr<FaultPlan> faults,
              bool usbDevice = false);
  ~BridgeBoard();

  BridgeBoard(const BridgeBoard&) = delete;
  BridgeBoard& operator=(const BridgeBoard&) = delete;

  InterfaceId interface() const { return interface_; }
  // Present from `appearAt` on (until a fault or its `spec.vanishAt`, its unplugging,
  // takes the device away).
  void AppearAt(Millis appearAt);
  // Every chip starts its boot loader (a touch device switching to its IAP product).
  void EnterIapAll();
  // A touch device in IAP mode that restarts at the end of an update (INTERFACE_SELECT with
  // nothing): the board leaves the bus 1 ms after it, and `restarted` is told (without the
  // board's lock) when the device is back in its normal mode, `after` later.
  void SetRestart(Millis after, std::function<void(Millis returnAt)> restarted);

  std::vector<std::string> ChipNames() const;
  // Copies taken under the board's lock; nullopt for a chip the board does not have.
  std::optional<std::map<std::uint16_t, Page>> Flash(const std::string& chip) const;
  std::optional<std::vector<std::uint8_t>> Dump(const std::string& chip) const;
  std::optional<bool> InIap(const std::string& chip) const;
  bool Preload(const std::string& chip, const Page& page);

 private:
  void OnOutput(std::span<const std::uint8_t> report);
  // OnOutput under the lock; when the device restarts, when it is back.
  std::optional<Millis> OnOutputLocked(std::span<const std::uint8_t> report) FL_REQUIRES(mutex_);
  bool Stalls(std::span<const std::uint8_t> report);
  // `when`, or the unplugging when that comes first.
  Millis GoneBy(Millis when) const;
  Chip* FindLocked(const std::string& name) FL_REQUIRES(mutex_);
  const Chip* FindLocked(const std::string& name) const FL_REQUIRES(mutex_);
  Chip* TargetLocked() FL_REQUIRES(mutex_);
  bool ChipsReachableLocked() const FL_REQUIRES(mutex_);
  std::string TargetNameLocked() FL_REQUIRES(mutex_);
  // Handles one command; the answer, if any, and when it is due.
  std::optional<Answer> HandleLocked(std::span<const std::uint8_t> report, Command command,
                                     Millis now, Millis& due) FL_REQUIRES(mutex_);

  SimulatedPlatform& platform_;
  const BridgeConfig config_;
  const bool usbDevice_;
  const std::shared_ptr<FaultPlan> faults_;
  InterfaceId interface_ = 0;
  const std::optional<Millis> unpluggedAt_;

  mutable Mutex mutex_;
  AnswerPort port_ FL_GUARDED_BY(mutex_);
  std::vector<Chip> chips_ FL_GUARDED_BY(mutex_);
  std::optional<std::size_t> target_ FL_GUARDED_BY(mutex_);  // index into chips_
  // A select came (before it: the master).
  bool targetChosen_ FL_GUARDED_BY(mutex_) = false;
  std::uint8_t busByte_ FL_GUARDED_BY(mutex_) = 0;
  bool resetReleased_ FL_GUARDED_BY(mutex_) = true;
  bool helloArmed_ FL_GUARDED_BY(mutex_) = false;
  // A vanish fault fired: gone before the next report.
  bool leaving_ FL_GUARDED_BY(mutex_) = false;
  Millis appearAt_ FL_GUARDED_BY(mutex_){0};
  std::optional<Millis> restartAfter_ FL_GUARDED_BY(mutex_);
  std::function<void(Millis)> restarted_ FL_GUARDED_BY(mutex_);
};

}  // namespace flashlink::sim
