// Fuzz entry over the reading of an --import document: the JSON parser with
// its bounds (depth, keys given twice, NUL bytes) and the checks of each
// entry. Any input must either be refused with one short line, or give
// entries the program has, each once, that read back the same from a
// document written for them. Built with libFuzzer by `make fuzz`; replayed
// over tests/fuzz/import_corpus (documents of --show --json among them) and
// tests/fuzz/import_regressions (inputs that once broke it) by
// fuzz_import_replay in every test run.
//
// Input: the document's bytes, as they would be read from the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "commands/value_document.h"

namespace {

constexpr size_t MAX_MESSAGE_SIZE = 300;  // bytes: one line, whatever the document held

[[noreturn]] void broken(const char *what, const std::string &detail)
{
    fprintf(stderr, "fuzz_import_document: %s: %.300s\n", what, detail.c_str());
    abort();
}

// Returns a document listing values, as --show --json lists them.
std::string document_for(const std::vector<ImportedValue> &values)
{
    std::string text = "{\"values\": [";
    for (size_t i = 0; i < values.size(); i++) {
        const int entry = values[i].entry;
        text += (i ? ", " : "") + std::string("{\"entry\": ") + std::to_string(entry) + ", \"label\": \"" +
                catalogue_label(entry) + "\", \"slot\": " + std::to_string(catalogue_slot(entry)) +
                ", \"value\": " + std::to_string((int16_t)values[i].value) + "}";
    }
    return text + "]}";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<ImportedValue> values;
    std::string error;
    if (!parse_value_document(text, values, error)) {
        if (error.empty())
            broken("refused without a reason", text);
        if (error.find('\n') != std::string::npos || error.size() > MAX_MESSAGE_SIZE)
            broken("the refusal is not one short line", error);
        return 0;
    }
    if (!error.empty())
        broken("accepted with a reason to refuse", error);
    if (text.find('\0') != std::string::npos)
        broken("accepted a NUL byte", text);
    std::vector<bool> seen(CATALOGUE_SIZE, false);
    for (const ImportedValue &value : values) {
        if (value.entry < 0 || value.entry >= CATALOGUE_SIZE)
            broken("an entry the program does not have", std::to_string(value.entry));
        if (seen[value.entry])
            broken("an entry given twice", std::to_string(value.entry));
        seen[value.entry] = true;
    }
    // What was accepted means the same written again.
    std::vector<ImportedValue> again;
    if (!parse_value_document(document_for(values), again, error))
        broken("the values do not read back", error);
    if (again.size() != values.size())
        broken("the values read back in another number", document_for(again));
    for (size_t i = 0; i < values.size(); i++)
        if (again[i].entry != values[i].entry || again[i].value != values[i].value)
            broken("the values read back differently", document_for(again));
    return 0;
}
