/* Users and WS-Security UsernameToken checks.
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */
#include "auth.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "server.h"
#include "wsseapi.h"

/* Bounds on the users file, so that a wrong path (a log, a device) is
 * refused instead of read without end. */
#define MAX_USERS_FILE (64 * 1024)
#define MAX_NAME 64
#define MAX_PASSWORD 128

/* user name -> password; written once before the workers start. */
static GHashTable *users;

static void clear_password(gpointer p) {
  char *password = p;
  explicit_bzero(password, strlen(password));
  g_free(password);
}

void srv_users_clear(void) { g_clear_pointer(&users, g_hash_table_unref); }

gboolean srv_users_load(const char *path, GError **error) {
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(errno), "cannot open the users file %s: %s", path,
                g_strerror(errno));
    return FALSE;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, "the users file %s is not a regular file", path);
    return FALSE;
  }
  if ((st.st_mode & 07777) != 0600) {
    close(fd);
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_PERM,
                "the users file %s has mode %04o; it holds passwords, so it must have mode 0600 (chmod 600 %s)",
                path, (unsigned)(st.st_mode & 07777), path);
    return FALSE;
  }
  if (st.st_size > MAX_USERS_FILE) {
    close(fd);
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "the users file %s is larger than %d bytes", path,
                MAX_USERS_FILE);
    return FALSE;
  }
  g_autofree char *text = g_malloc0((gsize)st.st_size + 1);
  ssize_t got = read(fd, text, (size_t)st.st_size);
  close(fd);
  if (got != st.st_size) {
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_IO, "cannot read the users file %s", path);
    return FALSE;
  }

  g_autoptr(GHashTable) table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, clear_password);
  g_auto(GStrv) lines = g_strsplit(text, "\n", -1);
  explicit_bzero(text, (size_t)st.st_size);
  gboolean ok = TRUE;
  for (guint i = 0; lines[i] != NULL && ok; i++) {
    char *line = lines[i];
    gsize len = strlen(line);
    if (len > 0 && line[len - 1] == '\r') line[--len] = '\0';
    if (len == 0 || line[0] == '#') continue;
    char *colon = strchr(line, ':');
    if (colon == NULL || colon == line || colon[1] == '\0' || colon - line > MAX_NAME ||
        strlen(colon + 1) > MAX_PASSWORD) {
      g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_INVAL,
                  "the users file %s: line %u is not user:password (a name of up to %d and a password of 1 to %d "
                  "characters)",
                  path, i + 1, MAX_NAME, MAX_PASSWORD);
      ok = FALSE;
    } else {
      *colon = '\0';
      if (g_hash_table_contains(table, line)) {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, "the users file %s: user %s is given twice", path,
                    line);
        ok = FALSE;
      } else {
        g_hash_table_insert(table, g_strdup(line), g_strdup(colon + 1));
      }
    }
  }
  for (guint i = 0; lines[i] != NULL; i++) explicit_bzero(lines[i], strlen(lines[i]));
  if (!ok) return FALSE;
  if (g_hash_table_size(table) == 0) {
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, "the users file %s holds no user", path);
    return FALSE;
  }
  srv_users_clear();
  users = g_steal_pointer(&table);
  return TRUE;
}

static int not_authorized(struct soap *soap) {
  return srv_fault(soap, TRUE, "ter:NotAuthorized", NULL, "Sender not Authorized");
}

int srv_auth_check(struct soap *soap, char *user, gsize size) {
  _wsse__UsernameToken *token = soap_wsse_UsernameToken(soap, NULL);
  if (token == NULL || token->Username == NULL || token->Password == NULL || users == NULL) return not_authorized(soap);
  /* Digest only: a password in clear text over plain HTTP is refused. */
  if (token->Password->Type == NULL || strcmp(token->Password->Type, wsse_PasswordDigestURI) != 0)
    return not_authorized(soap);
  const char *password = g_hash_table_lookup(users, token->Username);
  if (password == NULL) return not_authorized(soap);
  /* Checks the digest, the Created time (not in the future, not stale) and
   * refuses a nonce seen before. */
  if (soap_wsse_verify_Password(soap, password) != SOAP_OK) return not_authorized(soap);
  /* A wsu:Timestamp, when the client sends one, must not have expired. */
  if (soap_wsse_Timestamp(soap) != NULL && soap_wsse_verify_Timestamp(soap) != SOAP_OK) return not_authorized(soap);
  g_strlcpy(user, token->Username, size);
  return SOAP_OK;
}
