// Where the settings' texts come from. On Windows, the system's private-profile reader, as
// the program always read them there; elsewhere the project's reader, which follows its
// rules (link/profile_reader.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#ifndef _WIN32
#include "link/profile_reader.h"
#endif

namespace burnbox {

class SettingsSource {
 public:
  // nullopt when the file cannot be read.
  static std::optional<SettingsSource> Open(const std::filesystem::path& file);

  // The text of a key, at most 511 characters; nullopt when the section or the key is
  // missing.
  std::optional<std::string> Find(std::string_view section, std::string_view key) const;

 private:
#ifdef _WIN32
  std::string file_;  // absolute: the system looks for a bare name in the Windows folder
#else
  flashlink::Profile profile_;
#endif
};

}  // namespace burnbox
