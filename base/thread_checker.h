#pragma once

// Thread contracts. A class that may only be used on one thread says so in its comment
// and holds a ThreadChecker; each public method starts with
// VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker_). Code that must run on the main
// thread (everything that touches windows, web views or the engine) uses
// VALDENNE_DCHECK_ON_MAIN_THREAD().

#include <thread>

#include "base/check.h"

namespace valdenne::base {

// Records the calling thread as the process's main thread. Called once, first thing in
// the entry routine.
void MarkMainThread();
bool IsMainThread();

// Bound to the thread that constructs it, or, after DetachFromThread(), to the next
// thread that checks it (for objects built on one thread and handed to another).
class ThreadChecker {
 public:
  ThreadChecker() : owner_(std::this_thread::get_id()) {}
  bool CalledOnValidThread() const {
    if (owner_ == std::thread::id()) owner_ = std::this_thread::get_id();
    return owner_ == std::this_thread::get_id();
  }
  void DetachFromThread() { owner_ = std::thread::id(); }

 private:
  mutable std::thread::id owner_;
};

}  // namespace valdenne::base

#define VALDENNE_DCHECK_CALLED_ON_VALID_THREAD(checker) \
  VALDENNE_DCHECK((checker).CalledOnValidThread())
#define VALDENNE_DCHECK_ON_MAIN_THREAD() VALDENNE_DCHECK(::valdenne::base::IsMainThread())
