#include "app/preflight.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "app/exit_status.h"
#include "app/regular_file.h"

namespace burnbox {

namespace {

constexpr std::size_t kChecksumOffset = 130;

// The mask keeps the text at four digits, so its 6 characters and the terminator fit the buffer:
// 0x1A gives "0x001A".
std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFFu);
  return text;
}

std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

bool IsSpiType(int interfaceType) {
  return interfaceType >= 3 && interfaceType <= 6;
}

// Starts from a fresh result, so a refusal carries none of the files or notes that an earlier
// phase added to the passing one.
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
    // Too large is not a reading failure here: CheckFile and TooLargeSettings each report it
    // afterwards with their own limit.
    case RegularFile::State::kTooLarge:
      return std::nullopt;
    case RegularFile::State::kMissing:
      return Refused(kExitNoInput, what + " cannot be read: it does not exist");
    case RegularFile::State::kUnreadable:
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

// One file of a phase that is on: read without blocking, then its pages as the library
// will load them.
std::optional<PreflightResult> CheckFile(Phase phase, const std::string& path, int interfaceType,
                                         PreflightResult& passed) {
  const std::string what =
      std::string(PhaseFileText(phase)) + " " + path + " (" + PhaseFileKey(phase) + ")";
  // Anything past the largest file a chip takes is never read.
  const auto limit = static_cast<std::uint64_t>((kMaxFilePages + 1) * kFilePageSize - 1);
  RegularFile file = ReadRegularFile(path, limit);
  if (auto refusal = Unreadable(file, what)) {
    return refusal;
  }
  const std::uint64_t pages = file.size / static_cast<std::uint64_t>(kFilePageSize);
  if (file.state == RegularFile::State::kTooLarge ||
      pages > static_cast<std::uint64_t>(kMaxFilePages)) {
    return Refused(kExitConfig, what + " holds " + std::to_string(pages) +
                                    " pages; a chip takes at most " +
                                    std::to_string(kMaxFilePages));
  }
  if (pages == 0) {
    return Refused(kExitConfig, what + " holds no whole page of " + std::to_string(kFilePageSize) +
                                    " bytes (it has " + std::to_string(file.size) + " bytes)");
  }
  const bool spi = IsSpiType(interfaceType);
  if (spi && pages < static_cast<std::uint64_t>(kSpiMinPages)) {
    return Refused(kExitConfig, what + " holds " + std::to_string(pages) +
                                    " pages; with INTERFACE " + std::to_string(interfaceType) +
                                    " (SPI) it needs at least " + std::to_string(kSpiMinPages) +
                                    ", since page 0 is rebuilt from page " +
                                    std::to_string(kSpiRebuildSourcePage));
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.bytes.data());
  int badPages = 0;
  std::string firstBad;
  // Page 0 of an SPI file is rebuilt from page 247, checksum and all: what it holds in the
  // file is never sent.
  for (std::uint64_t p = spi ? 1 : 0; p < pages; ++p) {
    const std::uint8_t* page = bytes + p * static_cast<std::uint64_t>(kFilePageSize);
    const std::uint16_t stored = StoredChecksum(page);
    const std::uint16_t sum = PageChecksum(page);
    if (stored == sum) {
      continue;
    }
    if (++badPages == 1) {
      const std::uint64_t offset = p * static_cast<std::uint64_t>(kFilePageSize);
      firstBad = what + ": page " + std::to_string(p) + " (bytes " + std::to_string(offset) +
                 " to " + std::to_string(offset + kFilePageSize - 1) + ") has the checksum word " +
                 Hex4(stored) + ", but its address and data words sum to " + Hex4(sum);
    }
  }
  if (badPages > 0) {
    if (badPages > 1) {
      firstBad += " (" + std::to_string(badPages) + " pages with a wrong checksum in all)";
    }
    return Refused(kExitConfig, firstBad + "; the file is damaged or not a firmware file");
  }
  const auto trailing =
      static_cast<std::int64_t>(file.size % static_cast<std::uint64_t>(kFilePageSize));
  if (trailing > 0) {
    passed.notes.push_back(what + " has " + std::to_string(trailing) +
                           " bytes after its last whole page (page " + std::to_string(pages - 1) +
                           "); they are not programmed");
  }
  passed.files.push_back(CheckedFile{phase, path, static_cast<std::int32_t>(pages), trailing,
                                     std::move(file.bytes), nullptr});
  return std::nullopt;
}

