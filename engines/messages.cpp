#include "engines/messages.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <exception>

#include "base/annotated_mutex.h"

namespace flashlink {

namespace {

// The one receiver: the class's callback, or the C interface's function and its user data.
// Written by SetCallBackReceiveMsg and FlashlinkSetMessageCallback, read by whichever thread
// drives the library.
struct Receiver {
  FlashlinkMessageCallback callback = nullptr;
  FlashlinkMessageFunction function = nullptr;
  void* userData = nullptr;
};

class ReceiverSlot {
 public:
  void Set(const Receiver& receiver) {
    const MutexLock lock(mutex_);
    receiver_ = receiver;
  }
  [[nodiscard]] Receiver Get() {
    const MutexLock lock(mutex_);
    return receiver_;
  }

 private:
  Mutex mutex_;
  Receiver receiver_ FL_GUARDED_BY(mutex_);
};

ReceiverSlot& TheReceiver() {
  static ReceiverSlot slot;
  return slot;
}
std::atomic<bool> g_silentAfterDisconnect{false};

}  // namespace

CallbackThrew::CallbackThrew(const char* what) noexcept {
  std::snprintf(what_, sizeof what_, "%s", what != nullptr ? what : "");
}

void SetMessageCallback(FlashlinkMessageCallback callback) {
  TheReceiver().Set({callback, nullptr, nullptr});
}

void SetMessageFunction(FlashlinkMessageFunction function, void* userData) {
  TheReceiver().Set({nullptr, function, function != nullptr ? userData : nullptr});
}

bool HasMessageCallback() {
  const Receiver receiver = TheReceiver().Get();
  return receiver.callback != nullptr || receiver.function != nullptr;
}

void SilenceAfterDisconnect(bool silent) {
  g_silentAfterDisconnect = silent;
}

void SendMessage(MessageKind kind, std::size_t bufferSize, const char* format, ...) {
  const Receiver receiver = TheReceiver().Get();
  if (receiver.callback == nullptr && receiver.function == nullptr) {
    return;
  }
  // After "Device disconnected": "Slave 2 cannot Into IAP Mode", "ERR_RUN_IAP_TIMEOUT", ...
  // are left out until the link is closed.
  if (g_silentAfterDisconnect.load() &&
      (kind == kMessageError || kind == kMessageNotice || kind == kMessageDetail)) {
    return;
  }
  // On the stack: a message must still go out when memory has run short.
  char text[kMessageBuffer1024] = {};
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(text, std::min(bufferSize, sizeof text), format, args);
  va_end(args);
  try {
    if (receiver.callback != nullptr) {
      receiver.callback(text, kind);
    } else {
      receiver.function(text, kind, receiver.userData);
    }
  } catch (const std::exception& thrown) {
    throw CallbackThrew(thrown.what());
  } catch (...) {
    throw CallbackThrew("something that is not a std::exception");
  }
}

}  // namespace flashlink
