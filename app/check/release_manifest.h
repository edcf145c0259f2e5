// A release's manifest, SHA256SUMS, in the format sha256sum writes: one line per file, its
// SHA-256 as 64 hex digits, a blank, a blank or '*' (binary mode), and its name relative to the
// manifest's folder. A manifest saved with CRLF line ends or a UTF-8 byte-order mark reads the
// same.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace burnbox {

struct ManifestEntry {
  std::string sha256;  // lowercase hex
  std::string name;    // relative to the manifest's folder, '/' between its parts, no "./"
};

// The manifest's entries; false with `error` set ("line 3: ...") for a line that is not a
// digest and a name, a name that leaves the manifest's folder (an absolute path, a drive letter,
// a ".." part) and a name listed twice.
bool ParseManifest(std::string_view text, std::vector<ManifestEntry>& entries, std::string& error);

// `name` (a manifest's, or a file's path relative to the manifest's folder) as ParseManifest
// gives names: '/' between its parts, "." parts dropped; empty when it leaves the folder or
// is no relative name.
std::string ManifestName(std::string_view name);

}  // namespace burnbox
