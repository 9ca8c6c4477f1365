// Stand-ins for the SOAP runtime's arena, the focus functions and the
// web-service token conversion.  See tresk-standin.h for what each promises.
#include "tresk-standin.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

struct soap {
  GMutex lock;
  gboolean checking;
  GArray *blocks;  // TreskAllocation, in order of allocation
};

namespace {

constexpr size_t kAlign = alignof(std::max_align_t);

gboolean default_checking() {
  const char *env = g_getenv("TRESK_SOAP_CHECKING");
  return !(env != NULL && strcmp(env, "0") == 0);
}

// A block of `size` bytes (at least one, so that every call yields a
// distinct block) aligned for any record.  Out of memory aborts, as
// g_malloc does: the library has no path for a failed allocation.
void *alloc_block(struct soap *s, size_t size, TreskAllocKind kind) {
  void *p = NULL;
  if (posix_memalign(&p, kAlign, size == 0 ? 1 : size) != 0 || p == NULL)
    g_error("tresk-standin: out of memory allocating %zu bytes", size);
  TreskAllocation rec;
  rec.kind = kind;
  rec.size = size;
  rec.block = p;
  [[maybe_unused]] g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&s->lock);
  g_array_append_val(s->blocks, rec);
  return p;
}

void release_blocks(struct soap *s) {
  [[maybe_unused]] g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&s->lock);
  for (guint i = 0; i < s->blocks->len; i++) {
    TreskAllocation *rec = &g_array_index(s->blocks, TreskAllocation, i);
    void *p = const_cast<void *>(rec->block);
    if (s->checking)
      memset(p, TRESK_SCRUB_BYTE, rec->size);
    free(p);
  }
  g_array_set_size(s->blocks, 0);
}

// Focus service state, shared by every source.
struct FocusState {
  gboolean answers[2];  // lumo_focus_auto, lumo_motorized_focus_auto
  gboolean has_mode;
  gint32 mode;
  guint calls[3];
  gint32 last_source[3];
};

GMutex focus_lock;
FocusState focus_state;

void focus_record(TreskFocusFunction fn, gint32 source) {
  focus_state.calls[fn]++;
  focus_state.last_source[fn] = source;
}

bool valid_fn(TreskFocusFunction fn) {
  return fn == TRESK_FOCUS_AUTO || fn == TRESK_FOCUS_MOTORIZED || fn == TRESK_FOCUS_GET_AUTO;
}

}  // namespace

extern "C" {

struct soap *tresk_soap_new(void) {
  struct soap *s = g_new0(struct soap, 1);
  g_mutex_init(&s->lock);
  s->checking = default_checking();
  s->blocks = g_array_new(FALSE, FALSE, sizeof(TreskAllocation));
  return s;
}

void tresk_soap_end(struct soap *s) {
  if (s == NULL)
    return;
  release_blocks(s);
}

void tresk_soap_free(struct soap *s) {
  if (s == NULL)
    return;
  release_blocks(s);
  g_array_unref(s->blocks);
  g_mutex_clear(&s->lock);
  g_free(s);
}

gboolean tresk_soap_set_checking(struct soap *s, gboolean on) {
  if (s == NULL)
    return FALSE;
  [[maybe_unused]] g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&s->lock);
  gboolean old = s->checking;
  s->checking = on ? TRUE : FALSE;
  return old;
}

gboolean tresk_soap_get_checking(struct soap *s) {
  if (s == NULL)
    return FALSE;
  [[maybe_unused]] g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&s->lock);
  gboolean on = s->checking;
  return on;
}

void *tresk_malloc(struct soap *s, size_t size) {
  if (s == NULL)
    return NULL;
  void *p = alloc_block(s, size, TRESK_ALLOC_MALLOC);
  if (tresk_soap_get_checking(s))
    memset(p, TRESK_POISON_BYTE, size);
  return p;
}

void *tresk_malloc0(struct soap *s, size_t size) {
  if (s == NULL)
    return NULL;
  void *p = alloc_block(s, size, TRESK_ALLOC_MALLOC0);
  memset(p, 0, size);
  return p;
}

char *tresk_strdup(struct soap *s, const char *str) {
  if (s == NULL || str == NULL)
    return NULL;
  size_t size = strlen(str) + 1;
  char *p = static_cast<char *>(alloc_block(s, size, TRESK_ALLOC_STRDUP));
  memcpy(p, str, size);
  return p;
}

guint tresk_soap_allocation_count(struct soap *s) {
  if (s == NULL)
    return 0;
  [[maybe_unused]] g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&s->lock);
  guint n = s->blocks->len;
  return n;
}

