/*
 * Cuts a scanner's keystrokes into whole scans and keeps the passed labels in a plain text file.
 * Typed text gathers in one buffer, and each scan taken out shortens it. The list is read from its
 * start at every question and nothing of it is kept in memory, so a label that another loop
 * appended is found at the next question.
 */
#include "app/station/unit_label.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "app/station/record_file.h"
#include "app/station/run_record.h"
#include "base/utf8.h"

namespace burnbox {

void ScanInput::Feed(std::string_view typed) {
  pending_.append(typed);
}

std::optional<std::string> ScanInput::Next() {
  for (;;) {
    // With "A1\r\nB2\t" pending, the first call gives A1 and leaves "\nB2\t"; the second cuts an
    // empty scan at the LF, passes over it and gives B2.
    const std::size_t end = pending_.find_first_of("\r\n\t");
    if (end == std::string::npos) {
      return std::nullopt;
    }
    std::string scan = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    if (!scan.empty()) {
      return scan;
    }
  }
}

void ScanInput::Clear() {
  pending_.clear();
}

bool PassedLabels::Contains(const std::string& label, bool& passed, std::string& error) const {
  passed = false;
  const std::filesystem::path path = flashlink::PathFromUtf8(path_);
  std::error_code absent;
  // A failed look gives false here too, but with its error code set: it must not pass for an empty
  // list, so it goes on to the open.
  if (!std::filesystem::exists(path, absent) && !absent) {
    return true;  // nothing passed yet
  }
  std::ifstream list(path, std::ios::binary);
  if (!list) {
    error = "cannot read the station's list of passed labels " + path_;
    return false;
  }
  std::string line;
  while (std::getline(list, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line == label) {
      passed = true;
      return true;
    }
  }
  // getline ends the loop at the end of the file and at a read error alike; without this check a
  // half-read list would say "not passed".
  if (list.bad()) {
    error = "cannot read the station's list of passed labels " + path_;
    return false;
  }
  return true;
}

bool PassedLabels::Add(const std::string& label, std::string& error) const {
  // Declared before the open, so the lock is held until after the close.
  const AppendLock lock(path_);
  const int fd = OpenForAppend(path_, error, "list of passed labels");
  if (fd < 0) {
    return false;
  }
  const bool appended = AppendLine(fd, label, error);
  ::close(fd);
  if (!appended) {
    error += " (" + path_ + ")";
  }
  return appended;
}

std::string PassedLabelsBeside(const std::string& recordPath) {
  const std::filesystem::path record = flashlink::PathFromUtf8(recordPath);
  return flashlink::Utf8FromPath(record.parent_path() / "passed-labels.txt");
}

}  // namespace burnbox
