// Every report that crossed the seam, one line each:
//   <ms since start> out|in <bytes as two-digit lowercase hex, space-separated>
// "out" is a report the host wrote, "in" one that a reader took from a device.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/annotated_mutex.h"
#include "link/clock.h"

namespace flashlink::sim {

std::string TranscriptLine(Millis sinceStart, bool out, std::span<const std::uint8_t> bytes);

// Safe to use from any thread.
class Transcript {
 public:
  explicit Transcript(Millis start) : start_(start) {}

  void Record(Millis when, bool out, std::span<const std::uint8_t> bytes);
  std::vector<std::string> Lines() const;
  // False when the file cannot be written.
  bool WriteTo(const std::filesystem::path& file) const;

 private:
  const Millis start_;
  mutable Mutex mutex_;
  std::vector<std::string> lines_ FL_GUARDED_BY(mutex_);
};

}  // namespace flashlink::sim
