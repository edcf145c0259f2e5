// Where the program finds its files: its own folder (the directory of the running
// executable), which it makes the current directory so that the relative paths of the
// settings file name files beside it, and the settings file IAP/IAP.ini in it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace burnbox {

// The folder of the running executable (from /proc/self/exe; on Windows, from the module file
// name); empty when it cannot be read.
std::filesystem::path ProgramFolder();

// Makes `folder` the current directory and remembers it in g_programFolder. False (with
// `error` set) when the directory cannot be entered.
bool EnterProgramFolder(const std::filesystem::path& folder, std::string& error);

// The settings file of a program folder.
std::filesystem::path SettingsFileIn(const std::filesystem::path& folder);

// A path as a settings file written on the other platform gives it, made usable here:
// its backslashes become slashes (".\IAP\fw.bin" names IAP/fw.bin). Nothing else changes;
// a relative path stays relative to the current directory.
std::string ToLocalPath(std::string_view text);

}  // namespace burnbox
