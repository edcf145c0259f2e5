// The settings file: section "IAP" of IAP/IAP.ini in the program's folder, fifteen keys,
// and beside it section "Station", the station's own settings; read once before the run.
// A file written on the other platform reads the same here (CRLF line ends, names in any
// case, backslashes in paths). Nothing is written back.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Flashlink.h"
#include "app/settings/regular_file.h"

namespace burnbox {

// The settings that choose and shape the phases; the rest goes to the parameter record.
struct PhaseSettings {
  std::int32_t rekDelayMs = 0;  // wait before the recalibration phase
  bool doRek = false;
  std::string bootCodePath;  // as the program opens it (backslashes made slashes)
  std::string firmwarePath;
  std::int32_t bootCodeWaitSeconds = 0;  // wait after a successful boot-code phase
  bool doBootCode = false;
  bool doFirmware = false;
};

// What the station itself does beyond the update, from the [Station] section (the [IAP]
// section keeps the fifteen keys of the other platform, unchanged).
struct StationSettings {
  // A last page whose write the chip did not confirm fails the run (off: such a page passes
  // as the other platform let it pass).
  bool lastPageMustConfirm = false;
  // The window runs the production loop, as with --loop: it programs each board that
  // arrives and stays open between them. The console loops only with --loop.
  bool loop = false;
};

inline constexpr std::string_view kSettingsSection = "IAP";
inline constexpr std::string_view kStationSection = "Station";
// The station file's key of release keys, which the settings file may not say.
inline constexpr std::string_view kReleaseKeyName = "ReleaseKey";

// The largest settings file that is read. A real one is a few hundred bytes; a file of
// megabytes (or gigabytes) is not a settings file, and is refused without being read.
inline constexpr std::uint64_t kMaxSettingsFileBytes = 64 * 1024;

// The longest wait that REK_DELAY_TIME or Update_BC_Time can ask for. A wait of the
// settings is a pause of an unattended station; an hour is far beyond any real one, and
// anything longer (or a negative value, or one whose milliseconds leave 32 bits) can only
// be a typing error that must not leave the station waiting for ever.
inline constexpr std::int32_t kMaxWaitSeconds = 3600;

struct SettingKey {
  std::string_view name;
  std::string_view defaultText;
  int base;  // 10 or 16 for a number, 0 for a text
};

// The fifteen keys, in the order in which they are read.
inline constexpr std::array<SettingKey, 15> kSettingKeys = {{
    {"WIN8_BRIDGE", "1", 10},
    {"NEW_IAP", "1", 10},
    {"REK_DELAY_TIME", "0", 10},
    {"INTERFACE", "1", 10},
    {"MASTER_ADDR", "0x0", 16},
    {"SLAVE1_ADDR", "0x0", 16},
    {"SLAVE2_ADDR", "0x0", 16},
    {"PID", "0x0", 16},
    {"VDD", "1", 10},
    {"VIO", "1", 10},
    {"BC_FILE_PATH", "1", 0},
    {"FW_FILE_PATH", "1", 0},
    {"Update_BC_Time", "1", 10},
    {"Update_Boot_Code", "0", 10},
    {"Update_FW", "0", 10},
}};

// The keys of [Station]. Only the number 1 switches a switch on, as for the phase keys.
inline constexpr std::array<SettingKey, 2> kStationKeys = {{
    {"LastPageMustConfirm", "0", 10},
    {"Loop", "0", 10},
}};

// One key as read.
struct SettingReading {
  std::string_view section;
  std::string_view key;
  std::string text;        // the file's text (at most 511 characters), or the default text
  bool fromFile = false;   // false: the file, the section or the key is missing
  std::size_t length = 0;  // of the text as written; above 511, `text` is only its start
  std::optional<std::int32_t> number;  // the text converted, for a numeric key
};

struct LoadedSettings {
  bool fileRead = false;  // false: the file is missing or unreadable; every key took its default
  RegularFile::State fileState = RegularFile::State::kMissing;
  std::string fileProblem;     // why the file was not read ("No such file or directory", ...)
  std::uint64_t fileSize = 0;  // kTooLarge: its size (at least; it may grow while read)
  std::string fileBytes;       // fileRead: the bytes read, whose digest the record names
  bool sectionFound = false;   // the file has an [IAP] section
  PhaseSettings phases;
  StationSettings station;
  std::array<SettingReading, kSettingKeys.size()> readings;         // in kSettingKeys order
  std::array<SettingReading, kStationKeys.size()> stationReadings;  // in kStationKeys order
  // One sentence each: a wait changed to keep it sound, a number key whose text is not
  // wholly a number (and what it reads as), a key of [IAP] or [Station] that is not one
  // of theirs (and the known key nearest to it).
  std::vector<std::string> notes;
};

// Reads the fifteen keys of `file` into `param` (the fields the settings own: viaBridge,
// newIap, interfaceType, the three addresses, pid, vddLevel, vioLevel) and the phase
// settings, and the keys of [Station] into the station settings. A missing file, section
// or key gives the key's default text; a malformed number gives what the conversion
// yields (usually 0). The file is read only when it is a regular file (a named pipe given
// as the settings never blocks the program) of at most kMaxSettingsFileBytes, in UTF-8,
// ANSI or UTF-16 with its byte-order mark.
LoadedSettings LoadSettings(const std::filesystem::path& file, CIIapParam& param);

// The text of a number key (base 10 or 16) is wholly a number: blanks, an optional sign,
// in base 16 an optional 0x, then nothing but digits of the base, at least one. "5s",
// "0x10" in base 10, "0xZZ" and an empty text are not.
bool IsWholeNumber(std::string_view text, int base);

}  // namespace burnbox
