// What the tool says to a person on standard error, and its exit codes.
#ifndef LUMO_TOOL_MESSAGES_H
#define LUMO_TOOL_MESSAGES_H

#include <glib.h>

#include <string>
#include <vector>

namespace tool {

// Exit codes: 0 success, 1 a failure the camera or the request caused
// (no daemon, unknown token, refused write, a failed check), 2 a usage error.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFail = 1;
inline constexpr int kExitUsage = 2;

// "lumo-imaging: <text>" on stderr.
void error(const char *fmt, ...) G_GNUC_PRINTF(1, 2);
// "lumo-imaging: note: <text>" on stderr, for something left out of the
// output or worth knowing that is not a failure.
void note(const char *fmt, ...) G_GNUC_PRINTF(1, 2);

// Routes GLib's log messages (the library's precondition warnings among
// them) through the tool's own words and makes criticals non-fatal, so that
// a person never sees a raw GLib critical and the tool can still report
// what it was doing.  Call first in main.
void install_log_handler();
// --debug: the library's debug lines are also printed on stderr, each as
// "lumo-imaging: debug: <line>", as they come (they are collected still).
void show_library_debug(bool on);
// Number of library messages reported since the start.
unsigned library_messages();

// The library's debug messages of its log domain: one per failed daemon
// call, "BUS PATH INTERFACE.MEMBER failed: MESSAGE".  The log handler
// collects them whatever G_MESSAGES_DEBUG says and never prints them; this
// returns those collected since the last call and forgets them.
std::vector<std::string> take_daemon_failures();

}  // namespace tool

#endif  // LUMO_TOOL_MESSAGES_H
