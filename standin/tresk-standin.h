/* tresk-standin: stand-ins for the platform functions that liblumo-imaging
 * calls but does not define (SOAP arena, focus functions, token conversion),
 * for tests and tools that play the SOAP server's side.
 *
 * Link libtresk-standin.so into the program that loads the library; never
 * into the library itself.  This header compiles as C99 and as C++ and also
 * brings the ONVIF record binding (onvif-records.h).
 *
 * Arena.  One struct soap stands for one request.  Every block lives until
 * tresk_soap_end() (or tresk_soap_free()), is aligned for any record
 * (alignof(max_align_t)) and is recorded with its kind and size, so that a
 * test can see what a call allocated.  Checking mode is on for a new context
 * unless the environment variable TRESK_SOAP_CHECKING is "0": tresk_malloc
 * then fills every block with TRESK_POISON_BYTE, so that code which relies on
 * zero fill from tresk_malloc reads poison instead of a lucky 0, and released
 * blocks are scrubbed before they are freed.  With a NULL context the three
 * allocators return NULL, log nothing and record nothing.  A context may be
 * used from several threads; the records are guarded by a lock.
 *
 * Focus service.  The three answers are set with tresk_focus_set() and
 * shared by every source; each function counts its calls and remembers the
 * source it was last given.  The state is process-wide and thread-safe.
 *
 * string_to_gint.  Strict signed 32-bit decimal: an optional '+' or '-'
 * followed by one or more digits 0-9 and nothing else (no space, no empty
 * string, no other base), within [G_MININT32, G_MAXINT32].  On failure it
 * returns 0 and sets *error to 1; on success *error is left untouched (the
 * caller sets it to 0 beforehand).  A NULL str is a failure; a NULL error
 * pointer is allowed and simply not written.
 */
#ifndef TRESK_STANDIN_H
#define TRESK_STANDIN_H

#include <stddef.h>
#include <glib.h>

#include "platform.h"
#include "onvif-records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Byte that checking mode writes into every tresk_malloc block. */
#define TRESK_POISON_BYTE 0xA5
/* Byte that checking mode writes into blocks as they are released. */
#define TRESK_SCRUB_BYTE 0x5A

typedef struct soap TreskSoap;

/* A new, empty request arena.  Never NULL. */
struct soap *tresk_soap_new(void);
/* Releases every block of the arena at once; the context stays usable for
 * the next request and keeps its checking mode.  NULL is ignored. */
void tresk_soap_end(struct soap *s);
/* tresk_soap_end() and then the context itself.  NULL is ignored. */
void tresk_soap_free(struct soap *s);

/* Checking mode of one context (see above); returns the previous mode. */
gboolean tresk_soap_set_checking(struct soap *s, gboolean on);
gboolean tresk_soap_get_checking(struct soap *s);

typedef enum {
  TRESK_ALLOC_MALLOC = 0,
  TRESK_ALLOC_MALLOC0 = 1,
  TRESK_ALLOC_STRDUP = 2
} TreskAllocKind;

typedef struct {
  TreskAllocKind kind;
  size_t size;       /* as requested; for strdup strlen + 1 */
  const void *block; /* start of the block */
} TreskAllocation;

/* Number of blocks allocated since the context was made or last ended. */
guint tresk_soap_allocation_count(struct soap *s);
/* The blocks in order of allocation: a copy that the caller frees with
 * g_free; *n_out receives the count.  NULL (and 0) when there are none. */
TreskAllocation *tresk_soap_allocations(struct soap *s, guint *n_out);
/* The record of the block that starts at p, copied to *out; FALSE when no
 * block of this arena starts there. */
gboolean tresk_soap_find(struct soap *s, const void *p, TreskAllocation *out);
/* TRUE when [p, p + size) lies inside one block of this arena. */
gboolean tresk_soap_owns(struct soap *s, const void *p, size_t size);

/* Focus service answers: lumo_focus_auto yields focus_auto,
 * lumo_motorized_focus_auto yields motorized, lumo_focus_get_auto stores
 * mode and yields TRUE when has_mode, else yields FALSE and stores nothing.
 * Does not reset the counters.  Initially all FALSE / 0. */
void tresk_focus_set(gboolean focus_auto, gboolean motorized, gboolean has_mode,
                     gint32 mode);
/* Answers back to all FALSE / 0, counters and last sources to 0. */
void tresk_focus_reset(void);

typedef enum {
  TRESK_FOCUS_AUTO = 0,      /* lumo_focus_auto */
  TRESK_FOCUS_MOTORIZED = 1, /* lumo_motorized_focus_auto */
  TRESK_FOCUS_GET_AUTO = 2   /* lumo_focus_get_auto */
} TreskFocusFunction;

/* Calls of one focus function since the start or the last reset. */
guint tresk_focus_calls(TreskFocusFunction fn);
/* The source argument of its last call (0 when never called). */
gint32 tresk_focus_last_source(TreskFocusFunction fn);

#if defined(__GNUC__) || defined(__clang__)
G_DEFINE_AUTOPTR_CLEANUP_FUNC(TreskSoap, tresk_soap_free)
#endif

#ifdef __cplusplus
}
#endif

#endif /* TRESK_STANDIN_H */
