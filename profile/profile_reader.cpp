#include "profile/profile_reader.h"

#include "base/utf8.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace flashlink {

namespace {

// Tests a fixed set, so the locale plays no part and bytes above 0x7F, as in UTF-8 text, are not
// blanks.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsBlank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// Folds ASCII letters alone; the bytes of other letters in UTF-8 pass unchanged, so those match in
// the same case only.
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerText(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), Lower);
  return lower;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string Cut(std::string_view value) {
  return std::string(value.substr(0, std::min(value.size(), kProfileValueMax)));
}

// A value wrapped in one pair of the same quote marks is given without them.
std::string_view Unquote(std::string_view value) {
  // The size test keeps a lone quote mark from serving as both ends of a pair.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// A file that an editor of the other platform saved as "Unicode": UTF-16 after its
// byte-order mark, in either byte order. The reader there hands such text to its narrow
// callers in their code page; here that is UTF-8. A unit that is not part of a valid
// pair becomes U+FFFD, and an odd last byte is dropped.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  std::string text;
  text.reserve(bytes.size() / 2);
  const auto unit = [&](std::size_t i) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<char16_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
  };
  constexpr char32_t kReplacement = 0xFFFD;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char16_t code = unit(i);
    if (code >= 0xD800 && code <= 0xDBFF && i + 3 < bytes.size()) {
      const char16_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each half gives ten bits: 0xD83D 0xDE00 is 0x10000 + (0x3D << 10) + 0x200, so U+1F600.
        AppendUtf8(text, 0x10000 + ((char32_t{code} - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    AppendUtf8(text, code >= 0xD800 && code <= 0xDFFF ? kReplacement : char32_t{code});
  }
  return text;
}

}  // namespace

Profile Profile::Parse(std::string_view text) {
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
    const bool bigEndian = text.front() == '\xFE';
    return Parse(Utf16ToUtf8(text.substr(2), bigEndian));
  }
  Profile profile;
  if (text.starts_with("\xEF\xBB\xBF")) {
    text.remove_prefix(3);  // a UTF-8 byte-order mark left by an editor
  }
  Section* current = nullptr;
  while (!text.empty()) {
    // CR LF, LF and a lone CR each end a line, as they do for the other platform's reader.
    const std::size_t end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end != std::string_view::npos && text[end] == '\r' && next < text.size() &&
        text[next] == '\n') {
      ++next;
    }
    text.remove_prefix(next);

    line = Trim(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') {
      continue;
    }
    if (line.front() == '[') {
      const std::size_t close = line.rfind(']');
      if (close == std::string_view::npos) {
        continue;  // not a section header; what follows stays in the section before
      }
      const std::string_view name = Trim(line.substr(1, close - 1));
      profile.sections_.push_back(Section{std::string(name), {}});
      profile.firstSection_.try_emplace(LowerText(name), profile.sections_.size() - 1);
      current = &profile.sections_.back();
      continue;
    }
    const std::size_t equals = line.find('=');
    if (current == nullptr || equals == std::string_view::npos) {
      continue;  // lines before the first section, and lines without '=', say nothing
    }
    const std::string_view key = Trim(line.substr(0, equals));
    if (key.empty()) {
      continue;
    }
    const std::string_view value = Unquote(Trim(line.substr(equals + 1)));
    current->entries.push_back(Entry{std::string(key), Cut(value), value.size()});
  }
  return profile;
}

std::optional<Profile> Profile::Load(const std::filesystem::path& file, std::uint64_t maxBytes,
                                     std::string* problem) {
  std::string why;
  const std::optional<std::string> bytes = ReadFileAtMost(file, maxBytes, why);
  if (!bytes) {
    if (problem != nullptr) {
      *problem = std::move(why);
    }
    return std::nullopt;
  }
  return Parse(*bytes);
}

std::optional<std::string> ReadFileAtMost(const std::filesystem::path& file, std::uint64_t maxBytes,
                                          std::string& problem) {
  const auto tooLarge = [&](std::optional<std::uint64_t> size) {
    problem = "is larger than " + std::to_string(maxBytes) + " bytes";
    if (size && *size > maxBytes) {
      problem += " (it has " + std::to_string(*size) + ")";
    }
    return std::nullopt;
  };
  // A regular file says its size at once; anything else (a device, a pipe) is read up to
  // one byte past the limit, and no further.
  std::error_code error;
  if (std::filesystem::is_regular_file(file, error)) {
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (!error && size > maxBytes) {
      return tooLarge(size);
    }
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    problem = "cannot be read";
    return std::nullopt;
  }
  std::string bytes;
  char chunk[8192];
  // The last, partly filled chunk sets the fail state but is still appended, through gcount. The
  // limit is tested after each chunk, which also catches a file that grew after its size was
  // asked.
  while (in) {
    in.read(chunk, sizeof chunk);
    bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > maxBytes) {
      return tooLarge(std::nullopt);
    }
  }
  // Reaching the end sets the fail bit too, so the bad bit alone tells a read error.
  if (in.bad()) {
    problem = "cannot be read";
    return std::nullopt;
  }
  return bytes;
}

