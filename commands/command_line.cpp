#include "command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>

#include "../text/printable.h"

const char USAGE_TEXT[] = "usage: charedit [OPTION]... [FILE]; see charedit --help";
const char HELP_TEXT[] =
    "usage: charedit [FILE]\n"
    "       charedit --show [--json] FILE\n"
    "       charedit --set NAME=VALUE [--set NAME=VALUE]... FILE\n"
    "       charedit --import JSON FILE\n"
    "       charedit --backups [--json] FILE\n"
    "       charedit --diff FILE [BACKUP]\n"
    "       charedit --restore FILE [--from BACKUP]\n"
    "Edits the character in a role-playing game's saved game.\n"
    "Without FILE, the desktop's open dialog asks for the file.\n"
    "Ending the editor's window (Esc, F1 or its close button) saves the values\n"
    "changed in it; edits that cannot be saved are kept as unsaved edits.\n"
    "\n"
    "  --show              print the character and its 64 values\n"
    "  --json              with --show or --backups: print one JSON document\n"
    "  --set NAME=VALUE    set a value; NAME+=N and NAME-=N step it by N;\n"
    "                      repeat --set to change several in one save\n"
    "  --import JSON       set the values listed in a document of --show --json\n"
    "                      (- reads it from standard input)\n"
    "  --backups FILE      list the kept backups of FILE, each with what differs\n"
    "                      from the file now (BACKUP'S VALUE -> FILE'S)\n"
    "  --diff FILE [BACKUP] print every value that differs between FILE and\n"
    "                      BACKUP (default: the newest backup that differs)\n"
    "  --restore FILE      put back the newest backup of FILE that differs from it\n"
    "  --from BACKUP       with --restore: put this backup back instead\n"
    "  --no-backup         save without keeping a backup of the previous version\n"
    "  --help              show this text and exit\n"
    "  --version           show the version and exit\n"
    "  --                  end of the options: the word after it is the FILE, even\n"
    "                      one that starts with - (charedit --restore -- -odd.sav)\n"
    "\n"
    "NAME is a label as the window shows it, in any case (str, \"MAJOR HEAL\"),\n"
    "or an entry number #0 to #63. VALUE is a decimal from -32768 to 65535.\n"
    "\n"
    "Before every save the file as it was is kept as a backup in\n"
    "$XDG_STATE_HOME/charedit/backups/ (~/.local/state/charedit/backups/ when unset;\n"
    "%LOCALAPPDATA%\\charedit\\backups\\ on Windows): the newest 10 per file,\n"
    "CHAREDIT_BACKUPS=N keeps N (0: none). --backups lists them newest first.\n"
    "Edits a window could not save are kept there too (the newest 10 per file,\n"
    "CHAREDIT_KEPT_EDITS=N keeps N) and offered back when the file is next opened.\n"
    "\n"
    "Exit status: 0 done (or the open dialog cancelled), 1 file refused, save\n"
    "failed, output not written or no display, 2 bad command line (nothing was\n"
    "touched).\n";

