#include "engines/messages.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <exception>

namespace flashlink {

namespace {

// Written by SetCallBackReceiveMsg, read by whichever thread drives the library.
std::atomic<FlashlinkMessageCallback> g_messageCallback{nullptr};
std::atomic<bool> g_silentAfterDisconnect{false};

}  // namespace

CallbackThrew::CallbackThrew(const char* what) noexcept {
  std::snprintf(what_, sizeof what_, "%s", what != nullptr ? what : "");
}

void SetMessageCallback(FlashlinkMessageCallback callback) {
  g_messageCallback = callback;
}

bool HasMessageCallback() {
  return g_messageCallback.load() != nullptr;
}

void SilenceAfterDisconnect(bool silent) {
  g_silentAfterDisconnect = silent;
}

void SendMessage(MessageKind kind, std::size_t bufferSize, const char* format, ...) {
  const FlashlinkMessageCallback callback = g_messageCallback.load();
  if (callback == nullptr) {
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
    callback(text, kind);
  } catch (const std::exception& thrown) {
    throw CallbackThrew(thrown.what());
  } catch (...) {
    throw CallbackThrew("something that is not a std::exception");
  }
}

}  // namespace flashlink
