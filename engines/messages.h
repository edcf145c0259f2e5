// The library's messages: a text and a kind, delivered at once on the calling thread to
// the one process-wide callback, dropped when none is registered.
#pragma once

#include <cstddef>

#include "Flashlink.h"
#include "base/printf_format.h"

namespace flashlink {

// Sizes of the text buffers messages are formatted into; longer texts are cut.
inline constexpr std::size_t kMessageBuffer128 = 128;
inline constexpr std::size_t kMessageBuffer256 = 256;
inline constexpr std::size_t kMessageBuffer512 = 512;
inline constexpr std::size_t kMessageBuffer1024 = 1024;

void SetMessageCallback(FlashlinkMessageCallback callback);
bool HasMessageCallback();

// Once "Device disconnected" has been said, the failures, retries and answer details that
// follow from it would name a step or a chip as the cause: messages of kinds 0, 2 and 5 are
// dropped while this is on. The exchanges turn it on when they say the loss, and off when
// the link is opened or closed.
void SilenceAfterDisconnect(bool silent);

// Formats into a buffer of `bufferSize` characters and hands it to the callback.
FL_PRINTF_FORMAT(3, 4)
void SendMessage(MessageKind kind, std::size_t bufferSize, const char* format, ...);

}  // namespace flashlink
