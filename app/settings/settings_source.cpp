#include "app/settings/settings_source.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "profile/profile_reader.h"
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

namespace {

// What GetPrivateProfileStringA gives into a buffer that grows until it holds the whole
// answer: the system fills a buffer that is too small to its size less one, or less two
// for a list of names (`list`). The settings file is small, so this ends.
std::string ProfileString(const char* section, const char* key, const char* absent,
                          const std::string& file, bool list) {
  std::vector<char> buffer(512);
  for (;;) {
    const DWORD length = ::GetPrivateProfileStringA(
        section, key, absent, buffer.data(), static_cast<DWORD>(buffer.size()), file.c_str());
    if (length + (list ? 2u : 1u) < buffer.size()) {
      return std::string(buffer.data(), length);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::optional<SettingText> SettingsSource::Find(std::string_view section,
                                                std::string_view key) const {
  const std::string sectionName(section);
  const std::string keyName(key);
  // Only a missing key gives back the default, so a key that gives back both of two
  // different defaults is missing. The whole text is asked for, to tell its length; what
  // is delivered is what a 512-character buffer holds.
  for (const char* absent : {"\x01", "\x02"}) {
    const std::string text =
        ProfileString(sectionName.c_str(), keyName.c_str(), absent, file_, false);
    if (text != absent) {
      return SettingText{text.substr(0, flashlink::kProfileValueMax), text.size()};
    }
  }
  return std::nullopt;
}

std::vector<std::string> SettingsSource::KeyNames(std::string_view section) const {
  // Without a key name the system gives the section's key names, each ended by a NUL.
  const std::string names = ProfileString(std::string(section).c_str(), nullptr, "", file_, true);
  std::vector<std::string> keys;
  std::string_view rest(names);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\0'), rest.size());
    if (end > 0) {
      keys.emplace_back(rest.substr(0, end));
    }
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return keys;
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

std::optional<SettingText> SettingsSource::Find(std::string_view section,
                                                std::string_view key) const {
  std::optional<std::string> text = profile_.Find(section, key);
  if (!text) {
    return std::nullopt;
  }
  const std::size_t length = profile_.ValueLength(section, key).value_or(text->size());
  return SettingText{std::move(*text), length};
}

std::vector<std::string> SettingsSource::KeyNames(std::string_view section) const {
  return profile_.KeyNames(section);
}

bool SettingsSource::HasSection(std::string_view section) const {
  return profile_.HasSection(section);
}

#endif

}  // namespace burnbox
