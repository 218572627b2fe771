#include "command_line.h"

#include <CLI/CLI.hpp>

const char USAGE_TEXT[] = "usage: charedit [OPTION]... [FILE]; see charedit --help";
const char HELP_TEXT[] =
    "usage: charedit [FILE]\n"
    "       charedit --show [--json] FILE\n"
    "       charedit --set NAME=VALUE [--set NAME=VALUE]... FILE\n"
    "       charedit --import JSON FILE\n"
    "       charedit --backups FILE\n"
    "       charedit --restore FILE [--from BACKUP]\n"
    "Edits the character in a role-playing game's saved game.\n"
    "Without FILE, the desktop's open dialog asks for the file.\n"
    "Ending the editor's window (Esc, F1 or its close button) saves the values.\n"
    "\n"
    "  --show              print the character and its 64 values\n"
    "  --json              with --show: print them as one JSON document\n"
    "  --set NAME=VALUE    set a value; NAME+=N and NAME-=N step it by N;\n"
    "                      repeat --set to change several in one save\n"
    "  --import JSON       set the values listed in a document of --show --json\n"
    "                      (- reads it from standard input)\n"
    "  --backups FILE      list the kept backups of FILE\n"
    "  --restore FILE      put the newest backup of FILE back\n"
    "  --from BACKUP       with --restore: put this backup back instead\n"
    "  --no-backup         save without keeping a backup of the previous version\n"
    "  --help              show this text and exit\n"
    "  --version           show the version and exit\n"
    "\n"
    "NAME is a label as the window shows it, in any case (str, \"MAJOR HEAL\"),\n"
    "or an entry number #0 to #63. VALUE is a decimal from -32768 to 65535.\n"
    "\n"
    "Before every save the file as it was is kept as a backup in\n"
    "$XDG_STATE_HOME/charedit/backups/ (~/.local/state/charedit/backups/ when unset;\n"
    "%LOCALAPPDATA%\\charedit\\backups\\ on Windows): the newest 10 per file,\n"
    "CHAREDIT_BACKUPS=N keeps N (0: none). --backups lists them newest first.\n"
    "\n"
    "Exit status: 0 done (or the open dialog cancelled), 1 file refused, save\n"
    "failed, output not written or no display, 2 bad command line (nothing was\n"
    "touched).\n";

