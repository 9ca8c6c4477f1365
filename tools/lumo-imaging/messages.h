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
// --debug: the library's debug lines are printed on stderr, each as
// "lumo-imaging: debug: <line>", as they come; without it they are not.
void show_library_debug(bool on);
// Number of library messages reported since the start.
unsigned library_messages();

}  // namespace tool

#endif  // LUMO_TOOL_MESSAGES_H
