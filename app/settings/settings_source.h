// Where the settings' texts come from: the project's reader, which follows the rules of the
// Windows private-profile functions (profile/profile_reader.h), over the very bytes that the
// check read, so that a file changed after the check changes nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profile/profile_reader.h"

namespace burnbox {

// A key's text as the settings deliver it, and how long it was written.
struct SettingText {
  std::string text;    // at most 511 characters
  std::size_t length;  // as written; above 511, `text` is only its start
};

class SettingsSource {
 public:
  // The settings file `file`, whose whole contents `bytes` were read already; it is not
  // read again. UTF-16 by its byte-order mark, UTF-8 with or without one, and on Windows the
  // ANSI code page for bytes that are not valid UTF-8.
  static SettingsSource FromFile(const std::filesystem::path& file, std::string_view bytes);

  // The text of a key, at most 511 characters, and its length; nullopt when the section
  // or the key is missing.
  std::optional<SettingText> Find(std::string_view section, std::string_view key) const;

  // Whether the file has the section, whatever the case of its name.
  bool HasSection(std::string_view section) const;

  // The names of the section's keys, in file order, each once.
  std::vector<std::string> KeyNames(std::string_view section) const;

 private:
  flashlink::Profile profile_;
};

}  // namespace burnbox
