// A mutex and its scoped lock that Clang's thread-safety analysis understands: members
// marked FL_GUARDED_BY(mutex) may be touched only while a MutexLock on that mutex is held,
// and the compiler (clang with -Wthread-safety) says so where they are not. Other compilers
// see plain std::mutex code.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define FL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define FL_THREAD_ANNOTATION(x)
#endif

#define FL_CAPABILITY(name) FL_THREAD_ANNOTATION(capability(name))
#define FL_SCOPED_CAPABILITY FL_THREAD_ANNOTATION(scoped_lockable)
#define FL_GUARDED_BY(mutex) FL_THREAD_ANNOTATION(guarded_by(mutex))
#define FL_PT_GUARDED_BY(mutex) FL_THREAD_ANNOTATION(pt_guarded_by(mutex))
#define FL_ACQUIRE(...) FL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define FL_RELEASE(...) FL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define FL_REQUIRES(...) FL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define FL_EXCLUDES(...) FL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define FL_RETURN_CAPABILITY(mutex) FL_THREAD_ANNOTATION(lock_returned(mutex))
#define FL_NO_THREAD_SAFETY_ANALYSIS FL_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace flashlink {

class FL_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() FL_ACQUIRE() { mutex_.lock(); }
  void Unlock() FL_RELEASE() { mutex_.unlock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds the mutex from construction to destruction. The waits release it while they
// sleep and hold it again when they return; callers test their condition in a loop
// around them, where the analysis sees the lock held.
class FL_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) FL_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() FL_RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Lets go of the mutex for a while (a callback that may take other locks), then takes
  // it back.
  void Unlock() FL_RELEASE() { lock_.unlock(); }
  void Lock() FL_ACQUIRE() { lock_.lock(); }

  void Wait(std::condition_variable& signal) { signal.wait(lock_); }
  template <typename Clock, typename Duration>
  std::cv_status WaitUntil(std::condition_variable& signal,
                           const std::chrono::time_point<Clock, Duration>& deadline) {
    return signal.wait_until(lock_, deadline);
  }
  template <typename Rep, typename Period>
  std::cv_status WaitFor(std::condition_variable& signal,
                         const std::chrono::duration<Rep, Period>& timeout) {
    return signal.wait_for(lock_, timeout);
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace flashlink
