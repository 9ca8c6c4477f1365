/* Functions the library calls but does not define.  On a camera the SOAP
 * server process and its libraries provide them when the library is loaded;
 * our tests and tools link the stand-ins in standin/. */
#ifndef LUMO_PLATFORM_H
#define LUMO_PLATFORM_H

#include <stddef.h>
#include <glib.h>

#ifdef __cplusplus
extern "C" {
#endif

struct soap;

/* SOAP arena of the current request.  Blocks live until the request ends
 * and are aligned for any record; tresk_malloc leaves the contents undefined,
 * tresk_malloc0 clears them. */
void *tresk_malloc(struct soap *s, size_t size);
void *tresk_malloc0(struct soap *s, size_t size);
char *tresk_strdup(struct soap *s, const char *str);

/* Focus service.  source is the 1-based video source number. */
gboolean lumo_focus_auto(gint32 source);
gboolean lumo_motorized_focus_auto(gint32 source);
/* Stores the current autofocus mode (1: autofocus on) and returns nonzero,
 * or returns 0 and leaves *mode alone. */
gboolean lumo_focus_get_auto(gint32 source, gint32 *mode);

/* Web-service utility: token to integer.  *error starts at 0 and is left
 * nonzero when the conversion failed. */
gint32 string_to_gint(const char *str, gint32 *error);

#ifdef __cplusplus
}
#endif

#endif /* LUMO_PLATFORM_H */
