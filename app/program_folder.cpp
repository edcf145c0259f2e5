#include "app/program_folder.h"

#include <algorithm>
#include <system_error>

#include "app/program_state.h"

namespace burnbox {

std::filesystem::path ProgramFolder() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return {};
  }
  return executable.parent_path();
}

bool EnterProgramFolder(const std::filesystem::path& folder, std::string& error) {
  std::error_code code;
  std::filesystem::current_path(folder, code);
  if (code) {
    error = "cannot enter the program folder " + folder.string() + ": " + code.message();
    return false;
  }
  g_programFolder = folder.string();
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
