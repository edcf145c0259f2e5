#include "app/run/signal_watch.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <utility>

#include "base/annotated_mutex.h"

namespace burnbox {

#ifdef _WIN32

namespace {

// The watch that hears the console's events, and how many came; none once it is gone.
struct ConsoleEvents {
  flashlink::Mutex mutex;
  const std::function<void(int, int)>* onSignal FL_GUARDED_BY(mutex) = nullptr;
  int count FL_GUARDED_BY(mutex) = 0;
  bool handlerInstalled FL_GUARDED_BY(mutex) = false;
};

ConsoleEvents& Events() {
  static ConsoleEvents events;
  return events;
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  int signal = 0;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      signal = SIGINT;
      break;
    case CTRL_CLOSE_EVENT:
      signal = SIGTERM;
      break;
    default:
      return FALSE;  // logoff and shutdown: the system's own handling
  }
  ConsoleEvents& events = Events();
  // Held while the call runs: the watch's destructor waits for it, as for its thread.
  const flashlink::MutexLock lock(events.mutex);
  if (events.onSignal != nullptr) {
    (*events.onSignal)(signal, ++events.count);
  }
  return TRUE;
}

}  // namespace

SignalWatch::SignalWatch(std::function<void(int, int)> onSignal) : onSignal_(std::move(onSignal)) {
  ConsoleEvents& events = Events();
  const flashlink::MutexLock lock(events.mutex);
  if (!events.handlerInstalled) {
    // A program started in a process group of its own ignores Ctrl+C from its start (only
    // Ctrl+Break reaches it): both count alike here.
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    if (!::SetConsoleCtrlHandler(&OnConsoleEvent, TRUE)) {
      return;
    }
    events.handlerInstalled = true;
  }
  events.onSignal = &onSignal_;
  events.count = 0;
  active_ = true;
}

SignalWatch::~SignalWatch() {
  ConsoleEvents& events = Events();
  const flashlink::MutexLock lock(events.mutex);
  if (events.onSignal == &onSignal_) {
    events.onSignal = nullptr;
  }
}

#else

SignalWatch::SignalWatch(std::function<void(int, int)> onSignal) : onSignal_(std::move(onSignal)) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // A closed terminal or SSH session: the shell passes its hang-up on to the job, which
  // stops as after Ctrl+C (a line of output to the gone terminal then fails, and is
  // dropped).
  sigaddset(&signals, SIGHUP);
  if (::pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) {
    return;
  }
  signalFd_ = ::signalfd(-1, &signals, SFD_CLOEXEC);
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (signalFd_ < 0 || stopFd_ < 0) {
    if (signalFd_ >= 0) {
      ::close(signalFd_);
      signalFd_ = -1;
    }
    if (stopFd_ >= 0) {
      ::close(stopFd_);
      stopFd_ = -1;
    }
    ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    return;
  }
  active_ = true;
  thread_ = std::thread([this] { Watch(); });
}

SignalWatch::~SignalWatch() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stopFd_, &one, sizeof one);
    thread_.join();
  }
  if (signalFd_ >= 0) {
    ::close(signalFd_);
  }
  if (stopFd_ >= 0) {
    ::close(stopFd_);
  }
}

void SignalWatch::Watch() {
  int count = 0;
  for (;;) {
    pollfd fds[2] = {{signalFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    if (fds[1].revents != 0) {
      return;
    }
    signalfd_siginfo info{};
    if (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      onSignal_(static_cast<int>(info.ssi_signo), ++count);
    }
  }
}

#endif

}  // namespace burnbox