namespace {

// What was given, before the checks that tie the options together.
struct Given {
    bool show = false, json = false, no_backup = false;
    std::vector<std::string> assignments;
    std::string import_path, backups_file, restore_file, restore_from, file;
    bool file_given = false;
};

// The options that choose a mode; at most one may be given.
struct ModeRow {
    const char *option;
    CommandAction action;
};
// option        action
const ModeRow mode_table[] = {
    {"--show",    SHOW_VALUES},
    {"--set",     SET_VALUES},
    {"--import",  IMPORT_VALUES},
    {"--backups", LIST_BACKUPS},
    {"--restore", RESTORE_BACKUP},
};

// Every option word of the grammar.
const char *const option_words[] = {
    "--show", "--json", "--set", "--import", "--backups", "--restore", "--from", "--no-backup",
    "--help", "--version",
};

// Returns true when word is one of the options, with or without "=VALUE".
bool is_option_word(const std::string &word)
{
    for (const char *option : option_words)
        if (word.compare(0, word.find('='), option) == 0)
            return true;
    return false;
}

// An option that takes a value, what the value is, and where it goes.
struct ValueRow {
    const char *option;
    const char *what;
    const std::string *value;
};

CommandLine usage_error(std::string message)
{
    CommandLine line;
    line.action = USAGE_ERROR;
    line.error = std::move(message);
    return line;
}

// CLI11 reports some errors over several lines; the first says what is wrong.
std::string first_line(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

// Returns the mode the given options name, or USAGE_ERROR with its message.
CommandLine choose_mode(const CLI::App &app, const Given &given)
{
    CommandLine line;
    const char *mode_option = nullptr;
    for (const ModeRow &row : mode_table) {
        if (app.count(row.option) == 0)
            continue;
        if (mode_option)
            return usage_error(std::string(mode_option) + " and " + row.option +
                               " cannot be used together");
        mode_option = row.option;
        line.action = row.action;
    }
    if (given.json && line.action != SHOW_VALUES)
        return usage_error("--json is only for --show");
    if (app.count("--from") && line.action != RESTORE_BACKUP)
        return usage_error("--from is only for --restore");
    // Only the modes that save can skip a backup.
    if (given.no_backup && (line.action == SHOW_VALUES || line.action == LIST_BACKUPS))
        return usage_error(std::string("--no-backup is not for ") + mode_option + ", which saves nothing");

    switch (line.action) {
    case LIST_BACKUPS:
    case RESTORE_BACKUP:
        // The option names the file; a second one is a mistake.
        if (given.file_given)
            return usage_error(std::string("only one file can be given: ") + mode_option +
                               " names it, got another: '" + given.file + "'");
        line.file = line.action == LIST_BACKUPS ? given.backups_file : given.restore_file;
        break;
    case RUN_EDITOR:
        line.file = given.file;
        break;
    default:
        if (!given.file_given)
            return usage_error(std::string(mode_option) + " needs a FILE");
        line.file = given.file;
        break;
    }
    if (line.file.empty() && (given.file_given || line.action != RUN_EDITOR))
        return usage_error("the FILE must not be empty");
    line.json = given.json;
    line.assignments = given.assignments;
    line.import_path = given.import_path;
    line.restore_from = given.restore_from;
    line.no_backup = given.no_backup;
    return line;
}

} // namespace

CommandLine parse_command_line(int argc, char **argv)
{
    Given given;
    CLI::App app("charedit");
    app.set_help_flag("--help");
    app.set_version_flag("--version", "");
    // Unknown words are sorted out below, with messages of our own.
    app.allow_extras();

    // A flag given a value (--show=no) would quietly turn a mode off.
    for (auto *flag : {app.add_flag("--show", given.show), app.add_flag("--json", given.json),
                       app.add_flag("--no-backup", given.no_backup)})
        flag->disable_flag_override();
    // Each --set takes one NAME=VALUE; the words after it are not more of them.
    app.add_option("--set", given.assignments)->allow_extra_args(false)->type_name("NAME=VALUE");
    app.add_option("--import", given.import_path)->type_name("JSON");
    app.add_option("--backups", given.backups_file)->type_name("FILE");
    app.add_option("--restore", given.restore_file)->type_name("FILE");
    app.add_option("--from", given.restore_from)->type_name("BACKUP");
    app.add_option("FILE", given.file);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        CommandLine line;
        line.action = SHOW_HELP;
        return line;
    } catch (const CLI::CallForVersion &) {
        CommandLine line;
        line.action = SHOW_VERSION;
        return line;
    } catch (const CLI::ParseError &error) {
        return usage_error(first_line(error.what()));
    }

    // What CLI11 left over: options it does not know, or a second file.
    bool options_done = false;
    for (const std::string &word : app.remaining()) {
        if (word == "--" && !options_done) {
            options_done = true;
        } else if (!options_done && word.size() > 1 && word[0] == '-') {
            return usage_error("unknown option '" + word + "'");
        } else {
            // "--set A=1 B=2 FILE" took B=2 for the file.
            const char *hint = given.file.find('=') != std::string::npos ? " (each NAME=VALUE needs its own --set)" : "";
            return usage_error("only one file can be given, got another: '" + word + "'" + hint);
        }
    }
    // "--restore --no-backup FILE" gave the option word as the file: say so,
    // rather than look for the backups of a file named "--no-backup".
    const ValueRow value_table[] = {
        {"--import", "JSON file", &given.import_path},
        {"--backups", "FILE", &given.backups_file},
        {"--restore", "FILE", &given.restore_file},
        {"--from", "BACKUP", &given.restore_from},
    };
    for (const ValueRow &row : value_table)
        if (app.count(row.option) && is_option_word(*row.value))
            return usage_error(std::string(row.option) + " needs a " + row.what + ", got the option '" +
                               *row.value + "'");
    given.file_given = app.count("FILE") > 0;
    return choose_mode(app, given);
}
