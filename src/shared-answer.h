// A process-wide answer that costs a bus call to obtain and that many
// threads may need at the same moment (a daemon's presence, the number of
// video sources, a capability).  One caller asks; the callers that arrive
// while it asks wait for it and take its answer, whatever it is, instead of
// each asking again in turn.  A final answer is kept for good and read
// without a lock afterwards; any other answer is reused only while it is
// younger than the limit the caller gives, so that a later request may ask
// again.
#ifndef LUMO_SHARED_ANSWER_H
#define LUMO_SHARED_ANSWER_H

#include <glib.h>

#include <atomic>

namespace lumo {

// T is a plain value (gboolean, guint32).  Instances live in static storage:
// a zeroed GMutex and GCond need no initialisation.
template <typename T>
class SharedAnswer {
 public:
  // The answer: the final one when there is one; else the last one when it
  // is younger than reuse_us microseconds (monotonic clock); else the answer
  // of the question in progress, or of a new one.  ask(bool *final) asks the
  // question, returns the answer and sets *final to keep it for good.
  template <typename Ask>
  T get(gint64 reuse_us, Ask ask) {
    if (final_.load(std::memory_order_acquire))
      return value_;
    {
      [[maybe_unused]] g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&lock_);
      if (final_.load(std::memory_order_relaxed))
        return value_;
      if (asking_) {
        // Wait for the question in progress, not for one of its own.
        const guint generation = generation_;
        while (generation_ == generation)
          g_cond_wait(&answered_, &lock_);
        return value_;
      }
      if (have_ && g_get_monotonic_time() - when_ < reuse_us)
        return value_;
      asking_ = true;
    }
    // Asked without the lock, so that a question that hangs holds up only
    // the callers that need its answer.
    bool final = false;
    const T answer = ask(&final);
    [[maybe_unused]] g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&lock_);
    value_ = answer;
    have_ = true;
    when_ = g_get_monotonic_time();
    asking_ = false;
    generation_++;
    if (final)
      final_.store(true, std::memory_order_release);  // readers then see value_
    g_cond_broadcast(&answered_);
    return answer;
  }

 private:
  GMutex lock_{};
  GCond answered_{};
  std::atomic<bool> final_{false};
  T value_{};
  bool have_ = false;
  gint64 when_ = 0;
  bool asking_ = false;
  guint generation_ = 0;
};

}  // namespace lumo

#endif  // LUMO_SHARED_ANSWER_H