namespace {

constexpr const char *END_OF_OPTIONS = "--";

// What was given, before the checks that tie the options together.
struct Given {
    bool show = false, json = false, no_backup = false;
    std::vector<std::string> assignments;
    std::string import_path, backups_file, restore_file, restore_from, diff_file;
    std::vector<std::string> files;  // the words that are no option, in order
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
    {"--diff",    DIFF_BACKUP},
};

// The options that take no value.
const char *const flag_words[] = {"--show", "--json", "--no-backup", "--help", "--version"};

// The options that take one: what the value is, whether the option may be
// repeated, whether its FILE may come after "--" instead (--restore --
// -odd.sav), and the flag that may stand between it and its FILE
// (--backups --json FILE).
struct ValueOptionRow {
    const char *option;
    const char *what;
    bool repeats;
    bool file_after_dashes;
    const char *flag_before_file;
};
// option        what          repeats  file after --  flag before the FILE
const ValueOptionRow value_options[] = {
    {"--set",     "NAME=VALUE", true,    false,         nullptr},
    {"--import",  "JSON file",  false,   false,         nullptr},
    {"--backups", "FILE",       false,   true,          "--json"},
    {"--restore", "FILE",       false,   true,          nullptr},
    {"--from",    "BACKUP",     false,   false,         nullptr},
    {"--diff",    "FILE",       false,   true,          nullptr},
};

// Returns the row of the value option named by word ("--set" or "--set=..."), or nullptr.
const ValueOptionRow *find_value_option(const std::string &word)
{
    for (const ValueOptionRow &row : value_options)
        if (word.compare(0, word.find('='), row.option) == 0)
            return &row;
    return nullptr;
}

// Returns the flag named by word ("--show" or "--show=..."), or nullptr.
const char *find_flag(const std::string &word)
{
    for (const char *flag : flag_words)
        if (word.compare(0, word.find('='), flag) == 0)
            return flag;
    return nullptr;
}

// Returns true when word is one of the options, with or without "=VALUE".
bool is_option_word(const std::string &word)
{
    return find_flag(word) || find_value_option(word);
}

// Every word quoted in a message comes from outside: it is made printable
// here, where each refusal of the command line is made.
std::string quote(const std::string &word)
{
    return "'" + printable(word) + "'";
}

CommandLine usage_error(std::string message)
{
    CommandLine line;
    line.action = USAGE_ERROR;
    line.error = std::move(message);
    return line;
}

// Refuses what CLI11 cannot tell or name (it reads "--from=" as "--from", skips option words for values and refuses
// "--show=no" naming no word): a flag given a value, a value missing, empty or another option. dashes_follow: "--"
// ends words. Returns "" or the refusal.
std::string check_option_words(const std::vector<std::string> &words, bool dashes_follow)
{
    for (size_t i = 0; i < words.size(); i++) {
        const std::string &word = words[i];
        const bool joined = word.find('=') != std::string::npos;
        if (const char *flag = find_flag(word)) {
            if (joined)
                return std::string(flag) + " takes no value, got " + quote(word);
            continue;
        }
        const ValueOptionRow *row = find_value_option(word);
        if (!row)
            continue;
        // "--restore --no-backup -- FILE": the FILE comes after "--";
        // "--backups --json FILE": after the flag.
        const bool flag_next = row->flag_before_file && i + 1 < words.size() && words[i + 1] == row->flag_before_file;
        if (flag_next && !joined)
            continue;
        const bool file_later = row->file_after_dashes && dashes_follow;
        std::string value;
        if (joined) {
            value = word.substr(word.find('=') + 1);
        } else if (i + 1 < words.size() && !(file_later && is_option_word(words[i + 1]))) {
            value = words[++i];
        } else if (file_later) {
            continue;
        } else {
            return std::string(row->option) + " needs a " + row->what + " after it";
        }
        if (value.empty())
            return std::string(row->option) + " needs a " + row->what + ", got ''";
        // "--restore --no-backup FILE" would give the option word as the file:
        // say so, rather than look for the backups of a file named "--no-backup".
        if (is_option_word(value))
            return std::string(row->option) + " needs a " + row->what + ", got the option " + quote(value);
    }
    return "";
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
    if (given.json && line.action != SHOW_VALUES && line.action != LIST_BACKUPS)
        return usage_error("--json is only for --show and --backups");
    if (app.count("--from") && line.action != RESTORE_BACKUP)
        return usage_error("--from is only for --restore");
    // Only the modes that save can skip a backup.
    if (given.no_backup && (line.action == SHOW_VALUES || line.action == LIST_BACKUPS || line.action == DIFF_BACKUP))
        return usage_error(std::string("--no-backup is not for ") + mode_option + ", which saves nothing");

    std::vector<std::string> files = given.files;
    const std::string option_file = line.action == LIST_BACKUPS ? given.backups_file
                                    : line.action == RESTORE_BACKUP ? given.restore_file
                                    : line.action == DIFF_BACKUP ? given.diff_file : "";
    // --diff FILE BACKUP: the word after the FILE names the backup.
    std::string diff_backup;
    if (line.action == DIFF_BACKUP && files.size() == (option_file.empty() ? 2u : 1u)) {
        diff_backup = files.back();
        files.pop_back();
        if (diff_backup.empty())
            return usage_error("--diff needs a BACKUP, got ''");
    }
    if (!option_file.empty() && !files.empty())
        return usage_error(std::string("only one file can be given: ") + mode_option + " names it, got another: " +
                           quote(files[0]));
    if (files.size() > 1) {
        // "--set A=1 B=2 FILE" took B=2 for the file.
        const char *hint = files[0].find('=') != std::string::npos ? " (each NAME=VALUE needs its own --set)" : "";
        return usage_error("only one file can be given, got another: " + quote(files[1]) + hint);
    }
    line.file = !option_file.empty() ? option_file : files.empty() ? "" : files[0];
    if (files.empty() && option_file.empty() && line.action != RUN_EDITOR) {
        // The FILE may have been taken as the value of the option before it.
        if (line.action == SET_VALUES && given.assignments.back().find('=') == std::string::npos)
            return usage_error("no FILE is given: " + quote(given.assignments.back()) +
                               " was taken as the NAME=VALUE of the last --set");
        if (line.action == IMPORT_VALUES)
            return usage_error("no FILE is given: " + quote(given.import_path) +
                               " was taken as the JSON file of --import, which needs both");
        return usage_error(std::string(mode_option) + " needs a FILE");
    }
    if (line.file.empty() && !files.empty())
        return usage_error("the FILE must not be empty");
    line.json = given.json;
    line.assignments = given.assignments;
    line.import_path = given.import_path;
    line.restore_from = line.action == DIFF_BACKUP ? diff_backup : given.restore_from;
    line.no_backup = given.no_backup;
    return line;
}

} // namespace

