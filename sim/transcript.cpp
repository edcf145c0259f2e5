/*
 * Formats reports as text lines, keeps them in memory in the order in which Record gets the mutex,
 * and writes a copy to a file on request.
 */
#include "sim/transcript.h"

#include <fstream>

namespace flashlink::sim {

std::string TranscriptLine(Millis sinceStart, bool out, std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string line = std::to_string(sinceStart.count());
  line += out ? " out" : " in";
  for (const std::uint8_t byte : bytes) {
    line += ' ';
    // High digit first, with leading zeros kept: 0x0A becomes "0a".
    line += kHex[byte >> 4];
    line += kHex[byte & 0x0F];
  }
  return line;
}

void Transcript::Record(Millis when, bool out, std::span<const std::uint8_t> bytes) {
  std::string line = TranscriptLine(when - start_, out, bytes);
  MutexLock guard(mutex_);
  lines_.push_back(std::move(line));
}

std::vector<std::string> Transcript::Lines() const {
  MutexLock guard(mutex_);
  return lines_;
}

bool Transcript::WriteTo(const std::filesystem::path& file) const {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  for (const std::string& line : Lines()) {
    out << line << '\n';
  }
  // Closing flushes the buffer, so fail() also reports a last write that failed, as well as a
  // failed open.
  out.close();
  return !out.fail();
}

}  // namespace flashlink::sim
