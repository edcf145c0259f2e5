// The station's own settings, apart from the release it runs: a file that a firmware release
// never carries (/etc/burnbox/station.ini on Linux, %ProgramData%\Burnbox\station.ini on
// Windows, or the one --station names), read by the settings' reader. It says what belongs
// to the station: its name, its operator, the pattern of its units' labels, whether a label
// it has passed may be programmed again, and the [Station] switches that IAP.ini may hold too.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace burnbox {

// The longest unit label (a scan, --unit-id) a station takes, in bytes.
inline constexpr std::size_t kLongestUnitLabel = 64;

struct StationFile {
  std::filesystem::path path;   // the file read, or looked for
  bool named = false;           // named by --station (a missing one is refused)
  bool found = false;           // it was there and was read
  std::string name;             // Name=; the host name when the file gives none
  std::string operatorName;     // Operator=
  std::string unitIdPattern;    // UnitIdPattern=, an extended regular expression; empty: any
  bool allowReprogram = false;  // AllowReprogram=1: a label passed before may run again
  // ReleaseKey=: PEM files of the keys a release must be signed with (';' between them; a
  // relative one is taken from the station file's folder). None: any release runs.
  std::vector<std::string> releaseKeyFiles;
  // MetricsFile=: where a loop writes the station's figures (a relative one is taken from the
  // station file's folder); empty: none (unless --metrics names one).
  std::string metricsFile;
  // [Station] LastPageMustConfirm= and Loop=, when the file says them.
  std::optional<bool> lastPageMustConfirm;
  std::optional<bool> loop;
  std::vector<std::string> notes;  // keys that are not the station's, repeated ones
  // Not empty: the file cannot be taken (a named file that is missing, a switch that is
  // neither 0 nor 1, a pattern that is no regular expression); `exitStatus` is the program's.
  std::string problem;
  int exitStatus = 0;
};

// The station file of this system: /etc/burnbox/station.ini (the station folder of installed
// programs), %ProgramData%\Burnbox\station.ini on Windows.
std::filesystem::path DefaultStationFile();

// The host name, as the station's default name; "station" when the system tells none.
std::string HostName();

// Reads the station file at `path` (`named`: given by --station). A default file that is
// missing is no station file: every key takes its default.
StationFile LoadStationFile(const std::filesystem::path& path, bool named);

// The station's settings as a program takes them: the system's station file, or the one
// `named` (--station) in its place; the release keys of the system's file always apply, and a
// named file may only add keys to them.
StationFile StationFileFor(const std::optional<std::filesystem::path>& named);
// The same with `systemFile` as the system's station file.
StationFile StationFileFor(const std::filesystem::path& systemFile,
                           const std::optional<std::filesystem::path>& named);

// Why `label` cannot be a unit's label at this station: empty, longer than kLongestUnitLabel,
// control characters or bytes that are not UTF-8, or not matching the station's
// UnitIdPattern; none when it can.
std::optional<std::string> UnitLabelProblem(const std::string& label, const StationFile& station);

}  // namespace burnbox
