// The device a program takes when a station has several. Both programs hand their
// --device text to the library here, before its first object; the library parses it with
// the one parser that FLASHLINK_DEVICE also goes through, and a text that names no device
// leaves the program none at all (the first Connect says why), never any device.
#pragma once

#include <optional>
#include <string>

namespace burnbox {

// The selector text of a device that the command line gave: an empty one names no device, so
// it goes to the library as a blank (which it refuses), never as "any device".
std::string GivenSelector(const std::string& given);

// `argument`: --device's value when the command line gave one (an empty one too, which
// names no device: it goes to the library as a blank, never as "any device"). Returns the
// selector text in force for this process: the argument's, else FLASHLINK_DEVICE's as the
// library reads it (FlashlinkSelectedDevice), else none.
std::optional<std::string> ChooseDevice(const std::optional<std::string>& argument);

// Why the selector in force, `selector`, can never name a device (blank, a control
// character, an empty value after a prefix, a port path that is not one: the library's one
// parser says); none when it can. A loop refuses such a selector at its start instead of
// waiting for a board that cannot come.
std::optional<std::string> SelectorProblem(const std::string& selector);

}  // namespace burnbox
