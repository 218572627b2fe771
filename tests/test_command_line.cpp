/*
 * Table-driven tests of parse_command_line and HELP_TEXT. Each CommandCase holds the words that
 * follow the program name, the expected action, and either the parsed fields of an accepted line
 * or a fragment of the refusal text. The parameterized suite turns each case into an argv that
 * starts with a program name and ends with a null pointer, then parses it. It then checks one of
 * two things: that a refusal carries the fragment and no characters that could drive a terminal,
 * or that every field of an accepted result matches, unset ones included. A separate test checks
 * that the help text names each option and the exit statuses.
 */
#include <gtest/gtest.h>
#include <vector>

#include "commands/command_line.h"

namespace {

// What a line must give; unset parts must stay empty or false.
struct CommandCase {
    // Names the case in failure output and, through the generator given to
    // INSTANTIATE_TEST_SUITE_P, becomes the test name. So it must be unique and made only of
    // letters, digits and underscores.
    const char *what;
    std::vector<const char *> args;  // after the program name
    // USAGE_ERROR for every refused line; any other action means the line was accepted and the
    // remaining fields are compared.
    CommandAction action;
    const char *file;                // "" where none is given
    const char *error_part;          // nullptr for an accepted line; never empty otherwise
    // The pairs given to --set, in command-line order, whether passed as a separate word or joined
    // with "="; empty in every other mode.
    std::vector<const char *> assignments = {};
    // The JSON path given to --import; "-" is kept as written rather than read as an option.
    const char *import_path = "";
    // The BACKUP named by --from for --restore, and also the word after the file for --diff, as
    // diff_named_backup shows.
    const char *restore_from = "";
    // Set by --json, which is accepted only alongside --show or --backups, before or after the
    // file.
    bool json = false;
    // Set by --no-backup, which is accepted for the window, --set and --restore but refused with
    // --show, --backups and --diff.
    bool no_backup = false;
};

const CommandCase command_cases[] = {
    // accepted: the window
    {"no_arguments_asks",         {},                             RUN_EDITOR,  "",         nullptr},
    {"one_file",                  {"game.sav"},                   RUN_EDITOR,  "game.sav", nullptr},
    {"dash_alone_is_a_file",      {"-"},                          RUN_EDITOR,  "-",        nullptr},
    // A path from the root is no option, on Windows too (and under Wine every Unix path is one).
    {"slash_path_is_a_file",      {"/saves/g.sav"},               RUN_EDITOR,  "/saves/g.sav", nullptr},
    {"slash_path_to_show",        {"--show", "/g"},               SHOW_VALUES, "/g",       nullptr},
    {"lone_assignment_is_a_file", {"STR=20"},                     RUN_EDITOR,  "STR=20",   nullptr},
    {"file_after_double_dash",    {"--", "--help"},               RUN_EDITOR,  "--help",   nullptr},
    {"window_without_backup",     {"--no-backup", "game.sav"},    RUN_EDITOR,  "game.sav", nullptr, {}, "", "", false, true},
    {"help",                      {"--help"},                     SHOW_HELP,   "",         nullptr},
    {"version",                   {"--version"},                  SHOW_VERSION, "",        nullptr},
    {"help_wins_after_file",      {"game.sav", "--help"},         SHOW_HELP,   "",         nullptr},
    {"help_wins_over_a_mode",     {"--show", "--help"},           SHOW_HELP,   "",         nullptr},
    // accepted: the modes
    {"show",                      {"--show", "game.sav"},         SHOW_VALUES, "game.sav", nullptr},
    {"show_file_first",           {"game.sav", "--show"},         SHOW_VALUES, "game.sav", nullptr},
    {"show_json",                 {"--show", "--json", "g.sav"},  SHOW_VALUES, "g.sav",    nullptr, {}, "", "", true},
    {"set_one",                   {"--set", "STR=20", "g.sav"},   SET_VALUES,  "g.sav",    nullptr, {"STR=20"}},
    {"set_joined_with_equals",    {"--set=STR=20", "g.sav"},      SET_VALUES,  "g.sav",    nullptr, {"STR=20"}},
    {"set_repeated_in_order",     {"--set", "STR+=2", "--set", "#8=-1", "--set", "MAJOR HEAL-=3", "g.sav"},
                                  SET_VALUES, "g.sav", nullptr, {"STR+=2", "#8=-1", "MAJOR HEAL-=3"}},
    {"set_without_backup",        {"--no-backup", "--set", "STR=1", "g.sav"}, SET_VALUES, "g.sav", nullptr,
                                  {"STR=1"}, "", "", false, true},
    {"set_file_after_dashes",     {"--set", "STR=1", "--", "-odd.sav"}, SET_VALUES, "-odd.sav", nullptr, {"STR=1"}},
    {"import",                    {"--import", "v.json", "g.sav"}, IMPORT_VALUES, "g.sav", nullptr, {}, "v.json"},
    {"import_from_input",         {"--import", "-", "g.sav"},     IMPORT_VALUES, "g.sav",  nullptr, {}, "-"},
    {"backups",                   {"--backups", "g.sav"},         LIST_BACKUPS, "g.sav",   nullptr},
    {"restore_newest",            {"--restore", "g.sav"},         RESTORE_BACKUP, "g.sav", nullptr},
    {"restore_from",              {"--restore", "g.sav", "--from", "b1"}, RESTORE_BACKUP, "g.sav", nullptr,
                                  {}, "", "b1"},
    {"restore_without_backup",    {"--restore", "g.sav", "--no-backup"}, RESTORE_BACKUP, "g.sav", nullptr,
                                  {}, "", "", false, true},
    {"backups_json",              {"--backups", "g.sav", "--json"}, LIST_BACKUPS, "g.sav", nullptr, {}, "", "", true},
    {"backups_json_first",        {"--backups", "--json", "g.sav"}, LIST_BACKUPS, "g.sav", nullptr, {}, "", "", true},
    {"diff_newest",               {"--diff", "g.sav"},            DIFF_BACKUP, "g.sav",    nullptr},
    {"diff_named_backup",         {"--diff", "g.sav", "b1"},      DIFF_BACKUP, "g.sav",    nullptr, {}, "", "b1"},
    {"diff_after_dashes",         {"--diff", "--", "-g.sav", "-b1"}, DIFF_BACKUP, "-g.sav", nullptr, {}, "", "-b1"},
    // accepted: "--" ends the options in every mode
    {"show_file_after_dashes",    {"--show", "--", "--json"},     SHOW_VALUES, "--json",   nullptr},
    {"import_file_after_dashes",  {"--import", "v.json", "--", "-g.sav"}, IMPORT_VALUES, "-g.sav", nullptr, {}, "v.json"},
    {"backups_file_after_dashes", {"--backups", "--", "-odd.sav"}, LIST_BACKUPS, "-odd.sav", nullptr},
    {"restore_file_after_dashes", {"--restore", "--", "--help"},  RESTORE_BACKUP, "--help", nullptr},
    {"restore_options_then_file", {"--restore", "--no-backup", "--from", "b1", "--", "-odd.sav"}, RESTORE_BACKUP,
                                  "-odd.sav", nullptr, {}, "", "b1", false, true},
    {"dashes_after_the_file",     {"--restore", "g.sav", "--"},   RESTORE_BACKUP, "g.sav", nullptr},
    {"second_dashes_is_a_file",   {"--", "--"},                   RUN_EDITOR,  "--",       nullptr},
    {"help_wins_over_a_mistake",  {"--show=1", "--help"},         SHOW_HELP,   "",         nullptr},

    // refused
    {"unknown_option",            {"--frobnicate"},               USAGE_ERROR, "", "unknown option '--frobnicate'"},
    {"short_unknown_option",      {"-x"},                         USAGE_ERROR, "", "unknown option '-x'"},
    {"second_file",               {"a.sav", "b.sav"},             USAGE_ERROR, "", "got another: 'b.sav'"},
    {"second_file_after_dashes",  {"a.sav", "--", "b.sav"},       USAGE_ERROR, "", "got another: 'b.sav'"},
    {"set_takes_one_pair",        {"--set", "A=1", "B=2", "g.sav"}, USAGE_ERROR, "", "each NAME=VALUE needs its own --set"},
    {"show_needs_file",           {"--show"},                     USAGE_ERROR, "", "--show needs a FILE"},
    {"set_needs_file",            {"--set", "STR=1"},             USAGE_ERROR, "", "--set needs a FILE"},
    {"set_needs_pair",            {"--set"},                      USAGE_ERROR, "", "--set needs a NAME=VALUE after it"},
    {"set_needs_pair_before_dashes", {"--set", "--", "g.sav"},    USAGE_ERROR, "", "--set needs a NAME=VALUE after it"},
    {"set_given_an_option",       {"--set", "--show", "g.sav"},   USAGE_ERROR, "", "--set needs a NAME=VALUE, got the option '--show'"},
    {"set_took_the_file",         {"--set", "STR=1", "--set", "g.sav"}, USAGE_ERROR, "",
                                  "no FILE is given: 'g.sav' was taken as the NAME=VALUE of the last --set"},
    {"import_needs_document",     {"--import"},                   USAGE_ERROR, "", "--import needs a JSON file after it"},
    {"import_took_the_file",      {"--import", "g.sav"},          USAGE_ERROR, "",
                                  "no FILE is given: 'g.sav' was taken as the JSON file of --import"},
    {"import_empty",              {"--import", "", "g.sav"},      USAGE_ERROR, "", "--import needs a JSON file, got ''"},
    {"import_once",               {"--import", "a", "--import", "b", "g.sav"}, USAGE_ERROR, "", "--import can be given only once"},
    {"restore_once",              {"--restore", "a", "--restore=b"}, USAGE_ERROR, "", "--restore can be given only once"},
    {"from_once",                 {"--restore", "g", "--from", "a", "--from", "b"}, USAGE_ERROR, "", "--from can be given only once"},
    {"from_empty",                {"--restore", "g.sav", "--from", ""}, USAGE_ERROR, "", "--from needs a BACKUP, got ''"},
    {"from_empty_joined",         {"--restore", "g.sav", "--from="}, USAGE_ERROR, "", "--from needs a BACKUP, got ''"},
    {"from_before_dashes",        {"--restore", "--from", "--", "g.sav"}, USAGE_ERROR, "", "--from needs a BACKUP after it"},
    {"restore_dashes_no_file",    {"--restore", "--"},            USAGE_ERROR, "", "--restore needs a FILE"},
    {"restore_file_twice",        {"--restore", "g", "--", "h"},  USAGE_ERROR, "", "--restore names it, got another: 'h'"},
    {"two_files_after_dashes",    {"--show", "--", "a", "b"},     USAGE_ERROR, "", "got another: 'b'"},
    {"unknown_option_with_value", {"--frob=3", "g.sav"},          USAGE_ERROR, "", "unknown option '--frob=3'"},
    {"two_modes",                 {"--show", "--set", "STR=1", "g.sav"}, USAGE_ERROR, "", "--show and --set cannot be used together"},
    {"import_and_set",            {"--set", "STR=1", "--import", "v", "g"}, USAGE_ERROR, "", "--set and --import cannot"},
    {"json_without_show",         {"--json", "g.sav"},            USAGE_ERROR, "", "--json is only for --show and --backups"},
    {"json_with_set",             {"--json", "--set", "STR=1", "g"}, USAGE_ERROR, "", "--json is only for --show and --backups"},
    {"json_with_diff",            {"--json", "--diff", "g"},      USAGE_ERROR, "", "--json is only for --show and --backups"},
    {"diff_needs_file",           {"--diff"},                     USAGE_ERROR, "", "--diff needs a FILE"},
    {"diff_three_words",          {"--diff", "g", "b1", "b2"},    USAGE_ERROR, "", "--diff names it, got another: 'b1'"},
    {"diff_empty_backup",         {"--diff", "g", ""},            USAGE_ERROR, "", "--diff needs a BACKUP, got ''"},
    {"diff_with_from",            {"--diff", "g", "--from", "b"}, USAGE_ERROR, "", "--from is only for --restore"},
    {"diff_without_backup",       {"--no-backup", "--diff", "g"}, USAGE_ERROR, "", "--no-backup is not for --diff"},
    {"flag_with_value",           {"--show=no", "g.sav"},         USAGE_ERROR, "", "--show takes no value, got '--show=no'"},
    {"flag_with_number",          {"--show=1", "g.sav"},          USAGE_ERROR, "", "--show takes no value, got '--show=1'"},
    {"json_with_value",           {"--show", "--json=true", "g"}, USAGE_ERROR, "", "--json takes no value"},
    {"no_backup_with_value",      {"--no-backup=", "g.sav"},      USAGE_ERROR, "", "--no-backup takes no value"},
    {"from_without_restore",      {"--from", "b1", "g.sav"},      USAGE_ERROR, "", "--from is only for --restore"},
    {"no_backup_with_show",       {"--no-backup", "--show", "g"}, USAGE_ERROR, "", "--no-backup is not for --show"},
    {"no_backup_with_backups",    {"--no-backup", "--backups", "g"}, USAGE_ERROR, "", "--no-backup is not for --backups"},
    {"backups_and_a_file",        {"--backups", "g", "h"},        USAGE_ERROR, "", "--backups names it, got another: 'h'"},
    {"restore_needs_file",        {"--restore"},                  USAGE_ERROR, "", "--restore needs a FILE after it"},
    {"backups_empty",             {"--backups", ""},              USAGE_ERROR, "", "--backups needs a FILE, got ''"},
    // An empty FILE is refused, not replaced by the word after "--".
    {"restore_empty_then_dashes", {"--restore", "", "--", "g.sav"}, USAGE_ERROR, "", "--restore needs a FILE, got ''"},
    {"backups_empty_then_dashes", {"--backups", "", "--", "g.sav"}, USAGE_ERROR, "", "--backups needs a FILE, got ''"},
    {"restore_given_an_option",   {"--restore", "--no-backup", "g.sav"}, USAGE_ERROR, "", "--restore needs a FILE, got the option '--no-backup'"},
    {"backups_given_an_option",   {"--backups", "--show"},        USAGE_ERROR, "", "--backups needs a FILE, got the option '--show'"},
    {"from_given_an_option",      {"--restore", "g.sav", "--from", "--json"}, USAGE_ERROR, "", "--from needs a BACKUP, got the option '--json'"},
    {"import_given_an_option",    {"--import", "--set=STR=1", "g.sav"}, USAGE_ERROR, "", "--import needs a JSON file, got the option '--set=STR=1'"},
    {"empty_file",                {"--show", ""},                 USAGE_ERROR, "", "the FILE must not be empty"},
    {"file_with_controls",        {"a.sav", "b\x1b]0;X\x07\n.sav"}, USAGE_ERROR, "", "got another: 'b\\x1B]0;X\\x07\\x0A.sav'"},
    {"option_with_bidi_override", {"--\xe2\x80\xaeshow"},          USAGE_ERROR, "", "unknown option '--\\u{202E}show'"},
    {"value_with_escape",         {"--from=\x1b[2J", "g.sav"},     USAGE_ERROR, "", "--from is only for --restore"},
    {"option_as_value_escaped",   {"--import", "--set=\x1b[2J", "g"}, USAGE_ERROR, "", "got the option '--set=\\x1B[2J'"},
    {"empty_file_for_window",     {""},                           USAGE_ERROR, "", "the FILE must not be empty"},
};

// Lets gtest print a case by its name when a parameterized test fails, instead of dumping the
// struct's bytes.
std::ostream &operator<<(std::ostream &out, const CommandCase &c) { return out << c.what; }

// Empty fixture; it only ties CommandCase to the parameterized tests below.
class CommandLines : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandLines, AreReadAsDocumented)
{
    const CommandCase &c = GetParam();
    // argv starts with a program name, as main would receive it. const_cast is needed because
    // parse_command_line takes char ** while the literals are const.
    std::vector<char *> argv = {const_cast<char *>("charedit")};
    for (const char *arg : c.args)
        argv.push_back(const_cast<char *>(arg));
    // The trailing null mirrors a real argv and is not counted: for {"--show", "g"} argv holds
    // four pointers and argc is 3.
    argv.push_back(nullptr);
    CommandLine line = parse_command_line((int)argv.size() - 1, argv.data());
    EXPECT_EQ(line.action, c.action);
    // Only refusals carry error_part, so this branch never inspects the other fields of a refused
    // line.
    if (c.error_part) {
        // An empty fragment would be found in any message, so it is rejected as a broken case
        // before the search.
        ASSERT_NE(c.error_part[0], '\0') << "a refusal names what it expects";
        EXPECT_NE(line.error.find(c.error_part), std::string::npos) << line.error;
        // One line that cannot drive a terminal, whatever the words held.
        for (char c : line.error)
            EXPECT_FALSE((unsigned char)c < 0x20 || c == 0x7F) << "a control character in: " << line.error;
        EXPECT_EQ(line.error.find("\xe2\x80\xae"), std::string::npos) << line.error;
        // A refusal is judged only by its action and message; its file and other fields are left
        // unspecified.
        return;
    }
    // For accepted lines every field is compared, including those the case leaves at their
    // defaults, so a parser that fills a field it should not is caught.
    EXPECT_EQ(line.error, "");
    EXPECT_EQ(line.file, c.file);
    // The case keeps C strings; they are copied into std::string so the vectors compare element by
    // element, in order.
    EXPECT_EQ(line.assignments, std::vector<std::string>(c.assignments.begin(), c.assignments.end()));
    EXPECT_EQ(line.import_path, c.import_path);
    EXPECT_EQ(line.restore_from, c.restore_from);
    EXPECT_EQ(line.json, c.json);
    EXPECT_EQ(line.no_backup, c.no_backup);
}

// The lambda names each instance after its case's what field, so failures read by case name rather
// than by index.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLines, ::testing::ValuesIn(command_cases),
                         [](const auto &info) { return std::string(info.param.what); });

// The help names every option the grammar takes, and the exit statuses.
TEST(HelpText, NamesEveryOptionAndTheExitStatuses)
{
    // Each part is a plain substring of HELP_TEXT. "\n  --  " looks for a help line that begins
    // with two spaces and a bare "--". The exit-status phrases pair 0, 1 and 2 with their
    // meanings.
    for (const char *part : {"--show", "--json", "--set NAME=VALUE", "--import JSON", "--backups FILE",
                             "--restore FILE", "--from BACKUP", "--no-backup", "--help", "--version", "\n  --  ",
                             "Exit status: 0", "1 file refused", "2 bad command line"})
        EXPECT_NE(std::string(HELP_TEXT).find(part), std::string::npos) << part;
}

} // namespace
