/*
 * Checks that the files of a run are those listed in a signed manifest beside the settings file.
 * CheckRelease works in a fixed order: it reads the station's keys, then the manifest and its
 * signature, verifies the one against the other, and only then parses the manifest and compares
 * names and digests. It reads no image itself but takes the digests from a PreflightResult, so the
 * check before the run has to come first. Without key files nothing is checked.
 */
#include "app/check/release_check.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

#include "app/check/image_digest.h"
#include "app/check/release_manifest.h"
#include "app/check/release_signature.h"
#include "app/run/update_view.h"
#include "app/settings/regular_file.h"
#include "base/utf8.h"

namespace burnbox {

namespace {

// Larger files are no manifest, signature or key file of a release.
constexpr std::uint64_t kLargestReleaseFile = 1024 * 1024;

std::optional<std::string> ReadWhole(const std::filesystem::path& path, const std::string& what,
                                     std::string& reason) {
  const RegularFile file = ReadRegularFile(path, kLargestReleaseFile);
  if (file.state == RegularFile::State::kRead) {
    return file.bytes;
  }
  // A missing file gets plain words; the other states, one over the size limit among them, use the
  // reader's own text.
  reason =
      what + " " + flashlink::Utf8FromPath(path) + " cannot be read: " +
      (file.state == RegularFile::State::kMissing ? std::string("it is not there") : file.problem);
  return std::nullopt;
}

// `file`'s name relative to `folder`, as a manifest lists it; empty when it is outside.
std::string NameIn(const std::filesystem::path& folder, const std::string& file) {
  std::error_code error;
  // Both paths are made absolute and normalised as text, so for the folder /rel the file
  // /rel/img/../fw.bin becomes fw.bin. Symbolic links are not followed.
  const std::filesystem::path base = std::filesystem::absolute(folder, error).lexically_normal();
  const std::filesystem::path path =
      std::filesystem::absolute(flashlink::PathFromUtf8(file), error).lexically_normal();
  const std::filesystem::path relative = path.lexically_relative(base);
  if (error || relative.empty()) {
    return "";
  }
  return ManifestName(flashlink::Utf8FromPath(relative));
}

const char* WhatOf(Phase phase) {
  return phase == Phase::kBootCode ? "the boot-code file" : "the firmware file";
}

// Names are compared in the form that ManifestName gives them; on Windows, names that differ only
// in the case of their letters match as well.
bool SameName(const std::string& a, const std::string& b) {
  return ManifestName(a) == ManifestName(b) ||
#ifdef _WIN32
         (a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
            // tolower is undefined for a negative char, which the bytes of a UTF-8 name can be;
            // hence the casts.
            return std::tolower(static_cast<unsigned char>(x)) ==
                   std::tolower(static_cast<unsigned char>(y));
          }));
#else
         false;
#endif
}

}  // namespace

// The key files, then the manifest and the signature, at the same paths that CheckRelease builds;
// the two must stay alike. Empty when the station has no key.
std::vector<std::string> ReleaseFiles(const std::vector<std::string>& keyFiles,
                                      const std::filesystem::path& settingsFile) {
  std::vector<std::string> files;
  if (!keyFiles.empty()) {
    files = keyFiles;
    files.push_back(flashlink::Utf8FromPath(settingsFile.parent_path() / kManifestName));
    files.push_back(flashlink::Utf8FromPath(settingsFile.parent_path() / kSignatureName));
  }
  return files;
}

