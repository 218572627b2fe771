// The window's ends by a signal: a signal that comes while the main thread
// is busy (not waiting for input) still ends its next wait at once, and the
// run ends killed by that signal, as a parent's waitpid sees it.
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/window_ends.h"
#include "dialog/editor_dialog.h"

// The patched library's wait of the main thread for input (d_yield_proc's).
extern "C" void _unix_wait_for_input(int msecs);

namespace {

constexpr unsigned HANG_LIMIT_SECONDS = 10;  // a wait that never ends fails the test, not hangs it
constexpr int CHILD_OK = 0;
constexpr int CHILD_WRONG = 1;
constexpr int NO_WAIT = 0;       // msecs: only opens the wait's pipe
constexpr int WAIT_FOREVER = -1;

struct EndSignalCase {
    const char *what;
    int sig;
};

// what        signal
const EndSignalCase end_signal_cases[] = {
    {"hangup",    SIGHUP},
    {"interrupt", SIGINT},
    {"quit",      SIGQUIT},
    {"terminate", SIGTERM},
};

std::ostream &operator<<(std::ostream &out, const EndSignalCase &c) { return out << c.what; }
class EndSignal : public ::testing::TestWithParam<EndSignalCase> {};

// Runs body in a child with the ending signals caught as the window catches
// them. Returns the child's status as waitpid gives it.
template <typename Body>
int status_of_child(Body body)
{
    pid_t child = fork();
    if (child == 0) {
        struct rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        alarm(HANG_LIMIT_SECONDS);
        // As from a terminal: a background job of a script starts with SIGINT and SIGQUIT ignored.
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        hold_end_signals();
        catch_end_signals();
        body();
        _exit(CHILD_OK);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

TEST_P(EndSignal, ComingWhileBusyEndsTheNextWaitForInput)
{
    const int sig = GetParam().sig;
    int status = status_of_child([sig] {
        _unix_wait_for_input(NO_WAIT);
        raise(sig);  // handled at once, while the thread waits for nothing
        _unix_wait_for_input(WAIT_FOREVER);
        _exit(caught_end_signal() == sig && dialog_end_request ? CHILD_OK : CHILD_WRONG);
    });
    ASSERT_FALSE(WIFSIGNALED(status)) << "the wait did not end: killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), CHILD_OK) << "the signal was not noted";
}

TEST_P(EndSignal, EndsTheRunKilledByThatSignal)
{
    const int sig = GetParam().sig;
    int status = status_of_child([sig] { end_by_signal(sig); });
    ASSERT_TRUE(WIFSIGNALED(status)) << "ended by exit status " << WEXITSTATUS(status) << ", not by the signal";
    EXPECT_EQ(WTERMSIG(status), sig);
}

INSTANTIATE_TEST_SUITE_P(Cases, EndSignal, ::testing::ValuesIn(end_signal_cases),
                         [](const auto &info) { return std::string(info.param.what); });

} // namespace
