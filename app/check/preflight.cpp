/*
 * Decides whether a run may start and readies its images. CheckBeforeRun puts the settings through
 * a chain of small checks and then reads the files of the phases that are on; each check gives
 * back a refusal or nothing, and the first refusal ends it. CheckFile adds each file that passes,
 * with its bytes and digest, to the result. SnapshotCheckedFiles then turns those bytes into
 * private copies, and must come before UseCheckedImages, which hands the copies' paths to the job.
 * CheckedSteps needs only the page counts.
 */
#include "app/check/preflight.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <utility>

#include "app/check/image_digest.h"
#include "app/run/exit_status.h"
#include "app/settings/regular_file.h"
#include "firmware/firmware_image.h"
#include "firmware/interface_types.h"
#include "profile/profile_reader.h"

namespace burnbox {

namespace {

using flashlink::InterfaceType;

std::string Hex4(unsigned value) {
  // Six characters and the terminator fit, since the mask keeps four digits: 0x12A5F prints as
  // 0x2A5F.
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFFu);
  return text;
}

std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// Starts from a fresh result, so a refusal carries no files or notes, even when an earlier file
// had passed.
PreflightResult Refused(int exitStatus, std::string reason) {
  PreflightResult result;
  result.exitStatus = exitStatus;
  result.reason = std::move(reason);
  return result;
}

// The reason a file that cannot be read gives, or none when it was read.
std::optional<PreflightResult> Unreadable(const RegularFile& file, const std::string& what) {
  switch (file.state) {
    case RegularFile::State::kRead:
    // Let through here because each caller words it with its own limit: CheckFile as too many
    // pages, TooLargeSettings in bytes.
    case RegularFile::State::kTooLarge:
      return std::nullopt;
    case RegularFile::State::kMissing:
      return Refused(kExitNoInput, what + " cannot be read: it does not exist");
    case RegularFile::State::kCannotOpen:
    case RegularFile::State::kNoMemory:
    case RegularFile::State::kReadFailed:
      return Refused(kExitNoInput, what + " cannot be read: " + file.problem);
    case RegularFile::State::kNotRegular:
      return Refused(kExitNoInput,
                     what + " cannot be read: it is " + file.problem + ", not a regular file");
  }
  return std::nullopt;
}

const char* PhaseFileText(Phase phase) {
  return phase == Phase::kBootCode ? "the boot-code file" : "the firmware file";
}

const char* PhaseFileKey(Phase phase) {
  return phase == Phase::kBootCode ? "BC_FILE_PATH" : "FW_FILE_PATH";
}

// One file of a phase that is on: read without blocking, then held to the image rules of
// the interface type, as the engine will load it.
std::optional<PreflightResult> CheckFile(Phase phase, const std::string& path,
                                         const InterfaceType& type, PreflightResult& passed) {
  const std::string what =
      std::string(PhaseFileText(phase)) + " " + path + " (" + PhaseFileKey(phase) + ")";
  // Anything past the largest file a chip takes is never read.
  std::string bytes;
  const flashlink::FileRead read = flashlink::ReadImageFile(path.c_str(), bytes);
  // The content moves into `file`; from here on only file.bytes holds it.
  RegularFile file = Described(read, std::move(bytes));
  if (auto refusal = Unreadable(file, what)) {
    return refusal;
  }
  const std::uint64_t pages = flashlink::WholePages(file.size);
  // A file over the read limit was not read, so its state alone decides; the other files are
  // judged by their count of whole pages and the interface type.
  const flashlink::PageCountProblem problem = file.state == RegularFile::State::kTooLarge
                                                  ? flashlink::PageCountProblem::kTooMany
                                                  : flashlink::CheckPageCount(pages, type);
  switch (problem) {
    case flashlink::PageCountProblem::kNone:
      break;
    case flashlink::PageCountProblem::kTooMany:
      return Refused(kExitConfig, what + " holds " + std::to_string(pages) +
                                      " pages; a chip takes at most " +
                                      std::to_string(flashlink::kMaxPages));
    case flashlink::PageCountProblem::kNoWholePage:
      return Refused(kExitConfig, what + " holds no whole page of " +
                                      std::to_string(kFlashlinkPageSize) + " bytes (it has " +
                                      std::to_string(file.size) + " bytes)");
    case flashlink::PageCountProblem::kTooFew: {
      std::string reason = what + " holds " + std::to_string(pages) + " pages; with INTERFACE " +
                           std::to_string(type.number) + " (" + type.name + ") it needs at least " +
                           std::to_string(type.minimumPages);
      // Only a type with this first-page rule gets the explanation, since the minimum would
      // otherwise look arbitrary to an operator.
      if (type.firstPage == flashlink::FirstPage::kRebuiltFromSourcePage) {
        reason +=
            ", since page 0 is rebuilt from page " + std::to_string(flashlink::kSpiSourcePage);
      }
      return Refused(kExitConfig, reason);
    }
  }
  // A page that the engine rebuilds (SPI page 0) is never sent as the file holds it.
  const auto* data = reinterpret_cast<const std::uint8_t*>(file.bytes.data());
  if (const auto bad = flashlink::FindChecksumMismatch(
          std::span<const std::uint8_t>(data, file.bytes.size()), type)) {
    // Pages and bytes both count from 0, and the range in the text includes its last byte: page 1
    // runs from kFlashlinkPageSize to twice that less 1.
    const std::uint64_t offset = bad->page * kFlashlinkPageSize;
    std::string reason =
        what + ": page " + std::to_string(bad->page) + " (bytes " + std::to_string(offset) +
        " to " + std::to_string(offset + kFlashlinkPageSize - 1) + ") has the checksum word " +
        Hex4(bad->stored) + ", but its address and data words sum to " + Hex4(bad->sum);
    // The text describes one page in full; the total is added only when there are more.
    if (bad->pages > 1) {
      reason += " (" + std::to_string(bad->pages) + " pages with a wrong checksum in all)";
    }
    return Refused(kExitConfig, reason + "; the file is damaged or not a firmware file");
  }
  // With three whole pages and 5 more bytes this is 5, and the note names page 2 as the last whole
  // page. The note goes into the result that passes, so the run is not refused for it.
  const auto trailing = static_cast<std::int64_t>(file.size % kFlashlinkPageSize);
  if (trailing > 0) {
    passed.notes.push_back(what + " has " + std::to_string(trailing) +
                           " bytes after its last whole page (page " + std::to_string(pages - 1) +
                           "); they are not programmed");
  }
  // Which image went into the unit, for the record: the digest of these very bytes, which
  // the private copy gets.
  std::string digestError;
  std::string sha256 = Sha256Hex(file.bytes, digestError);
  // A digest is 64 characters, so an empty text can only mean failure. The status is
  // kExitSoftware, as neither the settings nor the file is to blame.
  if (sha256.empty()) {
    return Refused(kExitSoftware, "the SHA-256 of " + what + " cannot be computed (" + digestError +
                                      "), so the record could not say what was "
                                      "programmed");
  }
  // The bytes are moved out last, after the digest and the size were taken from them. The digest
  // covers the trailing bytes too, though they are not programmed. The snapshot stays null until
  // SnapshotCheckedFiles.
  passed.files.push_back(CheckedFile{phase, path, static_cast<std::int32_t>(pages), trailing,
                                     file.size, std::move(sha256), std::move(file.bytes), nullptr});
  return std::nullopt;
}

// Shows the operator what each of the three switches holds, because a value that looks like "on"
// may not count as one.
std::string NoPhaseReason(const LoadedSettings& settings) {
  // A value from the file reads as: Update_FW is "yes". One that the file lacks reads as:
  // Update_FW is not set ("0"), with the reading's text in brackets. A key without a reading gives
  // just its name.
  const auto text = [&settings](std::string_view key) {
    for (const SettingReading& reading : settings.readings) {
      if (reading.key == key) {
        return std::string(key) + (reading.fromFile ? " is " + Quoted(reading.text)
                                                    : " is not set (" + Quoted(reading.text) + ")");
      }
    }
    return std::string(key);
  };
  return "no phase is switched on: " + text("Update_Boot_Code") + ", " + text("Update_FW") +
         " and " + text("REK_DELAY_TIME") +
         ". Only the number 1 switches the boot-code phase (Update_Boot_Code) or the firmware "
         "phase (Update_FW) on, so a value such as \"yes\" or \"2\" leaves it off; "
         "REK_DELAY_TIME switches the recalibration on with any number but 0";
}

// A settings file past kMaxSettingsFileBytes was not read at all.
std::optional<PreflightResult> TooLargeSettings(const std::string& settingsFile,
                                                const LoadedSettings& settings) {
  if (settings.fileState != RegularFile::State::kTooLarge) {
    return std::nullopt;
  }
  // The recorded size is quoted only when it really exceeds the limit; otherwise the text says
  // "more than", so that it never names a size that would have been allowed.
  const std::string size = settings.fileSize > kMaxSettingsFileBytes
                               ? std::to_string(settings.fileSize)
                               : "more than " + std::to_string(kMaxSettingsFileBytes);
  return Refused(kExitConfig, "the settings file " + settingsFile + " has " + size +
                                  " bytes; a settings file may have at most " +
                                  std::to_string(kMaxSettingsFileBytes) + " (" +
                                  std::to_string(kMaxSettingsFileBytes / 1024) +
                                  " KiB), so it was not read");
}

// A value longer than the reader delivers: what the run would take is its start only (a
// path cut there can name another file that exists).
std::optional<PreflightResult> TooLongValue(const LoadedSettings& settings) {
  using Readings = std::span<const SettingReading>;
  // Both lists are searched, as a cut value in the station's section misleads a run just as much.
  for (const Readings readings :
       {Readings(settings.readings), Readings(settings.stationReadings)}) {
    for (const SettingReading& reading : readings) {
      // A length equal to the limit passes, and values that did not come from the file are
      // skipped.
      if (reading.fromFile && reading.length > flashlink::kProfileValueMax) {
        return Refused(kExitConfig, std::string(reading.key) + " in [" +
                                        std::string(reading.section) + "] is " +
                                        std::to_string(reading.length) +
                                        " characters long; a settings value may have at most " +
                                        std::to_string(flashlink::kProfileValueMax) +
                                        ", and only its start would be used");
      }
    }
  }
  return std::nullopt;
}

// A [Station] switch that is neither 0 nor 1: only 1 switches it on, so LastPageMustConfirm=2
// would pass the very units its station meant to refuse.
std::optional<PreflightResult> UnclearSwitch(const LoadedSettings& settings) {
  for (const SettingReading& reading : settings.stationReadings) {
    // Both tests are needed: "2" is a whole number but no switch position, while a word may have
    // been read as the number 0 and would pass for "off" by its number alone.
    if (reading.fromFile &&
        (!IsWholeNumber(reading.text, 10) || (reading.number != 0 && reading.number != 1))) {
      return Refused(kExitConfig, std::string(reading.key) + "=" + reading.text + " in [" +
                                      std::string(reading.section) +
                                      "] is neither 0 (off) nor 1 (on): say which");
    }
  }
  return std::nullopt;
}

std::string AddressText(int address) {
  char text[16];
  // The digits are not padded, and a negative address prints as its unsigned pattern: -1 gives
  // 0xFFFFFFFF, which still fits the buffer.
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(address));
  return text;
}

