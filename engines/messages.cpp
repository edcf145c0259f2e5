#include "engines/messages.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <vector>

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
  std::vector<char> text(bufferSize, '\0');
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  callback(text.data(), kind);
}

}  // namespace flashlink
