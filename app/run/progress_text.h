// The texts of the progress display that both front ends show: the elapsed time, the
// estimate of the remaining time, and the failure text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace burnbox {

// The remaining-time text until the first estimate.
inline constexpr std::string_view kRemainingUnknownText = "99:99:99";

// "hh:mm:ss" of a number of seconds; the hours wrap at 24, so 90061 s reads 01:01:01.
std::string ClockText(std::int64_t seconds);

// The elapsed time since the update started.
inline std::string ElapsedText(std::int64_t elapsedSeconds) {
  return ClockText(elapsedSeconds);
}

// The estimate of the seconds left, from the seconds so far and the progress steps done of
// the total: the time per step so far times the steps still to come. None while 10 steps
// or fewer are done: the display keeps its text. When more steps came than the total
// announced (a short count), the estimate would be negative; there is then nothing left
// to wait for that the display can know of, and it reads 0.
std::optional<std::int32_t> RemainingSeconds(std::int64_t elapsedSeconds, std::int32_t steps,
                                             std::int32_t totalSteps);

// ClockText of RemainingSeconds, or none while there is no estimate.
std::optional<std::string> RemainingText(std::int64_t elapsedSeconds, std::int32_t steps,
                                         std::int32_t totalSteps);

// The status line after a failure: the text of the phase that failed and the result,
// "F/W Updating... FAILED(-109)".
std::string FailureText(std::string_view statusText, std::int32_t result);

}  // namespace burnbox
