#include "app/station/record_file.h"

#include <unistd.h>

#include "base/posix_compat.h"

namespace burnbox {

RecordFile::~RecordFile() {
  Close();
}

bool RecordFile::Open(const std::string& path, std::string& error) {
  Close();
  path_ = path;
  fd_ = OpenForAppend(path, error, "record file");
  return fd_ >= 0;
}

bool RecordFile::Append(const RunRecord& record, std::string& error) {
  if (fd_ < 0) {
    return true;
  }
  if (AppendLine(fd_, JsonLine(record.ToJson()), error)) {
    return true;
  }
  error += " (" + path_ + ")";
  return false;
}

void RecordFile::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace burnbox