// Two chips at one address: what reaches the bus is an address's low 8 bits, so the chip
// there would be programmed twice and the other chip not at all.
std::optional<PreflightResult> SharedAddress(const CIIapParam& param) {
  const std::pair<const char*, int> chips[] = {
      {"MASTER_ADDR", param.masterAddr},
      {"SLAVE1_ADDR", param.slave1Addr},
      {"SLAVE2_ADDR", param.slave2Addr},
  };
  // 0x194 and 0x94 both give 0x94, so they clash although the settings differ.
  const auto onBus = [](int address) { return static_cast<unsigned>(address) & 0xFFu; };
  for (std::size_t i = 0; i < std::size(chips); ++i) {
    // Starting past i compares each pair once: master with slave 1, master with slave 2, slave 1
    // with slave 2. The first clash found is the one reported.
    for (std::size_t j = i + 1; j < std::size(chips); ++j) {
      const auto& [firstKey, first] = chips[i];
      const auto& [secondKey, second] = chips[j];
      // Absent chips are left out, or two unset slaves would clash at address 0.
      if (!FlashlinkChipPresent(first) || !FlashlinkChipPresent(second) ||
          onBus(first) != onBus(second)) {
        continue;
      }
      std::string reason = std::string(firstKey) + " and " + secondKey;
      // Equal settings need no explanation; different ones that clash do, so the text then shows
      // both values and the one they share on the bus.
      if (first == second) {
        reason += " are both " + AddressText(first);
      } else {
        reason += " (" + AddressText(first) + " and " + AddressText(second) +
                  ") both reach the bus as " + AddressText(static_cast<int>(onBus(first))) +
                  ", since only an address's low 8 bits are sent";
      }
      return Refused(kExitConfig, reason +
                                      ": two chips cannot share an address (one chip would be "
                                      "programmed twice and the other not at all)");
    }
  }
  return std::nullopt;
}

