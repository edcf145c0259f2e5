// The check before any device is touched: a station must never pass a unit that was not
// programmed, so a run whose settings or files cannot give a programmed unit is refused
// here, with the reason, instead of being run (and called a success, or failing half-way
// on the device).
//
// Refused: a settings file that is missing, unreadable, not a regular file, larger than
// kMaxSettingsFileBytes or without an [IAP] section; a value longer than the 511
// characters the reader delivers; two chips whose addresses reach the bus the same (their
// low 8 bits); settings that switch no phase on, or a programming phase but no chip, or a
// programming phase for an interface type that no engine programs; for each phase that is
// on, a file that is missing, unreadable, not a regular file, holds no whole page or more
// than a chip takes, or fewer pages than the interface type needs (SPI: the first-page
// rebuild's page 247); a page that reaches the chips as stored whose checksum word does
// not match its words. The file rules and the interface types are the engines' own
// (firmware/). Bytes after the last whole page are allowed (stored files may carry them):
// they are not programmed, and a note says so. Each file that passes carries its SHA-256,
// taken from the bytes checked, which are the bytes programmed; a digest that the system's
// library cannot compute refuses the run, since its record could not say what was programmed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Flashlink.h"
#include "app/check/image_snapshot.h"
#include "app/run/page_count.h"
#include "app/run/update_view.h"
#include "app/run/update_worker.h"
#include "app/settings/settings.h"

namespace burnbox {

// A file of a phase that passed the check.
struct CheckedFile {
  Phase phase;
  std::string path;
  std::int32_t pages = 0;          // whole pages: what the library programs
  std::int64_t trailingBytes = 0;  // after the last whole page; never programmed
  std::uint64_t size = 0;          // the whole file, in bytes
  std::string sha256;              // of the whole file as it was checked, lowercase hex
  std::string bytes;               // the whole file as it was checked
  // What the library programs: a private copy of `bytes` (SnapshotCheckedFiles), there as
  // long as any copy of this result is.
  std::shared_ptr<const ImageSnapshot> snapshot;
};

struct PreflightResult {
  // 0: the run may start. Otherwise the exit status of the refusal: kExitNoInput when a
  // file cannot be read, kExitConfig when the settings or a file cannot give a unit.
  int exitStatus = 0;
  std::string reason;              // why the run is refused; one or two sentences
  std::vector<std::string> notes;  // what is allowed but worth knowing (trailing bytes)
  std::vector<CheckedFile> files;  // the files of the phases that are on, in phase order
  bool Passed() const { return exitStatus == 0; }
};

// Checks what LoadSettings read from `settingsFile`, and the files of the phases that are
// on, as the library will load them for `param`'s interface type. Reads files, never a
// device.
PreflightResult CheckBeforeRun(const std::string& settingsFile, const LoadedSettings& settings,
                               const CIIapParam& param);

// Makes each checked file's snapshot from the bytes that were checked (and lets the bytes
// go): the library then programs what was checked, whatever happens to the station's file
// afterwards. An empty text, or why a snapshot could not be made.
std::string SnapshotCheckedFiles(PreflightResult& check);

// The progress steps of a run that programs the checked files for `param`.
std::int32_t CheckedSteps(const PreflightResult& check, const CIIapParam& param);

// The checked files' copies (SnapshotCheckedFiles) as the job's images.
void UseCheckedImages(const PreflightResult& check, UpdateJob& job);

}  // namespace burnbox
