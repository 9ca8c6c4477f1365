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

#include "episode.h"
#include "replay.h"
#include "server.h"
#include "usertoken.h"
#include "wsseapi.h"

/* Bounds on the users file, so that a wrong path (a log, a device) is
 * refused instead of read without end. */
#define MAX_USERS_FILE (64 * 1024)
#define MAX_NAME 64
#define MAX_PASSWORD 128

/* A user of the file: the password, and the user's number (its line's
 * order among the users) in the replay set. */
typedef struct {
  char *password;
  guint number;
} User;

/* user name -> User.  A reload swaps in a whole new table under the lock; a
 * request holds a reference to the table it looked up in. */
static GHashTable *users;
static GMutex users_lock;

static GHashTable *users_ref(void) {
  G_GNUC_UNUSED g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&users_lock);
  return users != NULL ? g_hash_table_ref(users) : NULL;
}

static void users_swap(GHashTable *table) {
  GHashTable *old;
  {
    G_GNUC_UNUSED g_autoptr(GMutexLocker) locker = g_mutex_locker_new(&users_lock);
    old = users;
    users = table;
  }
  if (old != NULL) g_hash_table_unref(old);
}

guint srv_users_count(void) {
  g_autoptr(GHashTable) table = users_ref();
  return table != NULL ? g_hash_table_size(table) : 0;
}

static void free_user(gpointer p) {
  User *u = p;
  explicit_bzero(u->password, strlen(u->password));
  g_free(u->password);
  g_free(u);
}

void srv_users_clear(void) { users_swap(NULL); }

static int by_name(gconstpointer a, gconstpointer b) {
  return strcmp(*(const char *const *)a, *(const char *const *)b);
}

char **srv_users_names(void) {
  GPtrArray *names = g_ptr_array_new();
  g_autoptr(GHashTable) table = users_ref();
  if (table != NULL) {
    GHashTableIter iter;
    gpointer name;
    g_hash_table_iter_init(&iter, table);
    while (g_hash_table_iter_next(&iter, &name, NULL)) g_ptr_array_add(names, g_strdup(name));
  }
  g_ptr_array_sort(names, by_name);
  g_ptr_array_add(names, NULL);
  return (char **)g_ptr_array_free(names, FALSE);
}

/* Warns when another user could replace the file: its folder is writable
 * by group or others (a sticky folder protects the file only once it
 * exists, not from being put there by someone else first). */
static void warn_on_open_folder(const char *path) {
  g_autofree char *folder = g_path_get_dirname(path);
  struct stat st;
  if (stat(folder, &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    srv_log("warning: the users file %s is in %s, a folder that %s may write to: another user could replace "
            "the file; keep it in a folder that only its owner can write to",
            path, folder, (st.st_mode & S_IWOTH) != 0 ? "anyone" : "its group");
}

gboolean srv_users_load(const char *path, GError **error) {
  /* Non-blocking, so that a fifo or a device given by mistake cannot stall
   * the start-up in open(); it is refused by fstat() below. */
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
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
  /* Read permission for the group is accepted only where the file's owner
   * gives it to the group of this process, which does not own the file (root's
   * file for the service's group, root:lumo-onvif 0640); others, write or
   * execute permission, never. */
  gboolean group_read_given = (st.st_mode & S_IRWXG) == S_IRGRP && st.st_gid == getegid() && st.st_uid != geteuid();
  if ((st.st_mode & S_IRWXO) != 0 || ((st.st_mode & S_IRWXG) != 0 && !group_read_given)) {
    close(fd);
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_PERM,
                "the users file %s has mode %04o; it holds passwords, so others may have no permission on it, "
                "and its group none either, unless the file's owner gives its group, the server's own, read "
                "permission alone (chmod 600 %s, or chmod 640 with the server's group)",
                path, (unsigned)(st.st_mode & 07777), path);
    return FALSE;
  }
  if (st.st_size > MAX_USERS_FILE) {
    close(fd);
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "the users file %s is larger than %d bytes", path,
                MAX_USERS_FILE);
    return FALSE;
  }
  warn_on_open_folder(path);
  g_autofree char *text = g_malloc0((gsize)st.st_size + 1);
  ssize_t got = read(fd, text, (size_t)st.st_size);
  close(fd);
  if (got != st.st_size) {
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_IO, "cannot read the users file %s", path);
    return FALSE;
  }

  /* A NUL would end the line early in what follows, and silently shorten a
   * password: the file is refused, naming the line. */
  const char *nul = memchr(text, '\0', (size_t)got);
  if (nul != NULL) {
    guint line = 1;
    for (const char *p = text; p < nul; p++) line += *p == '\n';
    explicit_bzero(text, (size_t)st.st_size);
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, "the users file %s: line %u holds a NUL byte", path, line);
    return FALSE;
  }

  g_autoptr(GHashTable) table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, free_user);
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
        User *u = g_new(User, 1);
        u->password = g_strdup(colon + 1);
        u->number = g_hash_table_size(table);
        g_hash_table_insert(table, g_strdup(line), u);
      }
    }
  }
  for (guint i = 0; lines[i] != NULL; i++) explicit_bzero(lines[i], strlen(lines[i]));
  if (!ok) return FALSE;
  if (g_hash_table_size(table) == 0) {
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_INVAL, "the users file %s holds no user", path);
    return FALSE;
  }
  users_swap(g_steal_pointer(&table));
  return TRUE;
}

/* Tokens taken within the accepted window; made by srv_auth_init, with one
 * share for each user loaded then.  The shares stay as they are when a
 * reload changes the users: a user's number is taken modulo their count. */
static SrvReplay *replay;
static guint replay_users = 1;

