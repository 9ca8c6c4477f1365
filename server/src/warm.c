/* Warm start (warm.h).  The library finds the daemon, the source count and
 * its bus connection at the first call that needs them, and makes its
 * connection anew at the first call after a bus restart: without this, the
 * first request pays for all of it.  Reading source 1's settings once does
 * all of that, through the same calls a GetImagingSettings makes.
 *
 * A bus restart is seen on a connection of the watcher's own, checked every
 * WATCH_US: once it has closed, the watcher reconnects as soon as the bus
 * accepts, then warms up again.  The daemons take their names on a new bus
 * some time after it accepts connections (and may be late at start too), so
 * a warm-up that found no source is tried again every WATCH_US for up to
 * RETRY_US; after that the first request does the work, as without a warm
 * start.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include <gio/gio.h>
#include <openssl/evp.h>

#include "imaging-service.h"
#include "server.h"
#include "warm.h"

#define WATCH_US (G_USEC_PER_SEC / 4)
#define RETRY_US (30 * G_USEC_PER_SEC)

static struct {
  GMutex lock;
  GCond changed;
  gboolean stopping;
  GThread *thread;
  struct soap *soap;
  gboolean pending; /* the start's warm-up found no settings to read */
} warm;

/* Whether source 1's settings were read; logs the outcome unless quiet. */
static gboolean warm_up(struct soap *soap, const char *when, gboolean quiet) {
  gint64 start = g_get_monotonic_time();
  guint sources = srv_source_count();
  gboolean read = FALSE;
  if (sources > 0) {
    IsvcCamera *cam = isvc_camera_new(soap, 1);
    read = isvc_camera_read_settings(cam);
    isvc_camera_free(cam);
  }
  soap_destroy(soap);
  soap_end(soap);
  if (read || !quiet)
    srv_log("warmed up %s: %u video sources, %s, %.1f ms", when, sources,
            read ? "settings of source 1 read" : "no settings read",
            (double)(g_get_monotonic_time() - start) / 1000.0);
  return read;
}

static GDBusConnection *connect_bus(void) {
  g_autofree char *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, NULL, NULL);
  if (address == NULL) return NULL;
  return g_dbus_connection_new_for_address_sync(
      address, G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION, NULL,
      NULL, NULL);
}

/* Waits WATCH_US or until stopped; whether to go on. */
static gboolean pause_unless_stopped(void) {
  G_GNUC_UNUSED g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&warm.lock);
  gint64 until = g_get_monotonic_time() + WATCH_US;
  while (!warm.stopping && g_cond_wait_until(&warm.changed, &warm.lock, until)) continue;
  return !warm.stopping;
}

static gpointer watch(gpointer data) {
  (void)data;
  /* GIO delivers the connection's signals in this context, which only this
   * thread iterates. */
  GMainContext *context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GDBusConnection *bus = connect_bus();
  gboolean lost = bus == NULL; /* no bus at start: warm up once it comes */
  /* A warm-up to try again until then (0: none), and what to call it. */
  gint64 retry_until = warm.pending && !lost ? g_get_monotonic_time() + RETRY_US : 0;
  const char *when = "at start, late";
  while (pause_unless_stopped()) {
    while (g_main_context_iteration(context, FALSE)) continue;
    if (bus != NULL && !g_dbus_connection_is_closed(bus)) {
      if (retry_until == 0) continue;
      gboolean last = g_get_monotonic_time() >= retry_until;
      if (warm_up(warm.soap, when, !last) || last) retry_until = 0;
      continue;
    }
    if (bus != NULL) {
      srv_log("the bus connection closed: warming up again once the bus is back");
      g_clear_object(&bus);
      lost = TRUE;
    }
    bus = connect_bus();
    if (bus != NULL && lost) {
      when = "after the bus came back";
      retry_until = warm_up(warm.soap, when, FALSE) ? 0 : g_get_monotonic_time() + RETRY_US;
      lost = FALSE;
    }
  }
  g_clear_object(&bus);
  while (g_main_context_iteration(context, FALSE)) continue;
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return NULL;
}

void srv_warm_start(struct soap *soap) {
  /* OpenSSL loads its configuration and providers at the first digest: a
   * few milliseconds that the first authenticated request would pay. */
  unsigned char md[EVP_MAX_MD_SIZE];
  EVP_Digest("", 0, md, NULL, EVP_sha1(), NULL);
  warm.soap = soap;
  warm.pending = !warm_up(soap, "at start", FALSE);
  warm.stopping = FALSE;
  warm.thread = g_thread_new("warm", watch, NULL);
}

void srv_warm_stop(void) {
  if (warm.thread == NULL) return;
  g_mutex_lock(&warm.lock);
  warm.stopping = TRUE;
  g_cond_signal(&warm.changed);
  g_mutex_unlock(&warm.lock);
  g_thread_join(warm.thread);
  warm.thread = NULL;
}
