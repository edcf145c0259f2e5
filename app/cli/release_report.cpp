#include "app/cli/release_report.h"

#include "app/run/exit_status.h"
#include "base/utf8.h"

namespace burnbox::cli {

std::string ReleaseReport(const Station& station, int& status) {
  const ReleaseVerdict& release = station.Release();
  const StationFile& file = station.StationSettings();
  std::string text =
      "release check of the settings " + flashlink::Utf8FromPath(station.SettingsFile()) + "\n";
  if (!release.required) {
    text += "the station names no release key (ReleaseKey= in its station file " +
            flashlink::Utf8FromPath(file.path) + "): any release runs\n";
    status = station.Passed() ? 0 : station.Check().exitStatus;
    if (!station.Passed()) {
      text += "refused: " + station.Check().reason + "\n";
    }
    return text;
  }
  for (const std::string& key : file.releaseKeyFiles) {
    text += "release key file " + key + "\n";
  }
  if (!release.manifestPath.empty()) {
    text += "manifest " + release.manifestPath +
            (release.manifestSha256.empty() ? "" : " (SHA-256 " + release.manifestSha256 + ")") +
            "\n";
  }
  if (!release.keyFingerprint.empty()) {
    text += "signature verified with the key " + release.keyFingerprint + "\n";
  }
  for (const ReleaseFile& each : release.files) {
    text += "  " + each.what + " " + each.path + ": SHA-256 " + each.sha256 + ", " +
            (each.name.empty() ? std::string("outside the release's folder")
             : !each.listed    ? "not in the manifest (" + each.name + ")"
             : each.matches    ? "listed as " + each.name + ", the same"
                               : "listed as " + each.name + " with another digest") +
            "\n";
  }
  if (!release.Passed()) {
    text += "refused: " + release.reason + "\n";
    status = kExitConfig;
  } else if (!station.Passed()) {
    text += "refused: " + station.Check().reason + "\n";
    status = station.Check().exitStatus;
  } else {
    text += "a release signed with the station's key: it may run\n";
    status = 0;
  }
  return text;
}

}  // namespace burnbox::cli
