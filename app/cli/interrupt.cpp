#include "app/cli/interrupt.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

namespace burnbox::cli {

void StopRequest::Request() {
  {
    const flashlink::MutexLock lock(mutex_);
    requested_ = true;
  }
  changed_.notify_all();
}

bool StopRequest::Requested() const {
  const flashlink::MutexLock lock(mutex_);
  return requested_;
}

void StopRequest::Pause(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  flashlink::MutexLock lock(mutex_);
  while (!requested_) {
    if (lock.WaitUntil(changed_, deadline) == std::cv_status::timeout) {
      return;
    }
  }
}

SignalWatch::SignalWatch(std::function<void(int, int)> onSignal) : onSignal_(std::move(onSignal)) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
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

}  // namespace burnbox::cli
