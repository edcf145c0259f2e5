#include "app/station/station.h"

#include <chrono>
#include <utility>

#include <cstdio>

#include "app/check/image_digest.h"
#include "app/run/exit_status.h"
#include "base/utf8.h"
#include "flashlink_version.h"

namespace burnbox {

namespace {

// The station file's word on the [Station] switches of the settings.
void ApplyStationFile(const StationFile& file, LoadedSettings& settings) {
  StationSettings& station = settings.station;
  if (file.loop && *file.loop != station.loop) {
    settings.notes.push_back(std::string("Loop=") + (*file.loop ? "1" : "0") +
                             " in the station file " + flashlink::Utf8FromPath(file.path) +
                             " wins over Loop=" + (station.loop ? "1" : "0") + " of the settings");
    station.loop = *file.loop;
  }
  if (file.lastPageMustConfirm && *file.lastPageMustConfirm != station.lastPageMustConfirm) {
    settings.notes.push_back("LastPageMustConfirm is 1 in " +
                             (*file.lastPageMustConfirm
                                  ? "the station file " + flashlink::Utf8FromPath(file.path)
                                  : std::string("the settings")) +
                             " and 0 in the other: a last page must be confirmed (1 wins)");
    station.lastPageMustConfirm = true;
  }
  settings.notes.insert(settings.notes.end(), file.notes.begin(), file.notes.end());
}

}  // namespace

StationFile Station::DefaultStationSettings() {
  StationFile file;
  file.name = HostName();
  return file;
}

void Station::Load(const std::filesystem::path& settingsFile) {
  settingsFile_ = settingsFile;
  FileStamps before;
  before.Take(settingsFile_, {});
  FileStamps releaseBefore;
  releaseBefore.Add(ReleaseFiles(stationFile_.releaseKeyFiles, settingsFile_));
  iapParam_ = CIIapParam();
  settings_ = LoadSettings(settingsFile_, iapParam_);
  ApplyStationFile(stationFile_, settings_);
  stamps_.Take(settingsFile_, settings_.phases);
  stamps_.KeepSettingsStamp(before);
  stamps_.Append(releaseBefore);
  settingsSha256_.clear();
  if (settings_.fileRead) {
    std::string error;
    settingsSha256_ = Sha256Hex(settings_.fileBytes, error);
  }
  check_ = CheckBeforeRun(flashlink::Utf8FromPath(settingsFile_), settings_, iapParam_);
  // A station with release keys programs only a release signed with one of them, checked on the
  // bytes the check read; the manifest, its signature and the keys are watched with the files.
  release_ = CheckRelease(stationFile_.releaseKeyFiles, settingsFile_, settingsSha256_, check_);
  if (check_.Passed() && !release_.Passed()) {
    check_.exitStatus = kExitConfig;
    check_.reason = release_.reason;
  }
  // A station file that cannot be taken refuses the run first: it says whose station it is.
  if (!stationFile_.problem.empty()) {
    check_.exitStatus = stationFile_.exitStatus;
    check_.reason = stationFile_.problem;
  } else if (check_.Passed() && !singleRunLabel_.empty()) {
    if (const std::optional<std::string> problem =
            UnitLabelProblem(singleRunLabel_, stationFile_)) {
      check_.exitStatus = kExitUsage;
      check_.reason = "--unit-id " + singleRunLabel_ + ": " + *problem;
    }
  }
}

UnitTrace Station::Trace(const std::string& unitId) const {
  UnitTrace trace;
  trace.unitId = unitId;
  trace.station = stationFile_.name;
  trace.operatorName = operatorOverride_.empty() ? stationFile_.operatorName : operatorOverride_;
  trace.burnboxVersion = BURNBOX_VERSION;
  trace.flashlinkVersion = libraryVersion_;
  trace.settingsSha256 = settingsSha256_;
  if (release_.required && release_.Passed()) {
    trace.releaseKey = release_.keyFingerprint;
    trace.manifestSha256 = release_.manifestSha256;
  }
  return trace;
}

void Station::Seal(std::string platformError) {
  {
    // The version of the library this program runs with, which may be newer than its build's.
    CFlashlink library;
    char version[32];
    std::snprintf(version, sizeof version, "%.2f", library.GetFlashlinkVer());
    libraryVersion_ = version;
  }
  // A run that cannot give a programmed unit is refused before any device is touched: a
  // station must never take it for a pass.
  if (check_.Passed() && !platformError.empty()) {
    check_.exitStatus = kExitConfig;
    check_.reason = std::move(platformError);
  }
  if (check_.Passed()) {
    // What the library programs is what was checked, whatever becomes of the files now.
    if (std::string copyError = SnapshotCheckedFiles(check_); !copyError.empty()) {
      check_.exitStatus = kExitCannotCreate;
      check_.reason = std::move(copyError);
    }
  }
}

void Station::Prepare(const std::filesystem::path& settingsFile, std::string platformError) {
  Load(settingsFile);
  Seal(std::move(platformError));
}

void Station::CheckAgain() {
  // The platform was chosen before the first check, which a platform error refused.
  Prepare(settingsFile_, std::string());
}

void Station::AddSettingsNote(std::string note) {
  settings_.notes.push_back(std::move(note));
}

std::vector<std::string> Station::Notes() const {
  std::vector<std::string> notes = settings_.notes;
  notes.insert(notes.end(), check_.notes.begin(), check_.notes.end());
  return notes;
}

void Station::FreshRun(RunState& run) const {
  run.iapParam = iapParam_;
  run.result.store(0);
  run.progressSteps.store(0);
  run.unconfirmedLastPages.clear();
  run.phaseFile.clear();
  // A window's clock reads the total while its unit starts: it is written only when it
  // changes.
  if (const std::int32_t pages = Passed() ? TotalPages() : 0; run.totalPages != pages) {
    run.totalPages = pages;
  }
}

UpdateJob Station::Job(RunState& run, UpdateView& view) const {
  UpdateJob job;
  job.phases = settings_.phases;
  job.run = &run;
  job.view = &view;
  job.lastPageMustConfirm = settings_.station.lastPageMustConfirm;
  UseCheckedImages(check_, job);
  return job;
}

RunRecord Station::Refusal(const std::string& scenario) const {
  return RefusalRecord(Notes(), flashlink::Utf8FromPath(settingsFile_), scenario, Images(),
                       check_.reason, check_.exitStatus, Trace(singleRunLabel_));
}

RunRecord RefusalRecord(std::vector<std::string> notes, const std::string& settingsFile,
                        const std::string& scenario, std::vector<RecordedImage> images,
                        const std::string& reason, int exitStatus, UnitTrace trace) {
  RunRecord record;
  record.Trace(std::move(trace));
  record.Notes(std::move(notes));
  const WallTime now = std::chrono::system_clock::now();
  record.Start(now, settingsFile, scenario, 0);
  record.Images(std::move(images));
  record.Refused(reason, exitStatus);
  record.Finish(now, 0, 0);
  return record;
}

std::vector<std::pair<std::string, std::string>> StationFiles(const Station& station) {
  std::vector<std::pair<std::string, std::string>> files{
      {"the settings file", flashlink::Utf8FromPath(station.SettingsFile())}};
  const PhaseSettings& phases = station.Phases();
  if (phases.doBootCode) {
    files.emplace_back("the boot-code file", phases.bootCodePath);
  }
  if (phases.doFirmware) {
    files.emplace_back("the firmware file", phases.firmwarePath);
  }
  return files;
}

std::optional<std::string> RecordClash(const Station& station, const std::string& record,
                                       const std::string& scenario,
                                       std::vector<std::pair<std::string, std::string>> more) {
  std::vector<std::pair<std::string, std::string>> files = StationFiles(station);
  files.emplace_back("the simulator's scenario", scenario);
  files.insert(files.end(), more.begin(), more.end());
  return RecordSharesAFile(record, files);
}

bool RecordRefusal(const Station& station, const std::string& scenario, RecordFile& record,
                   std::string& error) {
  return record.Append(station.Refusal(scenario), error);
}

}  // namespace burnbox
