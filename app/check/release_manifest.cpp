/*
 * Turns manifest text into pairs of digest and name, stopping at the first line it cannot accept.
 * ParseManifest takes the text line by line and passes each name through ManifestName, whose empty
 * result refuses the line; SameName then compares the normalized name with the earlier ones. No
 * state is kept between calls.
 */
#include "app/check/release_manifest.h"

#include <algorithm>

namespace burnbox {

namespace {

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Two names of one file: on Windows names differ by more than their case.
bool SameName(const std::string& a, const std::string& b) {
#ifdef _WIN32
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
#else
  return a == b;
#endif
}

}  // namespace

std::string ManifestName(std::string_view name) {
  std::string text(name);
  std::replace(text.begin(), text.end(), '\\', '/');
  // Runs after the backslashes are replaced, so "\\host\x" is caught by its leading '/'.
  // "C:fw.bin" is refused too, on every platform.
  if (text.empty() || text.front() == '/' ||
      (text.size() >= 2 && text[1] == ':' &&
       ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')))) {
    return "";
  }
  std::string normal;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('/', start), text.size());
    const std::string part = text.substr(start, end - start);
    // A ".." part is refused, not resolved: "a/../b" gives "" though it would stay inside the
    // folder.
    if (part == "..") {
      return "";
    }
    if (!part.empty() && part != ".") {
      normal += (normal.empty() ? "" : "/") + part;
    }
    // After the last part `end` is text.size(), so `start` passes it and the loop ends.
    start = end + 1;
  }
  return normal;
}

// On failure `entries` keeps the lines read before the bad one; text without entries succeeds with
// none.
bool ParseManifest(std::string_view text, std::vector<ManifestEntry>& entries, std::string& error) {
  entries.clear();
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    text.remove_prefix(3);
  }
  int number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string line(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.find_first_not_of(" \t") == std::string::npos) {
      continue;
    }
    const std::string where = "line " + std::to_string(number) + " of the manifest: ";
    // 67 is 64 digits, two separators and one character of name; testing it first keeps the
    // indexing below in range.
    if (line.size() < 67 || !std::all_of(line.begin(), line.begin() + 64, IsHex) ||
        line[64] != ' ' || (line[65] != ' ' && line[65] != '*')) {
      error = where + "not a SHA-256 digest, two blanks (or a blank and '*') and a name";
      return false;
    }
    ManifestEntry entry;
    entry.sha256 = line.substr(0, 64);
    std::transform(entry.sha256.begin(), entry.sha256.end(), entry.sha256.begin(), Lower);
    const std::string written = line.substr(66);
    entry.name = ManifestName(written);
    if (entry.name.empty()) {
      error = where + "the name " + written +
              " leaves the manifest's folder (an absolute path, a drive letter or a \"..\" part) "
              "or is none";
      return false;
    }
    // Names are compared normalized, so "./a.bin" and "a.bin" clash, even with equal digests.
    for (const ManifestEntry& earlier : entries) {
      if (SameName(earlier.name, entry.name)) {
        error = where + entry.name + " is listed twice";
        return false;
      }
    }
    entries.push_back(std::move(entry));
  }
  return true;
}

}  // namespace burnbox
