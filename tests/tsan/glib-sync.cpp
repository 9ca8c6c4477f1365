// Makes GLib's locks visible to ThreadSanitizer.  GLib is not built with
// TSan and its GMutex is a bare futex, so TSan sees neither side of a lock
// and reports every access made under one as a race.  This library is
// preloaded into the test programs of the TSan pass (scripts/ci/tsan.sh):
// it takes the place of GLib's lock, condition and once functions for every
// caller that reaches them through the dynamic linker (our code, GIO,
// GObject), tells TSan "acquire" after a lock is taken and "release" before
// it is given up, and forwards to GLib.  GLib's calls within libglib itself
// are bound directly and stay invisible; tests/tsan.supp covers those.
//
// In a process without TSan (dbus-daemon, started by the tests) the
// annotations are absent and the functions only forward.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include <glib.h>

extern "C" {
void __tsan_acquire(void *addr) __attribute__((weak));
void __tsan_release(void *addr) __attribute__((weak));
}

namespace {

void acquire(const volatile void *addr) {
  if (__tsan_acquire != nullptr)
    __tsan_acquire(const_cast<void *>(addr));
}

void release(const volatile void *addr) {
  if (__tsan_release != nullptr)
    __tsan_release(const_cast<void *>(addr));
}

// GLib's own function `name`, looked up once.
template <typename Fn>
Fn next(Fn *slot, const char *name) {
  Fn fn = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (fn == nullptr) {
    fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
    if (fn == nullptr) {
      fprintf(stderr, "glib-sync: no %s after this library\n", name);
      abort();
    }
    __atomic_store_n(slot, fn, __ATOMIC_RELEASE);
  }
  return fn;
}

#define FORWARD(ret, name, params, args)            \
  using name##_fn = ret(*) params;                  \
  name##_fn name##_real = nullptr;                  \
  ret call_##name params { return next(&name##_real, #name) args; }

FORWARD(void, g_mutex_lock, (GMutex * m), (m))
FORWARD(void, g_mutex_unlock, (GMutex * m), (m))
FORWARD(gboolean, g_mutex_trylock, (GMutex * m), (m))
FORWARD(void, g_rec_mutex_lock, (GRecMutex * m), (m))
FORWARD(void, g_rec_mutex_unlock, (GRecMutex * m), (m))
FORWARD(gboolean, g_rec_mutex_trylock, (GRecMutex * m), (m))
FORWARD(void, g_rw_lock_writer_lock, (GRWLock * l), (l))
FORWARD(void, g_rw_lock_writer_unlock, (GRWLock * l), (l))
FORWARD(void, g_rw_lock_reader_lock, (GRWLock * l), (l))
FORWARD(void, g_rw_lock_reader_unlock, (GRWLock * l), (l))
FORWARD(void, g_cond_wait, (GCond * c, GMutex *m), (c, m))
FORWARD(gboolean, g_cond_wait_until, (GCond * c, GMutex *m, gint64 t), (c, m, t))
FORWARD(gboolean, g_once_init_enter, (volatile void *l), (l))
FORWARD(void, g_once_init_leave, (volatile void *l, gsize v), (l, v))

}  // namespace

extern "C" {

void g_mutex_lock(GMutex *m) {
  call_g_mutex_lock(m);
  acquire(m);
}

void g_mutex_unlock(GMutex *m) {
  release(m);
  call_g_mutex_unlock(m);
}

gboolean g_mutex_trylock(GMutex *m) {
  const gboolean taken = call_g_mutex_trylock(m);
  if (taken)
    acquire(m);
  return taken;
}

void g_rec_mutex_lock(GRecMutex *m) {
  call_g_rec_mutex_lock(m);
  acquire(m);
}

void g_rec_mutex_unlock(GRecMutex *m) {
  release(m);
  call_g_rec_mutex_unlock(m);
}

gboolean g_rec_mutex_trylock(GRecMutex *m) {
  const gboolean taken = call_g_rec_mutex_trylock(m);
  if (taken)
    acquire(m);
  return taken;
}

// Readers release too, so that a writer after them is ordered after their
// reads; this also orders readers among themselves, which hides nothing
// that a read lock could protect.
void g_rw_lock_writer_lock(GRWLock *l) {
  call_g_rw_lock_writer_lock(l);
  acquire(l);
}

void g_rw_lock_writer_unlock(GRWLock *l) {
  release(l);
  call_g_rw_lock_writer_unlock(l);
}

void g_rw_lock_reader_lock(GRWLock *l) {
  call_g_rw_lock_reader_lock(l);
  acquire(l);
}

void g_rw_lock_reader_unlock(GRWLock *l) {
  release(l);
  call_g_rw_lock_reader_unlock(l);
}

// A wait gives the mutex up and takes it again.
void g_cond_wait(GCond *c, GMutex *m) {
  release(m);
  call_g_cond_wait(c, m);
  acquire(m);
}

gboolean g_cond_wait_until(GCond *c, GMutex *m, gint64 end_time) {
  release(m);
  const gboolean signalled = call_g_cond_wait_until(c, m, end_time);
  acquire(m);
  return signalled;
}

// One-time initialisation: the initialiser's writes, published by
// g_once_init_leave, happen before every return of g_once_init_enter that
// finds the work done (and before the inline fast path's acquiring load of
// the same location, which TSan sees in instrumented callers).
// (Parenthesised: glib.h also defines these names as macros.)
gboolean(g_once_init_enter)(volatile void *location) {
  const gboolean initialise = call_g_once_init_enter(location);
  acquire(location);
  return initialise;
}

void(g_once_init_leave)(volatile void *location, gsize result) {
  release(location);
  call_g_once_init_leave(location, result);
}

}  // extern "C"
