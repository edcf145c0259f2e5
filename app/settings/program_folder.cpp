#include "app/settings/program_folder.h"
#include "base/utf8.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include <algorithm>
#include <system_error>
#include <vector>

// Set by the build (app/CMakeLists.txt) from the install prefix's configuration folder.
#ifndef BURNBOX_STATION_FOLDER
#define BURNBOX_STATION_FOLDER "/etc/burnbox"
#endif

namespace burnbox {

std::filesystem::path ExecutableFolder() {
#ifdef _WIN32
  // The path of the program's own file; the buffer grows until the path fits.
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      return {};
    }
    if (length < buffer.size()) {
      return std::filesystem::path(std::wstring(buffer.data(), length)).parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
#else
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return {};
  }
  return executable.parent_path();
#endif
}

std::filesystem::path StationFolder() {
#ifdef _WIN32
  // A Windows station keeps its settings beside the program only.
  return {};
#else
  return BURNBOX_STATION_FOLDER;
#endif
}

std::filesystem::path ChooseProgramFolder(const std::filesystem::path& executableFolder,
                                          const std::filesystem::path& stationFolder) {
  std::error_code error;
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
    error = "cannot enter the program folder " + flashlink::Utf8FromPath(folder) + ": " +
            code.message();
    return false;
  }
  return true;
}

std::filesystem::path SettingsFileIn(const std::filesystem::path& folder) {
  return folder / "IAP" / "IAP.ini";
}

std::string ToLocalPath(std::string_view text) {
  std::string path(text);
#ifdef _WIN32
  // The system's own separator, as the station's files are named to the user.
  std::replace(path.begin(), path.end(), '/', '\\');
#else
  std::replace(path.begin(), path.end(), '\\', '/');
#endif
  return path;
}

}  // namespace burnbox
