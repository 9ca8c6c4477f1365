/* Precondition checks that report the way GLib's g_return_* macros do in C:
 * "<function>: assertion '<expr>' failed", no log domain.  In C++ GLib's own
 * macros would name the function by its decorated signature, so these pass
 * the bare C name themselves.  LUMO_FAIL_TEXT takes the exact expression text
 * for the few checks whose message is not the source expression. */
#ifndef LUMO_CHECK_H
#define LUMO_CHECK_H

#include <glib.h>

#define LUMO_RETURN_IF_FAIL(expr)                                  \
  do {                                                             \
    if (G_LIKELY(expr)) {                                          \
    } else {                                                       \
      g_return_if_fail_warning(nullptr, __func__, #expr);          \
      return;                                                      \
    }                                                              \
  } while (0)

#define LUMO_RETURN_VAL_IF_FAIL(expr, val)                         \
  do {                                                             \
    if (G_LIKELY(expr)) {                                          \
    } else {                                                       \
      g_return_if_fail_warning(nullptr, __func__, #expr);          \
      return (val);                                                \
    }                                                              \
  } while (0)

/* As above, with the message text given separately, e.g. "props" for a
 * test of props != NULL. */
#define LUMO_RETURN_IF_FAIL_TEXT(expr, text)                       \
  do {                                                             \
    if (G_LIKELY(expr)) {                                          \
    } else {                                                       \
      g_return_if_fail_warning(nullptr, __func__, text);           \
      return;                                                      \
    }                                                              \
  } while (0)

#define LUMO_RETURN_VAL_IF_FAIL_TEXT(expr, text, val)              \
  do {                                                             \
    if (G_LIKELY(expr)) {                                          \
    } else {                                                       \
      g_return_if_fail_warning(nullptr, __func__, text);           \
      return (val);                                                \
    }                                                              \
  } while (0)

#endif /* LUMO_CHECK_H */
