// The production record as a station keeps it: one file, opened once by its path, that every
// run's line is appended to (AppendLine's rules: one write, under the record's lock, a
// partial line cut off again).
#pragma once

#include <string>

#include "app/station/run_record.h"

namespace burnbox {

class RecordFile {
 public:
  RecordFile() = default;
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Opens the record at `path` for appending (OpenForAppend); false with `error` set.
  [[nodiscard]] bool Open(const std::string& path, std::string& error);
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }

  // Appends the run's line. True when it is in the file, or when no record is kept; false
  // with `error` set ("... (<path>)").
  [[nodiscard]] bool Append(const RunRecord& record, std::string& error);

  void Close();

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace burnbox
