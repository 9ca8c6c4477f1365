// Capture of GLib log messages with their exact text.
#include "fixture.h"

#include <glib.h>
#include <string.h>

#include <mutex>
#include <sstream>

namespace lumotest {

namespace {

// Routes GLib's two log paths, the g_log() default handler and the structured writer, into the one
// active LogCapture, and falls back to GLib's own output when there is none. The hooks take
// active_mu to find the capture and add() then takes its mu_, so locks nest in that order. The
// checks work on a filtered copy of the stored messages.
std::mutex active_mu;
LogCapture *active = nullptr;

constexpr GLogLevelFlags kShown =
    static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE);

// g_log() and the g_return_* checks end here (no handler is set for any
// domain of ours), with the message already formatted.
void default_handler(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer) {
  {
    // Held across add(), so the destructor, which needs the same mutex, cannot finish while
    // another thread is still storing a message.
    std::lock_guard<std::mutex> lock(active_mu);
    if (active != nullptr) {
      active->add(level, domain, message);
      return;
    }
  }
  // Must run with active_mu released: GLib's default handler passes the message on to the
  // structured writer, here writer(), which locks that mutex again.
  g_log_default_handler(domain, level, message, nullptr);
}

// Structured logging (g_log_structured, and GLib's own code built with
// G_LOG_USE_STRUCTURED) goes straight to the writer.
GLogWriterOutput writer(GLogLevelFlags level, const GLogField *fields, gsize n, gpointer) {
  {
    std::lock_guard<std::mutex> lock(active_mu);
    if (active != nullptr) {
      std::string domain, text;
      bool has_domain = false;
      for (gsize i = 0; i < n; i++) {
        const GLogField &f = fields[i];
        std::string value;
        // A negative length means a NUL-terminated string; otherwise the value is exactly that
        // many bytes and may lack a terminator.
        if (f.length < 0)
          value = static_cast<const char *>(f.value);
        else
          value.assign(static_cast<const char *>(f.value), static_cast<size_t>(f.length));
        if (strcmp(f.key, "GLIB_DOMAIN") == 0) {
          domain = value;
          has_domain = true;
        } else if (strcmp(f.key, "MESSAGE") == 0) {
          text = value;
        }
      }
      active->add(level, has_domain ? domain.c_str() : nullptr, text.c_str());
      return G_LOG_WRITER_HANDLED;
    }
  }
  return g_log_writer_default(level, fields, n, nullptr);
}

const char *level_name(GLogLevelFlags level) {
  // Masking drops the fatal and recursion flags, which would keep a level from matching its case.
  switch (level & G_LOG_LEVEL_MASK) {
    case G_LOG_LEVEL_ERROR: return "ERROR";
    case G_LOG_LEVEL_CRITICAL: return "CRITICAL";
    case G_LOG_LEVEL_WARNING: return "WARNING";
    case G_LOG_LEVEL_MESSAGE: return "MESSAGE";
    case G_LOG_LEVEL_INFO: return "INFO";
    case G_LOG_LEVEL_DEBUG: return "DEBUG";
    default: return "?";
  }
}

std::string describe(const std::vector<LogMessage> &msgs) {
  // Both forms start with their own separator, as exactly() appends them directly after a colon.
  if (msgs.empty())
    return " (nothing)";
  std::ostringstream out;
  for (const LogMessage &m : msgs)
    out << "\n  " << level_name(m.level) << " [" << m.domain << "] " << m.text;
  return out.str();
}

}  // namespace

LogCapture::LogCapture() {
  static std::once_flag installed;
  // GLib accepts a writer function only once per process, so the hooks stay installed after the
  // first capture and check `active` on each message.
  std::call_once(installed, [] {
    g_log_set_default_handler(default_handler, nullptr);
    g_log_set_writer_func(writer, nullptr, nullptr);
  });
  {
    std::lock_guard<std::mutex> lock(active_mu);
    if (active != nullptr)
      ADD_FAILURE() << "two LogCaptures at once";
    active = this;
  }
  // Criticals (and warnings, if G_DEBUG made them fatal) are expected while
  // this lives; everything else keeps its fatality.
  saved_fatal_ = g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK));
  // The call above served to fetch the old mask, as GLib returns the previous value; this one sets
  // that mask minus the two levels.
  g_log_set_always_fatal(static_cast<GLogLevelFlags>(saved_fatal_ & ~(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)));
}

LogCapture::~LogCapture() {
  g_log_set_always_fatal(saved_fatal_);
  std::lock_guard<std::mutex> lock(active_mu);
  // A capture that has been replaced by a later one must not switch the later one off.
  if (active == this)
    active = nullptr;
}

void LogCapture::add(GLogLevelFlags level, const char *domain, const char *text) {
  std::lock_guard<std::mutex> lock(mu_);
  // Stores the bare level so exactly() can compare with ==: a fatal critical, 8 | 2 = 10, is kept
  // as 8. A NULL domain becomes "".
  msgs_.push_back({static_cast<GLogLevelFlags>(level & G_LOG_LEVEL_MASK), domain != nullptr ? domain : "",
                   text != nullptr ? text : ""});
}

std::vector<LogMessage> LogCapture::messages() const {
  // Returns a copy made under the lock, so callers can walk it while other threads go on logging.
  std::lock_guard<std::mutex> lock(mu_);
  return msgs_;
}

namespace {

std::vector<LogMessage> shown(const std::vector<LogMessage> &all) {
  std::vector<LogMessage> out;
  for (const LogMessage &m : all)
    if (m.level & kShown)
      out.push_back(m);
  return out;
}

}  // namespace

std::vector<std::string> LogCapture::warnings() const {
  std::vector<std::string> out;
  // shown() has already dropped INFO and DEBUG; ERROR is taken out here.
  for (const LogMessage &m : shown(messages()))
    if (m.level != G_LOG_LEVEL_ERROR)
      out.push_back(m.text);
  return out;
}

::testing::AssertionResult LogCapture::only_critical(const std::string &text) const {
  return exactly({{G_LOG_LEVEL_CRITICAL, "", text}});
}

::testing::AssertionResult LogCapture::exactly(const std::vector<LogMessage> &expected) const {
  std::vector<LogMessage> got = shown(messages());
  // Comparing sizes first keeps expected[i] in range, and the loop stops at the first mismatch.
  bool same = got.size() == expected.size();
  for (size_t i = 0; same && i < got.size(); i++)
    same = got[i].level == expected[i].level && got[i].domain == expected[i].domain && got[i].text == expected[i].text;
  if (same)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "expected log:" << describe(expected) << "\nlogged:" << describe(got);
}

::testing::AssertionResult LogCapture::none() const {
  return exactly({});
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  msgs_.clear();
}

}  // namespace lumotest
