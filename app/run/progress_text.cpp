#include "app/run/progress_text.h"

#include <cmath>
#include <cstdio>

namespace burnbox {

std::string ClockText(std::int64_t seconds) {
  const std::int64_t e = seconds;
  const auto hours = static_cast<int>(e / 3600 - 24 * (e / 86400));
  const auto minutes = static_cast<int>(e / 60 - 60 * (e / 3600));
  const auto secs = static_cast<int>(e - 60 * (e / 60));
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", hours, minutes, secs);
  return text;
}

std::optional<std::int32_t> RemainingSeconds(std::int64_t elapsedSeconds, std::int32_t steps,
                                             std::int32_t totalSteps) {
  if (steps <= 10) {
    return std::nullopt;
  }
  // Seconds per step, and the estimate, in single precision as the display has always
  // computed them.
  const auto rate =
      static_cast<float>(static_cast<double>(elapsedSeconds) / static_cast<double>(steps));
  const auto left = static_cast<float>(std::int64_t{totalSteps} - steps);
  const float estimate = left * rate;
  if (!(estimate > 0.0f)) {
    return 0;
  }
  // Beyond what 32 bits hold the estimate means nothing anyway; keep it in range.
  if (estimate >= 2147483648.0f) {
    return 2147483647;
  }
  return static_cast<std::int32_t>(std::trunc(estimate));
}

std::optional<std::string> RemainingText(std::int64_t elapsedSeconds, std::int32_t steps,
                                         std::int32_t totalSteps) {
  const std::optional<std::int32_t> seconds = RemainingSeconds(elapsedSeconds, steps, totalSteps);
  if (!seconds) {
    return std::nullopt;
  }
  return ClockText(*seconds);
}

std::string FailureText(std::string_view statusText, std::int32_t result) {
  return std::string(statusText) + " FAILED(" + std::to_string(result) + ")";
}

}  // namespace burnbox
