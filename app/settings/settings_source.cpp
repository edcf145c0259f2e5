#include "app/settings/settings_source.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include <algorithm>
#include <climits>
#include <string>

#include "base/utf8.h"

namespace burnbox {

namespace {

#ifdef _WIN32
// The bytes in the ANSI code page, as UTF-8.
std::string Utf8FromAnsi(std::string_view bytes) {
  if (bytes.empty()) {
    return {};
  }
  const auto size = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
  const int length = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
  if (length <= 0) {
    return std::string(bytes);
  }
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, wide.data(), length);
  return flashlink::Utf8FromUtf16(wide);
}
#endif

// The text that the reader takes: UTF-16 after its byte-order mark and UTF-8 (with a mark or
// without) as they are. On Windows, bytes that are not valid UTF-8 are text in the ANSI
// code page, as an editor there saves it, and are made UTF-8 first.
std::string SettingsText(std::string_view bytes) {
#ifdef _WIN32
  if (!bytes.starts_with("\xFF\xFE") && !bytes.starts_with("\xFE\xFF") &&
      !flashlink::IsUtf8(bytes)) {
    return Utf8FromAnsi(bytes);
  }
#endif
  return std::string(bytes);
}

}  // namespace

SettingsSource SettingsSource::FromFile(const std::filesystem::path& /*file*/,
                                        std::string_view bytes) {
  SettingsSource source;
  source.profile_ = flashlink::Profile::Parse(SettingsText(bytes));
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

}  // namespace burnbox
