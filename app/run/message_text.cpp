#include "app/run/message_text.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "Flashlink.h"

namespace burnbox {

namespace {

std::tm LocalTime(WallTime when) {
  std::tm local{};
#ifdef _WIN32
  // The 64-bit call on both Windows builds: the i686 C library's time_t has 32 bits and
  // ends in January 2038, after which localtime_r fails and the stamp would be empty.
  const __time64_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  _localtime64_s(&local, &seconds);
#else
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  localtime_r(&seconds, &local);
#endif
  return local;
}

}  // namespace

std::string MessageKindName(int kind) {
  switch (kind) {
    case kMessageError:
      return "error";
    case kMessageInfo:
      return "info";
    case kMessageNotice:
      return "notice";
    case kMessageProgress:
      return "progress";
    case kMessageChipStart:
      return "chip";
    case kMessageDetail:
      return "detail";
    default:
      return "kind " + std::to_string(kind);
  }
}

std::string OneLine(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    line.push_back(byte < 0x20 || byte == 0x7F ? ' ' : c);
  }
  while (!line.empty() && line.back() == ' ') {
    line.pop_back();
  }
  return line;
}

std::string LogTimestamp(WallTime when) {
  const std::tm local = LocalTime(when);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(text + length, sizeof text - length, ".%03d", static_cast<int>(millis));
  return text;
}

std::string IsoTimestamp(WallTime when) {
  std::tm local = LocalTime(when);
  // The offset from UTC as +hhmm, computed here: the Windows C library's %z gives the time
  // zone's name instead. The local time read as if it were UTC, less the instant.
  const std::int64_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
#ifdef _WIN32
  const std::int64_t localAsUtc = _mkgmtime64(&local);
#else
  const std::int64_t localAsUtc = timegm(&local);
#endif
  const std::int64_t offsetMinutes = (localAsUtc - seconds) / 60;
  const std::int64_t magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  std::snprintf(text + length, sizeof text - length, "%c%02d%02d", offsetMinutes < 0 ? '-' : '+',
                static_cast<int>(magnitude / 60), static_cast<int>(magnitude % 60));
  return text;
}

}  // namespace burnbox