// A programming phase with no chip to program would pass with nothing programmed.
std::optional<PreflightResult> NoChip(const PhaseSettings& phases, const CIIapParam& param) {
  // A run that only recalibrates programs nothing, so it passes without a chip.
  const bool programs = phases.doBootCode || phases.doFirmware;
  if (!programs || FlashlinkChipPresent(param.masterAddr) ||
      FlashlinkChipPresent(param.slave1Addr) || FlashlinkChipPresent(param.slave2Addr)) {
    return std::nullopt;
  }
  return Refused(kExitConfig,
                 std::string(phases.doFirmware ? "the firmware phase" : "the boot-code phase") +
                     " is on, but no chip is named: MASTER_ADDR, SLAVE1_ADDR and SLAVE2_ADDR "
                     "are all 0 (or not set), so nothing would be programmed");
}

// A programming phase for an interface type that no engine programs would power the
// bridge, wait out its hello and fail with nothing programmed.
std::optional<PreflightResult> NoEngine(const PhaseSettings& phases, const CIIapParam& param) {
  // As in NoChip, a run that only recalibrates is let through, here with an interface type that is
  // not in the table.
  const bool programs = phases.doBootCode || phases.doFirmware;
  if (!programs || flashlink::FindInterfaceType(param.interfaceType) != nullptr) {
    return std::nullopt;
  }
  return Refused(kExitConfig,
                 "INTERFACE is " + std::to_string(param.interfaceType) +
                     ", an interface type that no engine programs, so " +
                     (phases.doBootCode ? "the boot-code phase" : "the firmware phase") +
                     " could program nothing; the interface types are " +
                     flashlink::DescribeInterfaceTypes());
}

}  // namespace

