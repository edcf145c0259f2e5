// What an operator reads beneath a failed run's status line: the library's last error
// message, and for the failures that have one, the next step to take. Both front ends show
// the same lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/Flashlink.h"

namespace burnbox {

// The library's message when the device went away during a run.
inline constexpr std::string_view kDisconnectedMessage = "Device disconnected";

// The status line of a run that the pre-flight check refused.
inline constexpr char kSetupFailedStatus[] = "Setup FAILED";

// The next step after a run that ended with `result`, its last error message `lastError`
// (empty: none) and `filePath` the file of the phase that failed; none when there is
// nothing more to say than the codes and the message.
std::optional<std::string> NextStep(ResultCode result, std::string_view lastError,
                                    std::string_view filePath);

// The lines beneath the failure text: "Last error: <message>" when the library sent one,
// then "Next step: <step>" when there is one.
std::vector<std::string> FailureDetails(ResultCode result, std::string_view lastError,
                                        std::string_view filePath);

// The lines beneath the status line of a refused run: the reason, and that nothing was
// touched.
std::vector<std::string> RefusalDetails(std::string_view reason);

}  // namespace burnbox
