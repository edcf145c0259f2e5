// The open handles of a HID backend: the object behind each handle, the next handle number
// and why the latest open gave none. Every backend keeps these the same way; only what a
// handle's object is and how it is finished when closed are its own.
//
// HandleTable has no lock of its own: its owner guards it with the mutex that guards the
// rest of what the owner's calls must see at once (the simulator's one mutex also guards
// the handles' contents), and declares it FL_GUARDED_BY that mutex so that the analysis
// checks every use. LockedHandleTable is the same table with a lock of its own, held for
// one call at a time, for a backend whose handle bookkeeping needs nothing else under
// that lock.
#pragma once

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "base/annotated_mutex.h"
#include "link/hid_platform.h"

namespace flashlink {

template <typename T>
class HandleTable {
 public:
  using Entries = std::map<HidHandle, std::shared_ptr<T>>;

  // Gives `object` a new handle and clears the open failure. Handles count up from 1 and
  // are never reused, so that a handle kept after its Close never reaches a later open's
  // object.
  HidHandle Add(std::shared_ptr<T> object) {
    const HidHandle handle = next_++;
    entries_.emplace(handle, std::move(object));
    lastOpenFailure_ = {};
    return handle;
  }

  // Records why an open gave no handle; returns kNoHandle, for the open to return.
  HidHandle Fail(OpenFailure failure) {
    lastOpenFailure_ = std::move(failure);
    return kNoHandle;
  }

  // Why the latest open gave no handle; reason kNone when it gave one (or before any).
  const OpenFailure& LastOpenFailure() const { return lastOpenFailure_; }

  // Null for a handle that is not open.
  std::shared_ptr<T> Find(HidHandle handle) const {
    const auto found = entries_.find(handle);
    return found == entries_.end() ? nullptr : found->second;
  }

  // Takes the handle out and hands its object over, for the caller to finish closing it
  // (outside its lock where that can block); null for a handle that is not open.
  std::shared_ptr<T> Remove(HidHandle handle) {
    const auto found = entries_.find(handle);
    if (found == entries_.end()) {
      return nullptr;
    }
    std::shared_ptr<T> object = std::move(found->second);
    entries_.erase(found);
    return object;
  }

  // The open handles, in the order they were opened.
  std::vector<HidHandle> Handles() const {
    std::vector<HidHandle> handles;
    handles.reserve(entries_.size());
    for (const auto& entry : entries_) {
      handles.push_back(entry.first);
    }
    return handles;
  }

  std::size_t size() const { return entries_.size(); }

  // (handle, object) pairs in the order they were opened.
  typename Entries::const_iterator begin() const { return entries_.begin(); }
  typename Entries::const_iterator end() const { return entries_.end(); }

 private:
  Entries entries_;
  HidHandle next_ = 1;
  OpenFailure lastOpenFailure_;
};

// A HandleTable behind a lock of its own. The lock is held for one call only, never across
// anything that can block; an object lives on through its shared_ptr while a call that
// found it still uses it.
template <typename T>
class LockedHandleTable {
 public:
  HidHandle Add(std::shared_ptr<T> object) FL_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return table_.Add(std::move(object));
  }
  HidHandle Fail(OpenFailure failure) FL_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return table_.Fail(std::move(failure));
  }
  OpenFailure LastOpenFailure() const FL_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return table_.LastOpenFailure();
  }
  std::shared_ptr<T> Find(HidHandle handle) const FL_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return table_.Find(handle);
  }
  std::shared_ptr<T> Remove(HidHandle handle) FL_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return table_.Remove(handle);
  }
  std::vector<HidHandle> Handles() const FL_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return table_.Handles();
  }
  std::size_t size() const FL_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return table_.size();
  }

 private:
  mutable Mutex mutex_;
  HandleTable<T> table_ FL_GUARDED_BY(mutex_);
};

}  // namespace flashlink
