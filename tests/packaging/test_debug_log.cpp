/*
 * Checks debug_log_folder against a table of rows, each giving whether the program is installed,
 * the state home and home values, and the folder expected, with the program's own folder fixed. A
 * parameterised suite runs every row as its own test, named by its what field, so a failure points
 * at one rule.
 */
#include <gtest/gtest.h>

#include "app/debug_log.h"

namespace {

struct LogCase {
    const char *what;
    bool installed;
    const char *state_home;  // null: unset
    const char *home;        // null: unset
    // An empty expected folder means no log at all, as the rows with no usable home show.
    const char *folder;      // expected; "" means no log
};

// The program's folder is /opt/x/bin/ in every case.
const LogCase log_cases[] = {
    // what                            installed state_home        home          folder
    {"build_tree_keeps_it_beside",     false, "/s",              "/h",          "/opt/x/bin/"},
    {"copy_ignores_state_home",        false, nullptr,           nullptr,       "/opt/x/bin/"},
    {"installed_uses_state_home",      true,  "/s",              "/h",          "/s/charedit"},
    {"state_home_trailing_slash",      true,  "/s/",             "/h",          "/s/charedit"},
    {"state_home_root",                true,  "/",               "/h",          "/charedit"},
    {"unset_state_home_uses_home",     true,  nullptr,           "/h",          "/h/.local/state/charedit"},
    {"empty_state_home_uses_home",     true,  "",                "/h",          "/h/.local/state/charedit"},
    {"relative_state_home_ignored",    true,  "state",           "/h",          "/h/.local/state/charedit"},
    {"home_trailing_slash",            true,  nullptr,           "/h/",         "/h/.local/state/charedit"},
    {"no_home_no_state_home",          true,  nullptr,           nullptr,       ""},
    {"relative_home_is_no_home",       true,  "",                "h",           ""},
};

// Lets gtest print a failing row by its name instead of its raw bytes.
std::ostream &operator<<(std::ostream &out, const LogCase &c) { return out << c.what; }

class LogFolders : public ::testing::TestWithParam<LogCase> {};

TEST_P(LogFolders, FollowInstallAndXdgRules)
{
    const LogCase &c = GetParam();
    LogPlace place{"/opt/x/bin/", c.installed, c.state_home, c.home};
    // Comparing with a plain C string checks the folder's text, not a pointer.
    EXPECT_EQ(debug_log_folder(place), c.folder);
}

// Each row's what becomes its test name, so names must stay unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, LogFolders, ::testing::ValuesIn(log_cases),
                         [](const auto &info) { return std::string(info.param.what); });

} // namespace