const Profile::Section* Profile::FindSection(std::string_view name) const {
  const auto first = firstSection_.find(LowerText(Trim(name)));
  return first != firstSection_.end() ? &sections_[first->second] : nullptr;
}

// Looks in the first section of that name alone: a key written only under a second header of the
// same name is not found.
const Profile::Entry* Profile::FindEntry(std::string_view section, std::string_view key) const {
  const Section* found = FindSection(section);
  if (found == nullptr) {
    return nullptr;
  }
  const std::string_view wanted = Trim(key);
  for (const Entry& entry : found->entries) {
    if (SameName(entry.key, wanted)) {
      return &entry;
    }
  }
  return nullptr;
}

std::optional<std::string> Profile::Find(std::string_view section, std::string_view key) const {
  const Entry* entry = FindEntry(section, key);
  return entry != nullptr ? std::optional<std::string>(entry->value) : std::nullopt;
}

std::optional<std::size_t> Profile::ValueLength(std::string_view section,
                                                std::string_view key) const {
  const Entry* entry = FindEntry(section, key);
  return entry != nullptr ? std::optional<std::size_t>(entry->length) : std::nullopt;
}

std::string Profile::Get(std::string_view section, std::string_view key,
                         std::string_view defaultText) const {
  std::optional<std::string> value = Find(section, key);
  return value ? std::move(*value) : ProfileDefault(defaultText);
}

bool Profile::HasSection(std::string_view section) const {
  return FindSection(section) != nullptr;
}

std::vector<std::string> Profile::SectionNames() const {
  std::vector<std::string> names;
  for (const Section& section : sections_) {
    // A section is listed when a lookup of its own name leads back to it, which holds for the
    // first of each name.
    if (FindSection(section.name) == &section) {
      names.push_back(section.name);
    }
  }
  return names;
}

std::vector<std::string> Profile::KeyNames(std::string_view section) const {
  std::vector<std::string> names;
  const Section* found = FindSection(section);
  if (found == nullptr) {
    return names;
  }
  for (const Entry& entry : found->entries) {
    // Names are compared without case against those gathered so far, so Port followed by PORT
    // lists Port.
    const bool seen = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
      return SameName(name, entry.key);
    });
    if (!seen) {
      names.push_back(entry.key);
    }
  }
  return names;
}

std::size_t Profile::SectionCount(std::string_view section) const {
  return static_cast<std::size_t>(
      std::count_if(sections_.begin(), sections_.end(),
                    [section](const Section& written) { return SameName(written.name, section); }));
}

std::vector<std::string> Profile::RepeatedKeys(std::string_view section) const {
  std::vector<std::string> repeated;
  const Section* found = FindSection(section);
  if (found == nullptr) {
    return repeated;
  }
  for (std::size_t i = 0; i < found->entries.size(); ++i) {
    const std::string& key = found->entries[i].key;
    const auto same = [&key](const Entry& entry) { return SameName(entry.key, key); };
    const bool first = std::none_of(found->entries.begin(),
                                    found->entries.begin() + static_cast<std::ptrdiff_t>(i), same);
    if (first && std::count_if(found->entries.begin(), found->entries.end(), same) > 1) {
      repeated.push_back(key);
    }
  }
  return repeated;
}

// Leading blanks and quote marks stay, unlike in a value from a file: "  a  " becomes "  a".
std::string ProfileDefault(std::string_view defaultText) {
  while (!defaultText.empty() && IsBlank(defaultText.back())) {
    defaultText.remove_suffix(1);
  }
  return Cut(defaultText);
}

// Reads and parses the file on every call, so several lookups cost less through one Profile. The
// reason for a failed load is not passed on.
std::string ReadProfileString(const std::filesystem::path& file, std::string_view section,
                              std::string_view key, std::string_view defaultText) {
  const std::optional<Profile> profile = Profile::Load(file);
  return profile ? profile->Get(section, key, defaultText) : ProfileDefault(defaultText);
}

}  // namespace flashlink
