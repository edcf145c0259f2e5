#include "app/settings_source.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>
#endif

namespace burnbox {

#ifdef _WIN32

SettingsSource SettingsSource::FromFile(const std::filesystem::path& file,
                                        std::string_view /*bytes*/) {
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

bool SettingsSource::HasSection(std::string_view section) const {
  // The names, each ended by a NUL, the list by a second one; the buffer grows until the
  // list fits (the system fills it to its size less two when it does not).
  std::vector<char> names(4096);
  for (;;) {
    const DWORD length = ::GetPrivateProfileSectionNamesA(
        names.data(), static_cast<DWORD>(names.size()), file_.c_str());
    if (length + 2 < names.size()) {
      names.resize(length);
      break;
    }
    names.resize(names.size() * 2);
  }
  const auto same = [section](std::string_view name) {
    return name.size() == section.size() &&
           std::equal(name.begin(), name.end(), section.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) ==
                    std::tolower(static_cast<unsigned char>(b));
           });
  };
  std::string_view rest(names.data(), names.size());
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\0'), rest.size());
    if (same(rest.substr(0, end))) {
      return true;
    }
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return false;
}

#else

SettingsSource SettingsSource::FromFile(const std::filesystem::path& /*file*/,
                                        std::string_view bytes) {
  SettingsSource source;
  source.profile_ = flashlink::Profile::Parse(bytes);
  return source;
}

std::optional<std::string> SettingsSource::Find(std::string_view section,
                                                std::string_view key) const {
  return profile_.Find(section, key);
}

bool SettingsSource::HasSection(std::string_view section) const {
  return profile_.HasSection(section);
}

#endif

}  // namespace burnbox
