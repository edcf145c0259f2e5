// The unit's label at a scanning station: a barcode scanner types the label and an ending
// (Enter's CR or LF, or a tab) as a keyboard would; the label names the unit in its record.
// The station keeps the labels it passed in a list of its own, beside its record, so that a
// unit that passed is not programmed again by mistake, after the record was rotated and from
// any loop of the station.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace burnbox {

// What the scanner typed, cut into scans: CR, LF and tab each end one; empty ones (the LF of
// a CR LF) are none.
class ScanInput {
 public:
  void Feed(std::string_view typed);
  // The next whole scan, in the order typed; none while a scan is still being typed.
  std::optional<std::string> Next();
  // Drops what was typed so far, whole scans and a scan half typed alike.
  void Clear();

 private:
  std::string pending_;
};

// The list of the labels a station passed: one label per line, appended under a lock on
// `<list>.lock` (every loop of the station takes it), never rewritten.
class PassedLabels {
 public:
  PassedLabels() = default;
  explicit PassedLabels(std::string path) : path_(std::move(path)) {}

  bool IsKept() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }

  // Whether `label` is in the list, in `passed`; a list that is not there yet is empty. False
  // with `error` set when the list cannot be read.
  [[nodiscard]] bool Contains(const std::string& label, bool& passed, std::string& error) const;
  // Appends `label`; false with `error` set.
  [[nodiscard]] bool Add(const std::string& label, std::string& error) const;

 private:
  std::string path_;
};

// The list of passed labels of the station whose record is `recordPath`: passed-labels.txt in
// the record's folder, which every loop of the station that records there shares.
std::string PassedLabelsBeside(const std::string& recordPath);

}  // namespace burnbox
