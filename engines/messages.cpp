#include "engines/messages.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "link/hid_link.h"

namespace flashlink {

namespace {

// Written by SetCallBackReceiveMsg, read by whichever thread drives the library.
std::atomic<FlashlinkMessageCallback> g_messageCallback{nullptr};

}  // namespace

void SetMessageCallback(FlashlinkMessageCallback callback) {
  g_messageCallback = callback;
}

bool HasMessageCallback() {
  return g_messageCallback.load() != nullptr;
}

void SendMessage(MessageKind kind, std::size_t bufferSize, const char* format, ...) {
  const FlashlinkMessageCallback callback = g_messageCallback.load();
  if (callback == nullptr) {
    return;
  }
  // Once "Device disconnected" has been said, the failures, retries and answer details that
  // follow from it ("Slave 2 cannot Into IAP Mode", "ERR_RUN_IAP_TIMEOUT", ...) would name
  // a step or a chip as the cause; they are left out until the link is closed.
  const HidLink& link = Link();
  if (link.connected && link.disconnectReported.load() &&
      (kind == kMessageError || kind == kMessageNotice || kind == kMessageDetail)) {
    return;
  }
  // On the stack: a message must still go out when memory has run short.
  char text[kMessageBuffer1024] = {};
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(text, std::min(bufferSize, sizeof text), format, args);
  va_end(args);
  callback(text, kind);
}

}  // namespace flashlink
