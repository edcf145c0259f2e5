// How logs and records write the library's messages and the time of day.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace burnbox {

using WallTime = std::chrono::system_clock::time_point;

// "error", "info", "notice", "progress", "chip", "detail", or "kind N" for another value.
std::string MessageKindName(int kind);

// A message on one line: line ends and other control characters become blanks, trailing
// blanks go.
std::string OneLine(std::string_view text);

// Local time as "2025-01-31 14:05:09.123" (log lines).
std::string LogTimestamp(WallTime when);
// Local time as "2025-01-31T14:05:09+0100" (records).
std::string IsoTimestamp(WallTime when);

}  // namespace burnbox
