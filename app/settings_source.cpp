#include "app/settings_source.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <array>
#include <fstream>
#endif

namespace burnbox {

#ifdef _WIN32

std::optional<SettingsSource> SettingsSource::Open(const std::filesystem::path& file) {
  // The system's reader does not tell a missing file from an empty one.
  if (!std::ifstream(file, std::ios::binary)) {
    return std::nullopt;
  }
  SettingsSource source;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(file, error);
  source.file_ = (error ? file : absolute).string();
  return source;
}

std::optional<std::string> SettingsSource::Find(std::string_view section,
                                                std::string_view key) const {
  const std::string sectionName(section);
  const std::string keyName(key);
  std::array<char, 512> buffer{};
  // Only a missing key gives back the default, so a key that gives back both of two
  // different defaults is missing.
  for (const char* absent : {"\x01", "\x02"}) {
    const DWORD length =
        ::GetPrivateProfileStringA(sectionName.c_str(), keyName.c_str(), absent, buffer.data(),
                                   static_cast<DWORD>(buffer.size()), file_.c_str());
    const std::string text(buffer.data(), std::min<std::size_t>(length, buffer.size() - 1));
    if (text != absent) {
      return text;
    }
  }
  return std::nullopt;
}

#else

std::optional<SettingsSource> SettingsSource::Open(const std::filesystem::path& file) {
  std::optional<flashlink::Profile> profile = flashlink::Profile::Load(file);
  if (!profile) {
    return std::nullopt;
  }
  SettingsSource source;
  source.profile_ = std::move(*profile);
  return source;
}

std::optional<std::string> SettingsSource::Find(std::string_view section,
                                                std::string_view key) const {
  return profile_.Find(section, key);
}

#endif

}  // namespace burnbox
