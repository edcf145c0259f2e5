// A simulator scenario's timeline of boards plugged into one port (1-1.4) one after another,
// for the loop tests of the console and the window.
#pragma once

#include <string>
#include <vector>

namespace flashlink::testing {

// A board of the timeline: its serial number ("": none), when it is plugged in and taken
// away (-1: never), in ms of the simulator's clock.
struct PluggedBoard {
  const char* serial;
  int pluggedMs;
  int unpluggedMs;
};

// The scenario's [plugN] sections for `boards`.
inline std::string Timeline(const std::vector<PluggedBoard>& boards) {
  std::string text;
  int n = 0;
  for (const PluggedBoard& board : boards) {
    text += "[plug" + std::to_string(++n) + "]\nserial = " + board.serial +
            "\nusb_port = 1-1.4\nplugged_ms = " + std::to_string(board.pluggedMs) + "\n";
    if (board.unpluggedMs >= 0) {
      text += "unplugged_ms = " + std::to_string(board.unpluggedMs) + "\n";
    }
  }
  return text;
}

}  // namespace flashlink::testing
