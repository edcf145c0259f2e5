/*
 * Picks the folder that holds the settings file and makes it the current directory. ProgramFolder
 * finds the executable's folder and passes it with the station folder to ChooseProgramFolder,
 * which tests them in that order. EnterProgramFolder then applies a choice to the whole process,
 * so relative paths opened afterwards resolve against it.
 */
#include "app/program_folder.h"

#include <algorithm>
#include <system_error>

// Set by the build (app/CMakeLists.txt) from the install prefix's configuration folder.
#ifndef BURNBOX_STATION_FOLDER
#define BURNBOX_STATION_FOLDER "/etc/burnbox"
#endif

namespace burnbox {

std::filesystem::path ExecutableFolder() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return {};
  }
  return executable.parent_path();
}

std::filesystem::path StationFolder() {
  return BURNBOX_STATION_FOLDER;
}

std::filesystem::path ChooseProgramFolder(const std::filesystem::path& executableFolder,
                                          const std::filesystem::path& stationFolder) {
  std::error_code error;
  // With an error code, a folder that cannot be examined counts as having no settings file instead
  // of throwing. An empty station folder must be ruled out before the second test, because
  // SettingsFileIn would make it the relative path IAP/IAP.ini.
  if (std::filesystem::exists(SettingsFileIn(executableFolder), error) || stationFolder.empty()) {
    return executableFolder;
  }
  if (std::filesystem::exists(SettingsFileIn(stationFolder), error)) {
    return stationFolder;
  }
  return executableFolder;
}

std::filesystem::path ProgramFolder() {
  const std::filesystem::path executable = ExecutableFolder();
  if (executable.empty()) {
    return {};
  }
  return ChooseProgramFolder(executable, StationFolder());
}

bool EnterProgramFolder(const std::filesystem::path& folder, std::string& error) {
  std::error_code code;
  std::filesystem::current_path(folder, code);
  if (code) {
    error = "cannot enter the program folder " + folder.string() + ": " + code.message();
    return false;
  }
  return true;
}

std::filesystem::path SettingsFileIn(const std::filesystem::path& folder) {
  return folder / "IAP" / "IAP.ini";
}

std::string ToLocalPath(std::string_view text) {
  std::string path(text);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace burnbox