// An empty reason in a verdict means that nothing was refused. `settingsSha256` has to be the
// digest of the content the settings were taken from, or the comparison says nothing about this
// run.
ReleaseVerdict CheckRelease(const std::vector<std::string>& keyFiles,
                            const std::filesystem::path& settingsFile,
                            const std::string& settingsSha256, const PreflightResult& check) {
  ReleaseVerdict verdict;
  if (keyFiles.empty()) {
    return verdict;
  }
  verdict.required = true;
  const std::filesystem::path folder = settingsFile.parent_path();
  const std::filesystem::path manifestPath = folder / kManifestName;
  const std::filesystem::path signaturePath = folder / kSignatureName;
  verdict.manifestPath = flashlink::Utf8FromPath(manifestPath);
  // Keeps the first reason only, so the code may go on after a refusal without overwriting its
  // cause.
  const auto refuse = [&verdict](const std::string& why) {
    if (verdict.reason.empty()) {
      verdict.reason = "this station programs only a release signed with its release key: " + why;
    }
  };

  // The station's keys.
  std::vector<ReleaseKey> keys;
  // One key file that cannot be used refuses the release, even if another holds the right key; the
  // test after the loop sees to that.
  for (const std::string& keyFile : keyFiles) {
    std::string problem;
    const std::optional<std::string> pem =
        ReadWhole(flashlink::PathFromUtf8(keyFile), "the release key file", problem);
    std::vector<ReleaseKey> fileKeys;
    if (!pem) {
      refuse(problem);
    } else if (std::string error; !ReadReleaseKeys(*pem, fileKeys, error)) {
      refuse("the release key file " + keyFile + ": " + error);
    }
    keys.insert(keys.end(), fileKeys.begin(), fileKeys.end());
  }
  if (!verdict.reason.empty()) {
    return verdict;
  }

  // The manifest and its signature.
  std::string problem;
  const std::optional<std::string> manifest = ReadWhole(manifestPath, "the manifest", problem);
  if (!manifest) {
    refuse(problem);
    return verdict;
  }
  std::string digestError;
  // Taken before the signature is looked at, so a refused verdict can still say which manifest was
  // found.
  verdict.manifestSha256 = Sha256Hex(*manifest, digestError);
  const std::optional<std::string> signature =
      ReadWhole(signaturePath, "the manifest's signature", problem);
  if (!signature) {
    refuse(problem);
    return verdict;
  }
  std::string signatureError;
  // One key that verifies is enough, and its fingerprint goes into the verdict. A false with an
  // empty error means a plain mismatch; an error text means the signature could not be judged. The
  // first such text is kept, and used only if no key verifies.
  for (const ReleaseKey& key : keys) {
    std::string error;
    if (VerifyReleaseSignature(*manifest, *signature, key, error)) {
      verdict.keyFingerprint = key.fingerprint;
      break;
    }
    if (!error.empty() && signatureError.empty()) {
      signatureError = error;
    }
  }
  if (verdict.keyFingerprint.empty()) {
    refuse(signatureError.empty()
               ? "the signature " + flashlink::Utf8FromPath(signaturePath) +
                     " does not verify with any of the station's " + std::to_string(keys.size()) +
                     " release key" + (keys.size() == 1 ? "" : "s")
               : "the signature " + flashlink::Utf8FromPath(signaturePath) +
                     " cannot be taken: " + signatureError);
    return verdict;
  }
  // Parsed only after a key has verified these same bytes, so the entries of an unsigned manifest
  // are never used.
  std::vector<ManifestEntry> entries;
  if (std::string error; !ParseManifest(*manifest, entries, error)) {
    refuse(error);
    return verdict;
  }

  // Every file the run uses, as the check read it.
  std::vector<ReleaseFile> files;
  // The names stay empty here; the loop below fills them in relative to the release's folder.
  files.push_back({"the settings file", flashlink::Utf8FromPath(settingsFile), "", settingsSha256});
  for (const CheckedFile& file : check.files) {
    files.push_back({WhatOf(file.phase), file.path, "", file.sha256});
  }
  for (ReleaseFile& file : files) {
    file.name = NameIn(folder, file.path);
    if (file.name.empty()) {
      refuse(file.what + " " + file.path + " is outside the release's folder " +
             flashlink::Utf8FromPath(folder) + ": its manifest cannot list it");
    } else {
      for (const ManifestEntry& entry : entries) {
        // The first entry with the file's name decides, and the search stops there.
        if (SameName(entry.name, file.name)) {
          file.listed = true;
          // The digests are compared as text, so an entry matches only in lowercase hex, the form
          // Sha256Hex gives.
          file.matches = entry.sha256 == file.sha256;
          if (!file.matches) {
            refuse(file.what + " " + file.path + " is not the release's: its SHA-256 is " +
                   file.sha256 + ", the manifest lists " + entry.sha256);
          }
          break;
        }
      }
      if (!file.listed) {
        refuse(file.what + " " + file.path + " (" + file.name + ") is not in the manifest " +
               verdict.manifestPath);
      }
    }
  }
  // The list is handed over even when a file was refused, so that a caller can show each one's
  // state. keyFingerprint is set by then too, so it alone does not mean that the release passed.
  verdict.files = std::move(files);
  return verdict;
}

}  // namespace burnbox
