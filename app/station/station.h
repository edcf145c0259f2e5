// The station as every front end sets it up: the settings file read, checked with the files
// of the phases it switches on before any device is touched, and the checked files' private
// copies made, so that every unit is programmed from what was checked. Between units of a
// loop it is checked again once one of those files changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Flashlink.h"
#include "app/check/preflight.h"
#include "app/check/release_check.h"
#include "app/run/run_state.h"
#include "app/run/update_worker.h"
#include "app/settings/settings.h"
#include "app/settings/station_file.h"
#include "app/station/record_file.h"
#include "app/station/run_record.h"
#include "app/station/unit_watch.h"

namespace burnbox {

class Station {
 public:
  // The station's own settings file (read by the front end: the default one, or --station's),
  // before Load. Its Loop= wins over [Station] of the settings; LastPageMustConfirm is on when
  // either says 1. A file that cannot be taken refuses the run.
  void UseStationFile(StationFile file) { stationFile_ = std::move(file); }
  // The operator (--operator) in place of the station file's.
  void SetOperator(std::string name) { operatorOverride_ = std::move(name); }
  // The unit id of a single run (--unit-id).
  void SetSingleRunLabel(std::string label) { singleRunLabel_ = std::move(label); }
  const StationFile& StationSettings() const { return stationFile_; }
  const std::string& SingleRunLabel() const { return singleRunLabel_; }
  // What each record line says of who programmed the unit, where and with what; `unitId`:
  // the unit's (empty: none).
  UnitTrace Trace(const std::string& unitId) const;

  // Reads the settings file and checks it and the files it names: files only, never a
  // device. The files' states are taken before they are read, so that a change while they
  // are read is seen at the next unit.
  void Load(const std::filesystem::path& settingsFile);
  // After Load: a check that passed is refused with `platformError` when there is one (the
  // library could not choose its devices), else the checked files' private copies are made
  // (a copy that cannot be made refuses the run).
  void Seal(std::string platformError);
  // Load and Seal.
  void Prepare(const std::filesystem::path& settingsFile, std::string platformError);
  // True when the settings file or a file it names changed since the check.
  bool FilesChanged() const { return stamps_.Changed(); }
  // Load and Seal again, as a loop does before a unit once FilesChanged.
  void CheckAgain();

  // A note of the front end's on the settings, shown and recorded with theirs.
  void AddSettingsNote(std::string note);

  bool Passed() const { return check_.Passed(); }
  const std::filesystem::path& SettingsFile() const { return settingsFile_; }
  const LoadedSettings& Settings() const { return settings_; }
  const PhaseSettings& Phases() const { return settings_.phases; }
  // The parameter record as the settings give it, before any run wrote into it.
  const CIIapParam& IapParam() const { return iapParam_; }
  const PreflightResult& Check() const { return check_; }
  // The release's check against the station's release keys (not required without keys).
  const ReleaseVerdict& Release() const { return release_; }
  // What the settings and the check gave to note, in that order.
  std::vector<std::string> Notes() const;
  // The checked images, as the record names them.
  std::vector<RecordedImage> Images() const { return RecordedImages(check_.files); }
  // The progress steps of a unit.
  std::int32_t TotalPages() const { return CheckedSteps(check_, iapParam_); }

  // `run` ready for a unit: the settings' parameter record, the unit's steps, and nothing
  // of an earlier unit's run.
  void FreshRun(RunState& run) const;
  // The worker's job for a unit on `run`, shown through `view`: the phases, the checked
  // images, the station's rules.
  UpdateJob Job(RunState& run, UpdateView& view) const;

  // The record line of a run that the check refused: its notes, the images the check had
  // passed, the reason and the exit status.
  RunRecord Refusal(const std::string& scenario) const;

 private:
  std::filesystem::path settingsFile_;
  LoadedSettings settings_;
  CIIapParam iapParam_;
  PreflightResult check_;
  ReleaseVerdict release_;
  // The settings file and the checked files as they were when checked.
  FileStamps stamps_;
  StationFile stationFile_ = DefaultStationSettings();
  std::string operatorOverride_;
  std::string singleRunLabel_;
  std::string settingsSha256_;
  std::string libraryVersion_;

  static StationFile DefaultStationSettings();
};

// The record line of a run that the check refused, from what it says: `notes`, the settings
// file, the simulator's scenario, the images the check had passed, the reason and the exit
// status.
RunRecord RefusalRecord(std::vector<std::string> notes, const std::string& settingsFile,
                        const std::string& scenario, std::vector<RecordedImage> images,
                        const std::string& reason, int exitStatus, UnitTrace trace = {});

// The station's own files, each with what it is ("the settings file", "the boot-code file",
// "the firmware file" of a phase that is on), which a record may not be.
std::vector<std::pair<std::string, std::string>> StationFiles(const Station& station);
// Why the record at `record` may not be written: it is the same file as one of the station's
// files, the simulator's `scenario` or `more` (the log); none when it is none of them.
std::optional<std::string> RecordClash(const Station& station, const std::string& record,
                                       const std::string& scenario,
                                       std::vector<std::pair<std::string, std::string>> more = {});

// Appends the refused run's line to `record` (none: nothing to do); false with `error` set.
[[nodiscard]] bool RecordRefusal(const Station& station, const std::string& scenario,
                                 RecordFile& record, std::string& error);

}  // namespace burnbox
