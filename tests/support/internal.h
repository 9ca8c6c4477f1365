// Helpers shared by the sources of the test support library.
#ifndef LUMO_TEST_SUPPORT_INTERNAL_H
#define LUMO_TEST_SUPPORT_INTERNAL_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace lumotest {
namespace detail {

// Starts argv[0] (a path) with the given pipes (a NULL pointer leaves that
// stream as GLib's default: stdin /dev/null, stdout/stderr inherited).  The
// child gets SIGKILL when this process dies, so a crashed test leaves no
// daemon behind.  Returns the pid, or -1 with `error` set.
pid_t spawn(const std::vector<std::string> &argv, int *in, int *out, std::string *error);

// Waits up to timeout_ms for pid to exit; on time-out kills it with SIGKILL
// and reaps it (waiting a few seconds at most).  Returns the wait status, or -1 when it had to be killed.
int wait_or_kill(pid_t pid, int timeout_ms);

// Reads one line (without the newline) from fd into `line`, keeping what
// follows in `buf`.  Returns 1 for a line, 0 at end of file, -1 on time-out.
int read_line(int fd, std::string &buf, int timeout_ms, std::string &line);

// Writes all of `text` to fd, which should be non-blocking, waiting at most
// timeout_ms for room in a full pipe.  False on time-out or error.
bool write_all(int fd, const std::string &text, int timeout_ms);

// Sleeps without usleep(), which the test program records.
void pause_ms(int ms);

}  // namespace detail
}  // namespace lumotest

#endif  // LUMO_TEST_SUPPORT_INTERNAL_H
