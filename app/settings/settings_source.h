// Where the settings' texts come from. On Windows, the system's private-profile reader, as
// the program always read them there; elsewhere the project's reader, which follows its
// rules (profile/profile_reader.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include "profile/profile_reader.h"
#endif

namespace burnbox {

// A key's text as the settings deliver it, and how long it was written.
struct SettingText {
  std::string text;    // at most 511 characters
  std::size_t length;  // as written; above 511, `text` is only its start
};

class SettingsSource {
 public:
  // The settings file `file`, whose whole contents `bytes` were read already. On Windows
  // the system reads the file again itself.
  static SettingsSource FromFile(const std::filesystem::path& file, std::string_view bytes);

  // The text of a key, at most 511 characters, and its length; nullopt when the section
  // or the key is missing.
  std::optional<SettingText> Find(std::string_view section, std::string_view key) const;

  // Whether the file has the section, whatever the case of its name.
  bool HasSection(std::string_view section) const;

  // The names of the section's keys, in file order, each once.
  std::vector<std::string> KeyNames(std::string_view section) const;

 private:
#ifdef _WIN32
  std::string file_;  // absolute: the system looks for a bare name in the Windows folder
#else
  flashlink::Profile profile_;
#endif
};

}  // namespace burnbox
