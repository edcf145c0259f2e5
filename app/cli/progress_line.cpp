#include "app/cli/progress_line.h"

#include <algorithm>
#include <array>

namespace burnbox::cli {

namespace {

constexpr int kBarWidths[] = {24, 16, 10};
// The shortest status text worth showing; shorter, it is dropped.
constexpr std::size_t kMinStatus = 6;

struct Labels {
  const char* elapsed;
  const char* remaining;
};
constexpr Labels kLongLabels{"elapsed ", "remaining "};
constexpr Labels kShortLabels{"el ", "left "};
constexpr Labels kNoLabels{"", ""};

std::string Bar(int percent, int width) {
  // The division rounds down, so the bar is full only at 100: 99 * 24 / 100 gives 23. The clamp
  // keeps both counts below from going negative, which as std::size_t would be huge.
  const int filled = std::clamp(percent, 0, 100) * width / 100;
  std::string bar = "[";
  bar.append(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(width - filled), '.');
  bar += "]";
  return bar;
}

// Percent, pages and times, with the labels given; never shortened.
std::string Figures(const ProgressFigures& f, const Labels& labels, const char* gap) {
  std::string percent = std::to_string(f.percent);
  // Pads to three places so that the line does not shift as the percent grows; min keeps the
  // subtraction from wrapping on a longer text.
  percent.insert(0, 3 - std::min<std::size_t>(3, percent.size()), ' ');
  return percent + "% " + std::to_string(f.position) + "/" + std::to_string(f.total) + gap +
         labels.elapsed + f.elapsed + gap + labels.remaining + f.remaining;
}

std::string Join(const std::string& status, const std::string& bar, const std::string& figures) {
  std::string line = status;
  for (const std::string* part : {&bar, &figures}) {
    if (part->empty()) {
      continue;
    }
    if (!line.empty()) {
      line += ' ';
    }
    line += *part;
  }
  return line;
}

// `text` cut to `room` bytes, a cut marked with a final '.'; never inside a UTF-8 character.
std::string Cut(const std::string& text, std::size_t room) {
  if (text.size() <= room) {
    return text;
  }
  std::size_t end = room - 1;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0u) == 0x80u) {
    --end;
  }
  return text.substr(0, end) + ".";
}

}  // namespace

std::string FitProgressLine(const ProgressFigures& f, int width) {
  const auto fits = [width](const std::string& line) {
    return static_cast<int>(line.size()) <= width;
  };
  for (const Labels& labels : {kLongLabels, kShortLabels}) {
    const std::string figures = Figures(f, labels, "  ");
    for (const int barWidth : kBarWidths) {
      const std::string line = Join(f.status, Bar(f.percent, barWidth), figures);
      if (fits(line)) {
        return line;
      }
    }
  }
  // The status text cut to the room that is left, with the narrowest bar, then without.
  const std::string figures = Figures(f, kShortLabels, " ");
  for (const std::string& bar : std::array<std::string, 2>{Bar(f.percent, kBarWidths[2]), ""}) {
    const std::string rest = Join("", bar, figures);
    // The 1 is the blank Join puts after the status. With 37 characters of figures and the 12 of
    // the bar, rest is 50, so a width of 60 leaves 9; without the bar it leaves 22. Signed, since
    // it can fall below zero.
    const int room = width - static_cast<int>(rest.size()) - 1;
    if (room >= static_cast<int>(kMinStatus)) {
      return Join(Cut(f.status, static_cast<std::size_t>(room)), bar, figures);
    }
  }
  if (fits(figures)) {
    return figures;
  }
  return Figures(f, kNoLabels, " ");
}

}  // namespace burnbox::cli
