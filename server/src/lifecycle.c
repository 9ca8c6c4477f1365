/* The server's life under a service manager.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include "lifecycle.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "auth.h"
#include "journal.h"

void srv_lifecycle_block_signals(void) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, NULL);
}

gboolean srv_notify(const char *state) {
  const char *path = g_getenv("NOTIFY_SOCKET");
  if (path == NULL || (path[0] != '/' && path[0] != '@')) return FALSE;
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  gsize len = strlen(path);
  if (len >= sizeof addr.sun_path) return FALSE;
  memcpy(addr.sun_path, path, len);
  if (path[0] == '@') addr.sun_path[0] = '\0'; /* an abstract socket */
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return FALSE;
  ssize_t sent = sendto(fd, state, strlen(state), MSG_NOSIGNAL, (const struct sockaddr *)&addr,
                        (socklen_t)(offsetof(struct sockaddr_un, sun_path) + len));
  close(fd);
  return sent == (ssize_t)strlen(state);
}

static pthread_t reload_thread;
static gboolean reload_running;
static gint reload_stopping;
static char *reload_path;

static void *reload_loop(void *data) {
  (void)data;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (g_atomic_int_get(&reload_stopping)) break;
    if (reload_path == NULL) {
      srv_log("SIGHUP: no users file to read again (no authentication)");
      continue;
    }
    srv_notify("RELOADING=1");
    g_autoptr(GError) error = NULL;
    if (srv_users_load(reload_path, &error))
      srv_log("SIGHUP: read the users file %s again: %u users", reload_path, srv_users_count());
    else
      srv_log("warning: SIGHUP: the users file %s was not read again, the users read before stay: %s",
              reload_path, error->message);
    srv_notify("READY=1");
  }
  return NULL;
}

void srv_reload_start(const char *users_path) {
  if (reload_running) return;
  reload_path = g_strdup(users_path);
  g_atomic_int_set(&reload_stopping, FALSE);
  reload_running = pthread_create(&reload_thread, NULL, reload_loop, NULL) == 0;
}

void srv_reload_stop(void) {
  if (reload_running) {
    g_atomic_int_set(&reload_stopping, TRUE);
    pthread_kill(reload_thread, SIGHUP);
    pthread_join(reload_thread, NULL);
    reload_running = FALSE;
  }
  g_clear_pointer(&reload_path, g_free);
}

int srv_listen_failed(const char *host, int port, int err) {
  const char *fmt = strchr(host, ':') ? "[%s]:%d" : "%s:%d";
  g_autofree char *where = g_strdup_printf(fmt, host, port);
  if ((err == EACCES || err == EPERM) && port > 0 && port < 1024) {
    srv_log_error("cannot listen on %s: port %d is below 1024, and this process lacks the capability "
                  "CAP_NET_BIND_SERVICE that such a port needs; give it that capability (for the service, the "
                  "drop-in in /usr/share/doc/lumo-onvif-server/README.Debian) or choose a port above 1023",
                  where, port);
    return SRV_EXIT_CONFIG;
  }
  if (err == EADDRNOTAVAIL) {
    srv_log_error("cannot listen on %s: no network interface of this machine has the address %s", where, host);
    return SRV_EXIT_CONFIG;
  }
  if (err == EACCES || err == EPERM) {
    srv_log_error("cannot listen on %s: not permitted (%s)", where, g_strerror(err));
    return SRV_EXIT_CONFIG;
  }
  srv_log_error("cannot listen on %s: %s", where, err ? g_strerror(err) : "unknown error");
  /* In use, or out of resources: it may pass. */
  return SRV_EXIT_FAILURE;
}