// The order runs from the settings file as a whole, over its values, to the image files. Each step
// relies on the ones before it, and the reading and hashing of images comes last, after all that
// the settings alone can refuse.
PreflightResult CheckBeforeRun(const std::string& settingsFile, const LoadedSettings& settings,
                               const CIIapParam& param) {
  RegularFile state;
  state.state = settings.fileState;
  state.problem = settings.fileProblem;
  if (auto refusal = Unreadable(state, "the settings file " + settingsFile)) {
    return *refusal;
  }
  // Must come before the section test: a file that was not read for its size would otherwise be
  // refused for a missing section, which sends the operator after the wrong thing.
  if (auto refusal = TooLargeSettings(settingsFile, settings)) {
    return *refusal;
  }
  if (!settings.sectionFound) {
    return Refused(kExitConfig, "the settings file " + settingsFile + " has no [" +
                                    std::string(kSettingsSection) + "] section");
  }
  // Before the checks that use the values, because a cut value may look valid.
  if (auto refusal = TooLongValue(settings)) {
    return *refusal;
  }
  if (auto refusal = UnclearSwitch(settings)) {
    return *refusal;
  }
  if (auto refusal = SharedAddress(param)) {
    return *refusal;
  }
  const PhaseSettings& phases = settings.phases;
  // Past this point at least one phase is on, if only the recalibration.
  if (!phases.doBootCode && !phases.doFirmware && !phases.doRek) {
    return Refused(kExitConfig, NoPhaseReason(settings));
  }
  if (auto refusal = NoEngine(phases, param)) {
    return *refusal;
  }
  if (auto refusal = NoChip(phases, param)) {
    return *refusal;
  }
  // An interface type that no engine knows gets this far only when both programming phases are
  // off, and then `type` is not used below.
  const InterfaceType type = flashlink::InterfaceTypeOf(param.interfaceType);
  // Its exit status is 0 from the start; the file checks only add notes and files to it.
  PreflightResult passed;
  // Boot code before firmware: this gives the result's files their phase order, and a refused
  // boot-code file means that the firmware file is not read.
  if (phases.doBootCode) {
    if (auto refusal = CheckFile(Phase::kBootCode, phases.bootCodePath, type, passed)) {
      return *refusal;
    }
  }
  if (phases.doFirmware) {
    if (auto refusal = CheckFile(Phase::kFirmware, phases.firmwarePath, type, passed)) {
      return *refusal;
    }
  }
  return passed;
}

