#include "messages.h"

#include <stdio.h>
#include <string.h>

#include <string>

namespace tool {

namespace {

// The library's log domain.
constexpr const char kLibraryDomain[] = "lumo-imaging";

unsigned g_library_messages = 0;
bool g_show_library_debug = false;

void vprint(const char *prefix, const char *fmt, va_list ap) {
  g_autofree char *text = g_strdup_vprintf(fmt, ap);
  fflush(stdout);
  fprintf(stderr, "lumo-imaging: %s%s\n", prefix, text);
}

// GLib's text for a failed precondition is "FUNC: assertion 'EXPR' failed".
void report(GLogLevelFlags level, const char *message) {
  if (level & (G_LOG_LEVEL_DEBUG | G_LOG_LEVEL_INFO)) return;
  if (message == nullptr) message = "";
  g_library_messages++;
  std::string text(message);
  const std::string mark = ": assertion '";
  size_t at = text.find(mark);
  if (at != std::string::npos && text.size() > at + mark.size() + 8 &&
      text.compare(text.size() - 8, 8, "' failed") == 0) {
    std::string func = text.substr(0, at);
    std::string expr = text.substr(at + mark.size(), text.size() - 8 - at - mark.size());
    error("internal fault: the imaging library refused a call to %s because %s does not hold; "
          "please report this",
          func.c_str(), expr.c_str());
    return;
  }
  error("the imaging library reported a problem: %s", message);
}

void log_handler(const char *, GLogLevelFlags level, const char *message, gpointer) {
  report(level, message);
}

// The library's debug lines (one per failed daemon call) are for --debug
// only; the daemon's reason for a refused write is the imaging layer's.
void library_debug(const char *, GLogLevelFlags, const char *message, gpointer) {
  if (g_show_library_debug) {
    fflush(stdout);
    fprintf(stderr, "lumo-imaging: debug: %s\n", message ? message : "");
  }
}

GLogWriterOutput log_writer(GLogLevelFlags level, const GLogField *fields, gsize n, gpointer) {
  const char *message = nullptr;
  const char *domain = nullptr;
  for (gsize i = 0; i < n; i++) {
    if (fields[i].length >= 0) continue;
    if (strcmp(fields[i].key, "MESSAGE") == 0) message = static_cast<const char *>(fields[i].value);
    if (strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = static_cast<const char *>(fields[i].value);
  }
  if ((level & G_LOG_LEVEL_DEBUG) && domain != nullptr && strcmp(domain, kLibraryDomain) == 0)
    library_debug(domain, level, message, nullptr);
  else
    report(level, message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void error(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vprint("", fmt, ap);
  va_end(ap);
}

void note(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vprint("note: ", fmt, ap);
  va_end(ap);
}

void install_log_handler() {
  // G_DEBUG=fatal-criticals (set by our test runner) would abort the tool
  // after the handler ran; only errors stay fatal.
  g_log_set_always_fatal(G_LOG_LEVEL_ERROR);
  g_log_set_default_handler(log_handler, nullptr);
  // The library's debug lines, whatever G_MESSAGES_DEBUG says (structured
  // messages reach log_writer instead).
  g_log_set_handler(kLibraryDomain, G_LOG_LEVEL_DEBUG, library_debug, nullptr);
  g_log_set_writer_func(log_writer, nullptr, nullptr);
}

void show_library_debug(bool on) { g_show_library_debug = on; }

unsigned library_messages() { return g_library_messages; }

}  // namespace tool