CommandLine parse_command_line(int argc, char **argv)
{
    // "--" ends the options in every mode: the option parser sees only the
    // words before it, and every word after it is a FILE.
    std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc), after_dashes;
    auto dashes = std::find(words.begin(), words.end(), END_OF_OPTIONS);
    const bool dashes_given = dashes != words.end();
    if (dashes_given) {
        after_dashes.assign(dashes + 1, words.end());
        words.erase(dashes, words.end());
    }

    Given given;
    CLI::App app("charedit");
    app.set_help_flag("--help");
    app.set_version_flag("--version", "");
    // Unknown words are sorted out below, with messages of our own.
    app.allow_extras();
    // A path may start with "/" on Windows too (under Wine every Unix path
    // does): no word is read as a /option.
    app.allow_windows_style_options(false);

    // A flag given a value (--show=no) would quietly turn a mode off.
    for (auto *flag : {app.add_flag("--show", given.show), app.add_flag("--json", given.json),
                       app.add_flag("--no-backup", given.no_backup)})
        flag->disable_flag_override();
    // Each --set takes one NAME=VALUE; the words after it are not more of them.
    app.add_option("--set", given.assignments)->allow_extra_args(false)->type_name("NAME=VALUE");
    // The others are counted after the parse, to say which was given twice.
    const auto once = CLI::MultiOptionPolicy::TakeLast;
    app.add_option("--import", given.import_path)->type_name("JSON")->multi_option_policy(once);
    // Their FILE may follow "--" instead: "--restore -- -odd.sav".
    app.add_option("--backups", given.backups_file)->type_name("FILE")->expected(0, 1)->multi_option_policy(once);
    app.add_option("--restore", given.restore_file)->type_name("FILE")->expected(0, 1)->multi_option_policy(once);
    app.add_option("--from", given.restore_from)->type_name("BACKUP")->multi_option_policy(once);
    app.add_option("--diff", given.diff_file)->type_name("FILE")->expected(0, 1)->multi_option_policy(once);
    app.add_option("FILE", given.files);

    // --help and --version win over any mistake, as before the checks.
    for (const std::string &word : words) {
        if (word == "--help" || word == "--version") {
            CommandLine line;
            line.action = word == "--help" ? SHOW_HELP : SHOW_VERSION;
            return line;
        }
    }
    const std::string mistake = check_option_words(words, dashes_given);
    if (!mistake.empty())
        return usage_error(mistake);
    try {
        std::vector<std::string> reversed(words.rbegin(), words.rend());  // CLI11 reads the vector from its back
        app.parse(reversed);
    } catch (const CLI::ParseError &) {
        // The checks above leave the parser nothing to refuse.
        return usage_error("cannot read the command line");
    }
    for (const ValueOptionRow &row : value_options)
        if (!row.repeats && app.count(row.option) > 1)
            return usage_error(std::string(row.option) + " can be given only once");

    // What CLI11 left over: options it does not know.
    for (const std::string &word : app.remaining())
        return usage_error((word.size() > 1 && word[0] == '-' ? "unknown option " : "unexpected word ") + quote(word));
    given.files.insert(given.files.end(), after_dashes.begin(), after_dashes.end());
    return choose_mode(app, given);
}
