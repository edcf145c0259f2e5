#include "app/window/stop_signals.h"

#include <pthread.h>
#include <unistd.h>

#include <QMetaObject>
#include <csignal>
#include <cstdio>
#include <utility>

#include "base/annotated_mutex.h"

namespace burnbox {

namespace {

struct SignalRoute {
  flashlink::Mutex mutex;
  QObject* receiver FL_GUARDED_BY(mutex) = nullptr;
  std::function<void()> onFirst FL_GUARDED_BY(mutex);
  bool taken FL_GUARDED_BY(mutex) = false;  // a first signal went to the receiver
};

SignalRoute& TheRoute() {
  static SignalRoute route;
  return route;
}

// The signal's default action: the program ends as it would have without the watch.
[[noreturn]] void EndAsTheSignalDoes(int signal) {
  std::fflush(stderr);
  std::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  std::raise(signal);
  ::_exit(128 + signal);
}

}  // namespace

StopSignals::StopSignals()
    : watch_(std::make_unique<SignalWatch>(
          [](int signal, int count) { StopSignals::Deliver(signal, count); })) {}

StopSignals::~StopSignals() = default;

void StopSignals::Route(QObject* receiver, std::function<void()> onFirst) {
  auto& route = TheRoute();
  const flashlink::MutexLock lock(route.mutex);
  route.receiver = receiver;
  route.onFirst = std::move(onFirst);
  route.taken = false;
}

void StopSignals::Unroute(const QObject* receiver) {
  auto& route = TheRoute();
  const flashlink::MutexLock lock(route.mutex);
  if (route.receiver == receiver) {
    route.receiver = nullptr;
    route.onFirst = nullptr;
  }
}

void StopSignals::Deliver(int signal, int /*count*/) {
  auto& route = TheRoute();
  {
    const flashlink::MutexLock lock(route.mutex);
    if (route.receiver != nullptr && !route.taken) {
      route.taken = true;
      std::fprintf(stderr, "burnbox: %s\n", kLoopSignalWindowText);
      // Queued: the receiver runs it on its own thread; a receiver that is gone by then
      // takes none (Qt drops what was posted to it).
      QMetaObject::invokeMethod(route.receiver, route.onFirst, Qt::QueuedConnection);
      return;
    }
    if (route.taken) {
      std::fprintf(stderr, "burnbox: %s\n", kSecondSignalWindowText);
    }
  }
  EndAsTheSignalDoes(signal);
}

}  // namespace burnbox
