#include <gtest/gtest.h>
#include <vector>

#include "app/command_line.h"

namespace {

struct CommandCase {
    const char *what;
    std::vector<const char *> args;  // after the program name
    CommandAction action;
    const char *file;
    const char *error_part;
};

const CommandCase command_cases[] = {
    {"no_arguments_asks",       {},                         RUN_EDITOR,   nullptr,      ""},
    {"one_file",                {"game.sav"},               RUN_EDITOR,   "game.sav",   ""},
    {"dash_alone_is_a_file",    {"-"},                      RUN_EDITOR,   "-",          ""},
    {"file_after_double_dash",  {"--", "--help"},           RUN_EDITOR,   "--help",     ""},
    {"help",                    {"--help"},                 SHOW_HELP,    nullptr,      ""},
    {"version",                 {"--version"},              SHOW_VERSION, nullptr,      ""},
    {"help_wins_after_file",    {"game.sav", "--help"},     SHOW_HELP,    nullptr,      ""},
    {"unknown_option",          {"--frobnicate"},           USAGE_ERROR,  nullptr,      "unknown option '--frobnicate'"},
    {"short_unknown_option",    {"-x"},                     USAGE_ERROR,  nullptr,      "unknown option '-x'"},
    {"second_file",             {"a.sav", "b.sav"},         USAGE_ERROR,  nullptr,      "second: 'b.sav'"},
    {"second_file_after_dashes",{"a.sav", "--", "b.sav"},   USAGE_ERROR,  nullptr,      "second"},
};

std::ostream &operator<<(std::ostream &out, const CommandCase &c) { return out << c.what; }

class CommandLines : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandLines, AreReadAsDocumented)
{
    const CommandCase &c = GetParam();
    std::vector<char *> argv = {const_cast<char *>("charedit")};
    for (const char *arg : c.args)
        argv.push_back(const_cast<char *>(arg));
    CommandLine line = parse_command_line((int)argv.size(), argv.data());
    EXPECT_EQ(line.action, c.action);
    if (c.file) {
        EXPECT_EQ(line.file, c.file);
    } else if (c.action == RUN_EDITOR) {
        EXPECT_EQ(line.file, "");
    }
    if (*c.error_part == '\0') {
        EXPECT_EQ(line.error, "") << "a line that is read must carry no error";
    } else {
        EXPECT_NE(line.error.find(c.error_part), std::string::npos) << line.error;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLines, ::testing::ValuesIn(command_cases),
                         [](const auto &info) { return std::string(info.param.what); });

} // namespace
