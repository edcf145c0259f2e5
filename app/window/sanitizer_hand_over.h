// Qt hands an event posted by the worker to the window's thread through locks inside its
// own library, where the thread sanitizer cannot look. These two calls show it that
// hand-over; in other builds they are nothing.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define BURNBOX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BURNBOX_THREAD_SANITIZER 1
#endif
#endif

#ifdef BURNBOX_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace burnbox {

// On the posting thread, after the event is made and before it is posted.
inline void ReleaseToReceiver([[maybe_unused]] void* token) {
#ifdef BURNBOX_THREAD_SANITIZER
  __tsan_release(token);
#endif
}

// On the receiving thread, before the event is looked at.
inline void AcquireFromPoster([[maybe_unused]] void* token) {
#ifdef BURNBOX_THREAD_SANITIZER
  __tsan_acquire(token);
#endif
}

}  // namespace burnbox