void srv_auth_init(guint replay_bound, gboolean strict_replay) {
  g_clear_pointer(&replay, srv_replay_free);
  guint n = srv_users_count();
  replay = srv_replay_new(replay_bound, n > 0 ? n : 1, strict_replay);
  replay_users = n > 0 ? n : 1;
}

void srv_auth_clear(void) { g_clear_pointer(&replay, srv_replay_free); }

int srv_auth_ignore(struct soap *soap, const char *tag) {
  /* gSOAP skips an element that its record has no place for: a second
   * Security header, or a second UsernameToken in one. */
  SrvRequest *req = srv_request(soap);
  if (req != NULL && (soap_match_tag(soap, tag, "wsse:Security") == SOAP_OK ||
                      soap_match_tag(soap, tag, "wsse:UsernameToken") == SOAP_OK))
    req->extra_token = TRUE;
  /* In the Body, an element skipped is one the request's records have no
   * place for (in no namespace or another, given twice, unknown): a write
   * that carries one is refused (imaging.c), not done in part. */
  if (req != NULL && soap->part == SOAP_IN_BODY) {
    if (req->skipped < G_N_ELEMENTS(req->skipped_names))
      g_strlcpy(req->skipped_names[req->skipped], tag, sizeof req->skipped_names[0]);
    req->skipped++;
  }
  /* What gSOAP does without this hook: an unknown element that must be
   * understood is a MustUnderstand fault. */
  if (soap->mustUnderstand && !soap->other) return soap->error = SOAP_MUSTUNDERSTAND;
  return SOAP_OK;
}

static int not_authorized(struct soap *soap, const char *why) {
  int rc = srv_fault(soap, TRUE, "ter:NotAuthorized", NULL, "Sender not Authorized");
  SrvRequest *req = srv_request(soap);
  if (req != NULL && why != NULL)
    g_snprintf(req->outcome, sizeof req->outcome, "ter:NotAuthorized (%s)", why);
  return rc;
}

/* Refused replays and a user's full share are logged as episodes, never
 * one line each. */
static SrvEpisode replays = SRV_EPISODE_INIT("authentication: replayed tokens refused");
static SrvEpisode full =
    SRV_EPISODE_INIT("authentication: tokens refused for a full share of the replay set or its narrowed window");

void srv_auth_tick(void) {
  srv_episode_tick(&replays);
  srv_episode_tick(&full);
}

int srv_auth_check(struct soap *soap, char *user, gsize size) {
  SrvRequest *req = srv_request(soap);
  if (req != NULL && req->extra_token) return not_authorized(soap, "more than one security token");
  g_autoptr(GHashTable) table = users_ref();
  _wsse__UsernameToken *token = soap_wsse_UsernameToken(soap, NULL);
  if (token == NULL || token->Username == NULL || token->Password == NULL || table == NULL || replay == NULL)
    return not_authorized(soap, "no UsernameToken");
  /* Digest only: a password in clear text over plain HTTP is refused. */
  if (token->Password->Type == NULL || strcmp(token->Password->Type, wsse_PasswordDigestURI) != 0)
    return not_authorized(soap, "clear-text password");
  if (token->Nonce == NULL || token->wsu__Created == NULL) return not_authorized(soap, "no nonce or creation time");
  if (token->Nonce->EncodingType != NULL && strcmp(token->Nonce->EncodingType, wsse_Base64BinaryURI) != 0)
    return not_authorized(soap, "nonce not Base64");
  /* A wsu:Timestamp, when the client sends one, must not have expired. */
  if (soap_wsse_Timestamp(soap) != NULL && soap_wsse_verify_Timestamp(soap) != SOAP_OK)
    return not_authorized(soap, "expired Timestamp");
  const User *known = g_hash_table_lookup(table, token->Username);
  if (known == NULL) {
    /* An unknown user costs the same digest as a known one, so that the
     * time of the answer does not tell which names exist; nothing is held. */
    (void)srv_token_verify(NULL, token->Nonce->__item, token->wsu__Created, token->Password->__item, "", 0, NULL);
    return not_authorized(soap, "unknown user");
  }
  /* A Get* may repeat a token, a write only once (replay.h); the tag is the body's first
   * element, the operation. */
  const char *colon = strchr(soap->tag, ':');
  SrvReplayUse use = {.user = known->number % replay_users,
                      .peer = srv_replay_peer(req != NULL ? req->peer : ""),
                      .read_only = g_str_has_prefix(colon != NULL ? colon + 1 : soap->tag, "Get"),
                      .now_ms = g_get_monotonic_time() / 1000};
  SrvTokenVerdict verdict = srv_token_verify(replay, token->Nonce->__item, token->wsu__Created,
                                             token->Password->__item, known->password,
                                             g_get_real_time() / G_USEC_PER_SEC, &use);
  char what[160];
  if (verdict == SRV_TOKEN_REPLAY) {
    g_snprintf(what, sizeof what, "user %.64s from %s", token->Username, req != NULL ? req->peer : "?");
    srv_episode_hit(&replays, what);
  } else if (verdict == SRV_TOKEN_FULL || verdict == SRV_TOKEN_NARROWED) {
    g_snprintf(what, sizeof what, "user %.64s, whose share is %u tokens: %s", token->Username,
               srv_replay_share(replay), srv_token_verdict_text(verdict));
    srv_episode_hit(&full, what);
  }
  if (verdict != SRV_TOKEN_OK && verdict != SRV_TOKEN_REPEATED)
    return not_authorized(soap, srv_token_verdict_text(verdict));
  g_strlcpy(user, token->Username, size);
  return SOAP_OK;
}
