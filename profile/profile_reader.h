// The project's INI reader, with the rules of the Windows private-profile functions so that
// settings files written for the other platform read the same here: sections and keys
// match regardless of case, blanks around names and values are dropped, lines starting
// with ';' (or '#') are comments, CRLF, LF and a lone CR each end a line, a value wrapped
// in one pair of matching quotes loses them, and values are cut to 511 characters (the
// 512-character buffers of the callers). A file saved as UTF-16 (either byte order, with
// its byte-order mark) reads as its text in UTF-8. The settings reader of the program and the
// simulator's scenario files both use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace flashlink {

// Longest value a lookup returns: a 512-character buffer less its terminating NUL.
inline constexpr std::size_t kProfileValueMax = 511;

// The largest file that Load reads unless told otherwise. A settings or scenario file is a
// few kilobytes; a file past a megabyte is not one, and is never read whole.
inline constexpr std::uint64_t kProfileFileMax = std::uint64_t{1} << 20;

// A whole INI file, read once.
class Profile {
 public:
  Profile() = default;

  static Profile Parse(std::string_view text);
  // nullopt when the file cannot be read or is larger than `maxBytes` (`problem`, when
  // given, then says which, as ReadFileAtMost does).
  static std::optional<Profile> Load(const std::filesystem::path& file,
                                     std::uint64_t maxBytes = kProfileFileMax,
                                     std::string* problem = nullptr);

  // The value of `key` in `section`; nullopt when either is missing. A key written with
  // nothing after its '=' gives an empty text, not nullopt. When a section or a key is
  // written twice, the first one counts.
  std::optional<std::string> Find(std::string_view section, std::string_view key) const;
  // The length of that value as written (the blanks around it and one pair of quotes
  // dropped), before the cut to kProfileValueMax: above it, Find gave only the start.
  std::optional<std::size_t> ValueLength(std::string_view section, std::string_view key) const;
  // As Find, with `defaultText` (trailing blanks dropped, cut to 511) for a missing one.
  std::string Get(std::string_view section, std::string_view key,
                  std::string_view defaultText) const;

  bool HasSection(std::string_view section) const;
  // Section names as first written, in file order, each once.
  std::vector<std::string> SectionNames() const;
  // Key names of a section as first written, in file order, each once.
  std::vector<std::string> KeyNames(std::string_view section) const;
  // How often a section is written, whatever the case of its name; 0 for none.
  std::size_t SectionCount(std::string_view section) const;
  // The keys written more than once in the first section of that name (whose first one
  // counts), each once, as first written.
  std::vector<std::string> RepeatedKeys(std::string_view section) const;

 private:
  struct Entry {
    std::string key;
    std::string value;   // cut to kProfileValueMax
    std::size_t length;  // before the cut
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };

  const Section* FindSection(std::string_view name) const;
  const Entry* FindEntry(std::string_view section, std::string_view key) const;

  std::vector<Section> sections_;
  // The first section of each name, by its name in lower case: a file of thousands of
  // sections (a long plug timeline) is looked up without a walk through all of them.
  std::unordered_map<std::string, std::size_t> firstSection_;
};

// The bytes of `file`, read only when there are at most `maxBytes` of them: a file past
// the limit (a huge file, a device that never ends) is not read whole, nor kept. nullopt
// with `problem` set otherwise: "cannot be read", "is larger than 1048576 bytes (it has
// 2097152)".
std::optional<std::string> ReadFileAtMost(const std::filesystem::path& file, std::uint64_t maxBytes,
                                          std::string& problem);

// The default text as a lookup returns it: trailing blanks dropped, cut to 511.
std::string ProfileDefault(std::string_view defaultText);

// One lookup in a file, like GetPrivateProfileString: `defaultText` when the file, the
// section or the key is missing.
std::string ReadProfileString(const std::filesystem::path& file, std::string_view section,
                              std::string_view key, std::string_view defaultText);

}  // namespace flashlink
