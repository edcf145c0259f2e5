// The console's progress line on a terminal, made to fit the terminal's width: a line
// longer than the width would wrap, and the redraw in place would no longer land on it.
// Words give way (the bar narrows, the labels shorten, the status text is cut, then
// dropped); the figures (percent, pages, elapsed and remaining time) never do.
#pragma once

#include <cstdint>
#include <string>

namespace burnbox::cli {

struct ProgressFigures {
  std::string status;  // the phase text
  int percent = 0;
  std::int32_t position = 0;  // progress steps so far
  std::int32_t total = 0;     // progress steps the run will report
  std::string elapsed;        // "hh:mm:ss"
  std::string remaining;      // "hh:mm:ss"
};

// The longest form that fits in `width` columns (at most `width` characters). When even the
// bare figures do not fit, they are returned whole.
std::string FitProgressLine(const ProgressFigures& figures, int width);

}  // namespace burnbox::cli