TreskAllocation *tresk_soap_allocations(struct soap *s, guint *n_out) {
  TreskAllocation *copy = NULL;
  guint n = 0;
  if (s != NULL) {
    [[maybe_unused]] g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&s->lock);
    n = s->blocks->len;
    if (n > 0) {
      copy = static_cast<TreskAllocation *>(
          g_malloc(n * sizeof(TreskAllocation)));
      memcpy(copy, s->blocks->data, n * sizeof(TreskAllocation));
    }
  }
  if (n_out != NULL)
    *n_out = n;
  return copy;
}

gboolean tresk_soap_find(struct soap *s, const void *p, TreskAllocation *out) {
  if (s == NULL || p == NULL)
    return FALSE;
  gboolean found = FALSE;
  [[maybe_unused]] g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&s->lock);
  for (guint i = 0; i < s->blocks->len && !found; i++) {
    const TreskAllocation *rec = &g_array_index(s->blocks, TreskAllocation, i);
    if (rec->block == p) {
      if (out != NULL)
        *out = *rec;
      found = TRUE;
    }
  }
  return found;
}

gboolean tresk_soap_owns(struct soap *s, const void *p, size_t size) {
  if (s == NULL || p == NULL)
    return FALSE;
  uintptr_t lo = reinterpret_cast<uintptr_t>(p);
  gboolean owned = FALSE;
  [[maybe_unused]] g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&s->lock);
  for (guint i = 0; i < s->blocks->len && !owned; i++) {
    const TreskAllocation *rec = &g_array_index(s->blocks, TreskAllocation, i);
    uintptr_t start = reinterpret_cast<uintptr_t>(rec->block);
    // Written so that nothing overflows: lo inside, and size fits the rest.
    if (lo >= start && lo - start <= rec->size && size <= rec->size - (lo - start))
      owned = TRUE;
  }
  return owned;
}

void tresk_focus_set(gboolean focus_auto, gboolean motorized, gboolean has_mode,
                     gint32 mode) {
  [[maybe_unused]] g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&focus_lock);
  focus_state.answers[0] = focus_auto;
  focus_state.answers[1] = motorized;
  focus_state.has_mode = has_mode;
  focus_state.mode = mode;
}

void tresk_focus_reset(void) {
  [[maybe_unused]] g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&focus_lock);
  focus_state = FocusState();
}

guint tresk_focus_calls(TreskFocusFunction fn) {
  if (!valid_fn(fn))
    return 0;
  [[maybe_unused]] g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&focus_lock);
  guint n = focus_state.calls[fn];
  return n;
}

gint32 tresk_focus_last_source(TreskFocusFunction fn) {
  if (!valid_fn(fn))
    return 0;
  [[maybe_unused]] g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&focus_lock);
  gint32 src = focus_state.last_source[fn];
  return src;
}

gboolean lumo_focus_auto(gint32 source) {
  [[maybe_unused]] g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&focus_lock);
  focus_record(TRESK_FOCUS_AUTO, source);
  gboolean answer = focus_state.answers[0];
  return answer;
}

gboolean lumo_motorized_focus_auto(gint32 source) {
  [[maybe_unused]] g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&focus_lock);
  focus_record(TRESK_FOCUS_MOTORIZED, source);
  gboolean answer = focus_state.answers[1];
  return answer;
}

gboolean lumo_focus_get_auto(gint32 source, gint32 *mode) {
  [[maybe_unused]] g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&focus_lock);
  focus_record(TRESK_FOCUS_GET_AUTO, source);
  gboolean answer = focus_state.has_mode && mode != NULL;
  if (answer)
    *mode = focus_state.mode;
  return answer;
}

gint32 string_to_gint(const char *str, gint32 *error) {
  gboolean ok = str != NULL;
  gint64 value = 0;
  if (ok) {
    const char *p = str;
    gboolean negative = FALSE;
    if (*p == '+' || *p == '-')
      negative = *p++ == '-';
    ok = *p != '\0';
    // Accumulate as a negative number so that G_MININT32 fits; stop as
    // soon as the magnitude leaves the 32-bit range.
    for (; ok && *p != '\0'; p++) {
      if (*p < '0' || *p > '9') {
        ok = FALSE;
        break;
      }
      value = value * 10 - (*p - '0');
      if (value < static_cast<gint64>(G_MININT32))
        ok = FALSE;
    }
    if (ok && !negative) {
      value = -value;
      ok = value <= G_MAXINT32;
    }
  }
  if (!ok) {
    if (error != NULL)
      *error = 1;
    return 0;
  }
  return static_cast<gint32>(value);
}

}  // extern "C"
