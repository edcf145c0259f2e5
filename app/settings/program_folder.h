// Where the program finds its files: its program folder, which it makes the current
// directory so that the relative paths of the settings file name files in it, and the
// settings file IAP/IAP.ini in it. The program folder is the directory of the running
// executable when IAP/IAP.ini is beside it (a station's folder, a build tree); otherwise
// the station folder chosen when the programs were built for installing (/etc/burnbox
// for programs installed under /usr), when its IAP/IAP.ini exists.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace burnbox {

// The folder of the running executable (from /proc/self/exe; on Windows, from the module file
// name); empty when it cannot be read.
std::filesystem::path ExecutableFolder();

// The station folder of installed programs, fixed at build time; none (empty) on Windows.
std::filesystem::path StationFolder();

// The program folder, of these two: `executableFolder` when its settings file exists,
// else `stationFolder` when its settings file exists, else `executableFolder` (whose
// missing settings file the program then reports).
std::filesystem::path ChooseProgramFolder(const std::filesystem::path& executableFolder,
                                          const std::filesystem::path& stationFolder);

// ChooseProgramFolder(ExecutableFolder(), StationFolder()); empty when the executable's
// folder cannot be read.
std::filesystem::path ProgramFolder();

// Makes `folder` the current directory. False (with
// `error` set) when the directory cannot be entered.
bool EnterProgramFolder(const std::filesystem::path& folder, std::string& error);

// The settings file of a program folder.
std::filesystem::path SettingsFileIn(const std::filesystem::path& folder);

// A path as a settings file written on the other platform gives it, made usable here and
// shown as this system writes it: on Linux its backslashes become slashes (".\IAP\fw.bin"
// names IAP/fw.bin), on Windows its slashes backslashes. Nothing else changes; a relative
// path stays relative to the current directory.
std::string ToLocalPath(std::string_view text);

}  // namespace burnbox
