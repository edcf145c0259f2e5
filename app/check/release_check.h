// A trusted release: a station whose own settings file names release keys programs only a
// release signed with one of them. The release is the settings file and the images its enabled
// phases use, listed by SHA-256 in a manifest, SHA256SUMS, beside the settings file, with a
// detached signature, SHA256SUMS.sig (ECDSA P-256 over the manifest's bytes, DER or base64). The
// check compares the manifest's digests with the digests of the very bytes the check before the
// run read, which are the bytes the library is handed.
#pragma once

#include <string>
#include <vector>

#include "app/check/preflight.h"

namespace burnbox {

inline constexpr char kManifestName[] = "SHA256SUMS";
inline constexpr char kSignatureName[] = "SHA256SUMS.sig";

// One file of the release as the check saw it.
struct ReleaseFile {
  std::string what;    // "the settings file", "the firmware file", ...
  std::string path;    // as the settings name it
  std::string name;    // relative to the manifest's folder; empty when outside it
  std::string sha256;  // of the bytes checked
  bool listed = false;
  bool matches = false;  // listed with this digest
};

struct ReleaseVerdict {
  bool required = false;       // the station names release keys: only a signed release runs
  std::string reason;          // why the release is refused; empty when it may run
  std::string keyFingerprint;  // the key that verified the signature
  std::string manifestSha256;  // of the manifest's bytes
  std::string manifestPath;
  std::vector<ReleaseFile> files;
  bool Passed() const { return reason.empty(); }
};

// The files whose change calls for the release of `settingsFile` to be checked again: the key
// files, the manifest and its signature; none without keys.
std::vector<std::string> ReleaseFiles(const std::vector<std::string>& keyFiles,
                                      const std::filesystem::path& settingsFile);

// The release of `settingsFile` (read as `settingsBytes`) and the files `check` passed, against
// the keys in `keyFiles` (PEM files, each with one or more keys; none: no release check). Reads
// the manifest and its signature beside the settings file. Touches no device.
ReleaseVerdict CheckRelease(const std::vector<std::string>& keyFiles,
                            const std::filesystem::path& settingsFile,
                            const std::string& settingsSha256, const PreflightResult& check);

}  // namespace burnbox
