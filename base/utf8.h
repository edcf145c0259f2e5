// The code base keeps its text, paths included, as UTF-8. Windows names files in UTF-16,
// and a std::filesystem::path made there from a narrow string takes it in the process's
// ANSI code page, which a program that loads the library chooses itself: paths are made
// from UTF-8 and given back as UTF-8 here, and the wide text of the system's calls comes
// from UTF-8 and goes back to it. A byte that is not part of valid UTF-8, and a UTF-16 unit
// that is not part of a valid pair, become U+FFFD; nothing here throws.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace flashlink {

namespace utf8_detail {

// The code point that starts at `text[i]` and how many bytes it takes; U+FFFD and none
// (`taken` 0, to be skipped as one) for a byte that does not start a valid, shortest
// sequence.
inline char32_t Decode(std::string_view text, std::size_t i, std::size_t& taken) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char first = byte(i);
  taken = 0;
  if (first < 0x80) {
    taken = 1;
    return first;
  }
  std::size_t count = 0;
  char32_t code = 0;
  char32_t least = 0;
  if (first >= 0xC2 && first <= 0xDF) {
    count = 1, code = first & 0x1F, least = 0x80;
  } else if (first >= 0xE0 && first <= 0xEF) {
    count = 2, code = first & 0x0F, least = 0x800;
  } else if (first >= 0xF0 && first <= 0xF4) {
    count = 3, code = first & 0x07, least = 0x10000;
  } else {
    return 0xFFFD;
  }
  if (i + count >= text.size()) {
    return 0xFFFD;
  }
  for (std::size_t k = 1; k <= count; ++k) {
    const unsigned char next = byte(i + k);
    if ((next & 0xC0) != 0x80) {
      return 0xFFFD;
    }
    code = (code << 6) | (next & 0x3F);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return 0xFFFD;
  }
  taken = count + 1;
  return code;
}

}  // namespace utf8_detail

// Appends `code` to `out` in UTF-8.
inline void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Whether `text` is valid UTF-8 throughout (ASCII is).
inline bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t taken = 0;
    utf8_detail::Decode(text, i, taken);
    if (taken == 0) {
      return false;
    }
    i += taken;
  }
  return true;
}

// UTF-16 in units of `Unit` (wchar_t on Windows, char16_t anywhere) from UTF-8.
template <typename Unit = char16_t>
std::basic_string<Unit> Utf16FromUtf8(std::string_view text) {
  std::basic_string<Unit> wide;
  wide.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t taken = 0;
    const char32_t code = utf8_detail::Decode(text, i, taken);
    i += taken == 0 ? 1 : taken;
    if (code >= 0x10000) {
      wide.push_back(static_cast<Unit>(0xD800 + ((code - 0x10000) >> 10)));
      wide.push_back(static_cast<Unit>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
      wide.push_back(static_cast<Unit>(code));
    }
  }
  return wide;
}

// UTF-8 from UTF-16 in units of `Unit`.
template <typename Unit>
std::string Utf8FromUtf16(std::basic_string_view<Unit> wide) {
  std::string text;
  text.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const auto code = static_cast<char32_t>(static_cast<std::make_unsigned_t<Unit>>(wide[i]));
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < wide.size()) {
      const auto low = static_cast<char32_t>(static_cast<std::make_unsigned_t<Unit>>(wide[i + 1]));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(text, 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    AppendUtf8(text, code >= 0xD800 && code <= 0xDFFF ? 0xFFFD : code);
  }
  return text;
}
template <typename Unit>
std::string Utf8FromUtf16(const std::basic_string<Unit>& wide) {
  return Utf8FromUtf16(std::basic_string_view<Unit>(wide));
}
template <typename Unit>
std::string Utf8FromUtf16(const Unit* wide) {
  return Utf8FromUtf16(std::basic_string_view<Unit>(wide));
}

#ifdef _WIN32
// The system's wide text of a UTF-8 path or name.
inline std::wstring WideFromUtf8(std::string_view text) {
  return Utf16FromUtf8<wchar_t>(text);
}
#endif

// A path from its UTF-8 text, on every platform.
inline std::filesystem::path PathFromUtf8(std::string_view text) {
#ifdef _WIN32
  return std::filesystem::path(WideFromUtf8(text));
#else
  return std::filesystem::path(std::string(text));
#endif
}

// A path's UTF-8 text, on every platform.
inline std::string Utf8FromPath(const std::filesystem::path& path) {
#ifdef _WIN32
  return Utf8FromUtf16(std::wstring_view(path.native()));
#else
  return path.native();
#endif
}

// An environment variable's text as UTF-8; nullopt when it is not set. On Windows it is read
// as the system's wide text, which the C library's narrow copy gives in the ANSI code page.
inline std::optional<std::string> EnvironmentVariable(const char* name) {
#ifdef _WIN32
  const wchar_t* value = ::_wgetenv(WideFromUtf8(name).c_str());
  if (value == nullptr) {
    return std::nullopt;
  }
  return Utf8FromUtf16(value);
#else
  const char* value = std::getenv(name);
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
#endif
}

}  // namespace flashlink
