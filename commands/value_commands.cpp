// --show, --set and --import: each reads its whole request first, so a bad
// one is refused before the file is touched, then loads the file the way the
// window does and saves through the same write-back.
#include "value_commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <vector>

#include "command_line.h"
#include "../catalogue/catalogue.h"
#include "../savefile/failure.h"
#include "../savefile/file_ops.h"
#include "../savefile/save_file.h"
#include "../transaction/save_transaction.h"
#include "../catalogue/character.h"
#include "report.h"
#include "value_document.h"
#include "value_edit.h"

constexpr size_t MAX_DOCUMENT_SIZE = 4 * 1024 * 1024;  // bytes; a full document has about 10 KiB
constexpr const char *STANDARD_INPUT_NAME = "-";

// Refuses the command line with message. Returns the exit status.
static int refuse_request(const std::string &message)
{
    return report_line(EXIT_USAGE, message);
}

// The file could not be read or saved: the window's text, without its box.
static int refuse_file(const char *text)
{
    return report_line(EXIT_FAILED, text);
}

// Opens and loads the file of line. Returns 0, or -1 with the reason in
// failure_text().
static int load_file(const CommandLine &line)
{
    if (open_character_file(line.file.c_str()) != 0 || load_character() != 0)
        return -1;
    return 0;
}

// Lets change edit value_block as the transaction loaded it under the
// file's lock (from the locked file, not its path) and saves it in the same
// transaction as the window. Returns the exit status.
static int change_and_save(const CommandLine &line, const std::function<void()> &change)
{
    int result = save_transaction(line.file.c_str(), [&] {
        format_header_texts();
        build_catalogue();
        change();
        return 0;
    });
    return result == 0 ? EXIT_NORMAL : refuse_file(failure_text());
}

// Reads the whole document at path ("-": standard input). Returns true, or
// false with error saying why.
static bool read_document(const std::string &path, std::string &text, std::string &error)
{
    const bool from_input = path == STANDARD_INPUT_NAME;
    // Through the file operations: on Windows, fopen() reads path in the ANSI code page.
    int fd = from_input ? -1 : file_ops.open(path.c_str(), O_RDONLY, 0);
    FILE *file = from_input ? stdin : fd < 0 ? nullptr : fdopen(fd, "rb");
    if (!from_input && fd >= 0 && !file)
        file_ops.close(fd);
    if (!file) {
        error = "cannot read '" + path + "': " + strerror(errno);
        return false;
    }
    text.clear();
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0 && text.size() <= MAX_DOCUMENT_SIZE)
        text.append(chunk, n);
    bool failed = ferror(file) != 0;
    int saved = errno;
    if (!from_input)
        fclose(file);
    if (failed) {
        error = "cannot read '" + path + "': " + strerror(saved);
        return false;
    }
    if (text.size() > MAX_DOCUMENT_SIZE) {
        error = "'" + path + "' is too large for a document of --show --json (more than " +
                std::to_string(MAX_DOCUMENT_SIZE) + " bytes)";
        return false;
    }
    return true;
}

int run_show(const CommandLine &line)
{
    if (load_file(line) != 0)
        return refuse_file(failure_text());
    // Whether it all reached standard output is checked once, as the run ends.
    const std::string text = line.json ? format_show_json() : format_show_text();
    fwrite(text.data(), 1, text.size(), stdout);
    return EXIT_NORMAL;
}

int run_set(const CommandLine &line)
{
    std::vector<ValueEdit> edits;
    for (const std::string &text : line.assignments) {
        ValueEdit edit;
        std::string error;
        if (!parse_value_edit(text, edit, error))
            return refuse_request("--set " + error);
        edits.push_back(edit);
    }
    // In the order given, so STR=5 --set STR+=1 gives 6; one save for all.
    return change_and_save(line, [&] {
        for (const ValueEdit &edit : edits) {
            uint16_t &slot = value_block[catalogue[edit.entry].slot];
            slot = apply_value_edit(slot, edit);
        }
    });
}

int run_import(const CommandLine &line)
{
    std::string text, error;
    std::vector<ImportedValue> values;
    if (!read_document(line.import_path, text, error))
        return refuse_request("--import " + error);
    if (!parse_value_document(text, values, error))
        return refuse_request("--import " + line.import_path + ": " + error);
    return change_and_save(line, [&] {
        for (const ImportedValue &imported : values)
            value_block[catalogue[imported.entry].slot] = imported.value;
    });
}