// Call it once for a result. It empties each file's bytes as it goes, so a second call would make
// copies of nothing. After a failure, the files before the failed one have their copies and the
// others still have only their bytes.
std::string SnapshotCheckedFiles(PreflightResult& check) {
  for (CheckedFile& file : check.files) {
    std::string error;
    auto snapshot = std::make_shared<ImageSnapshot>(ImageSnapshot::Of(
        file.bytes, file.phase == Phase::kBootCode ? "boot-code" : "firmware", error));
    if (!snapshot->Valid()) {
      return "no private copy of " + std::string(PhaseFileText(file.phase)) + " " + file.path +
             " can be made for the run (" + error + ")";
    }
    file.snapshot = std::move(snapshot);
    // Assigning a new string lets the memory go, where clear() would keep the capacity. So each
    // image is held twice only while its own copy is made.
    file.bytes = std::string();
  }
  return "";
}

std::int32_t CheckedSteps(const PreflightResult& check, const CIIapParam& param) {
  std::int64_t steps = 0;
  for (const CheckedFile& file : check.files) {
    steps += PhaseSteps(file.pages, param);
  }
  // The sum is taken in 64 bits and capped, so a huge total becomes INT32_MAX and cannot wrap to a
  // negative count. With no files it is 0.
  return static_cast<std::int32_t>(std::min<std::int64_t>(steps, INT32_MAX));
}

// The job gets a path and a page count, not the snapshot itself, so `check` or a copy of it must
// live until the run is over; with the last one the file behind the path goes too. A phase without
// a checked file leaves its image in the job as it was.
void UseCheckedImages(const PreflightResult& check, UpdateJob& job) {
  for (const CheckedFile& file : check.files) {
    PhaseImage& image = file.phase == Phase::kBootCode ? job.bootCode : job.firmware;
    // Without a snapshot the path is left empty, not set to the station's own file, which may have
    // changed since the check.
    image.path = file.snapshot ? file.snapshot->Path() : "";
    image.pages = file.pages;
  }
}

}  // namespace burnbox
