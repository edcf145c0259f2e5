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

// The process's one receiver: the class's callback (SetCallBackReceiveMsg) or the C
// interface's with its user data (FlashlinkSetMessageCallback). Setting one replaces the other.
void SetMessageCallback(FlashlinkMessageCallback callback);
void SetMessageFunction(FlashlinkMessageFunction function, void* userData);
bool HasMessageCallback();

// Once "Device disconnected" has been said, the failures, retries and answer details that
// follow from it would name a step or a chip as the cause: messages of kinds 0, 2 and 5 are
// dropped while this is on. The exchanges turn it on when they say the loss, and off when
// the link is opened or closed.
void SilenceAfterDisconnect(bool silent);

// What the program's callback threw, as SendMessage hands it on: the library's guard ends
// the call with kResultCallbackThrew, apart from an allocation of the library's own that
// failed. It is no std::exception, so that nothing on its way takes it for one of those.
class CallbackThrew {
 public:
  explicit CallbackThrew(const char* what) noexcept;
  // The thrown exception's what(), or a description of a throw that has none.
  [[nodiscard]] const char* What() const noexcept { return what_; }

 private:
  // A copy: the thrown exception is gone once the callback's throw is caught. No allocation
  // either, since memory may have run short.
  char what_[kMessageBuffer256];
};

// Formats into a buffer of `bufferSize` characters and hands it to the callback. What the
// callback throws leaves it as CallbackThrew.
FL_PRINTF_FORMAT(3, 4)
void SendMessage(MessageKind kind, std::size_t bufferSize, const char* format, ...);

}  // namespace flashlink