std::string NoPhaseReason(const LoadedSettings& settings) {
  // Shows the setting as it was read, so the operator sees the text that did not count: a file
  // value of yes gives Update_FW is "yes". A key absent from the file is called not set, with the
  // reading's text in brackets, and a key without a reading gives just its name.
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

}  // namespace

std::uint16_t PageChecksum(const std::uint8_t* page) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < kChecksumOffset; i += 2) {
    sum += static_cast<unsigned>(page[i]) | (static_cast<unsigned>(page[i + 1]) << 8);
  }
  return static_cast<std::uint16_t>(sum);
}

std::uint16_t StoredChecksum(const std::uint8_t* page) {
  return static_cast<std::uint16_t>(page[kChecksumOffset] | (page[kChecksumOffset + 1] << 8));
}

PreflightResult CheckBeforeRun(const std::string& settingsFile, const LoadedSettings& settings,
                               const CIIapParam& param) {
  RegularFile state;
  state.state = settings.fileState;
  state.problem = settings.fileProblem;
  if (auto refusal = Unreadable(state, "the settings file " + settingsFile)) {
    return *refusal;
  }
  if (!settings.sectionFound) {
    return Refused(kExitConfig, "the settings file " + settingsFile + " has no [" +
                                    std::string(kSettingsSection) + "] section");
  }
  const PhaseSettings& phases = settings.phases;
  if (!phases.doBootCode && !phases.doFirmware && !phases.doRek) {
    return Refused(kExitConfig, NoPhaseReason(settings));
  }
  PreflightResult passed;
  if (phases.doBootCode) {
    if (auto refusal =
            CheckFile(Phase::kBootCode, phases.bootCodePath, param.interfaceType, passed)) {
      return *refusal;
    }
  }
  if (phases.doFirmware) {
    if (auto refusal =
            CheckFile(Phase::kFirmware, phases.firmwarePath, param.interfaceType, passed)) {
      return *refusal;
    }
  }
  return passed;
}

// Returns an empty string on success. It stops at the first file that cannot be copied; files
// before it already hold a snapshot and no bytes, so a check that failed here cannot simply be
// passed in again.
std::string SnapshotCheckedFiles(PreflightResult& check) {
  for (CheckedFile& file : check.files) {
    std::string error;
    // Held by a shared pointer because an ImageSnapshot can only be moved, while results are
    // copied, as in the returns of CheckBeforeRun. The private copy lasts until its last holder is
    // gone.
    auto snapshot = std::make_shared<ImageSnapshot>(ImageSnapshot::Of(
        file.bytes, file.phase == Phase::kBootCode ? "boot-code" : "firmware", error));
    if (!snapshot->Valid()) {
      return "no private copy of " + std::string(PhaseFileText(file.phase)) + " " + file.path +
             " can be made for the run (" + error + ")";
    }
    file.snapshot = std::move(snapshot);
    // Must come after the snapshot, which is made from these bytes. Assigning a new string lets go
    // of the memory, where clear() may keep the buffer.
    file.bytes = std::string();
  }
  return "";
}

// Works from the page counts stored by the check and does not open the files again, so the total
// matches the content that was checked. With two chips, no first-page pass and files of 4 and 10
// pages it gives 8 + 20 = 28.
std::int32_t CheckedSteps(const PreflightResult& check, const CIIapParam& param) {
  std::int64_t steps = 0;
  for (const CheckedFile& file : check.files) {
    steps += PhaseSteps(file.pages, param);
  }
  // The sum is kept in 64 bits and limited only here, so a huge total stops at the largest int32
  // instead of turning negative.
  return static_cast<std::int32_t>(std::min<std::int64_t>(steps, INT32_MAX));
}

}  // namespace burnbox
