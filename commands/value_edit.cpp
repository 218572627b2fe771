/*
 * Turns one --set argument into a catalogue entry, an operator and a 16-bit amount, and later
 * applies it to a stored value. parse_value_edit finds the first '=' and matches the operator
 * table against the characters that end there. It then looks up the name in the catalogue and
 * checks the number with parse_decimal. apply_value_edit adds, subtracts or replaces, and wraps at
 * 16 bits.
 */
#include "value_edit.h"

#include "../catalogue/catalogue.h"

constexpr size_t MAX_DECIMAL_DIGITS = 5;  // "65535", "-32768"; more is out of range anyway

// text    kind           what follows the name
struct OperatorRow {
    const char *text;
    EditKind kind;
};
// Longest first: "STR+=1" must not read as the name "STR+".
static const OperatorRow operator_table[] = {
    {"+=", EDIT_ADD},
    {"-=", EDIT_SUBTRACT},
    {"=",  EDIT_SET},
};

// Returns true when text is digits with an optional leading '-'.
static bool is_decimal_text(const std::string &text)
{
    // A lone "-" or an empty text is not decimal, because at least one digit must follow the sign.
    size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
    return text.size() > start && text.find_first_not_of("0123456789", start) == std::string::npos;
}

bool parse_decimal(const std::string &text, long min, long max, long &out)
{
    // A '-' is taken as a sign only when min is negative. Otherwise "-5" reaches the digit loop
    // and fails on the '-'.
    size_t start = !text.empty() && text[0] == '-' && min < 0 ? 1 : 0;
    if (start == text.size())
        return false;
    // Digits are counted from the first non-zero one, so "000012" passes the length check. An
    // all-zero text gives npos and skips the check.
    size_t first = text.find_first_not_of('0', start);  // leading zeros do not count
    // The five-digit limit also keeps the loop below from growing value past what long holds.
    if (first != std::string::npos && text.size() - first > MAX_DECIMAL_DIGITS)
        return false;
    long value = 0;
    for (size_t i = start; i < text.size(); i++) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    if (start)
        value = -value;
    if (value < min || value > max)
        return false;
    out = value;
    return true;
}

bool parse_value_edit(const std::string &text, ValueEdit &edit, std::string &error)
{
    // The first '=' ends the operator. For "A=B=1", the name is "A" and the number is "B=1", which
    // then fails as no decimal.
    size_t equals = text.find('=');
    if (equals == std::string::npos) {
        error = "'" + text + "' is not NAME=VALUE, NAME+=N or NAME-=N";
        return false;
    }
    // This default is plain '='. The '=' row always matches here, so it is reached only when
    // neither two-character operator ends at equals.
    const OperatorRow *op = &operator_table[2];
    for (const OperatorRow &row : operator_table) {
        size_t length = std::char_traits<char>::length(row.text);
        // The check equals + 1 >= length keeps the compare from starting before index 0. For
        // "+=5", equals is 1 and the length is 2, so the name is empty and gets refused.
        if (equals + 1 >= length && text.compare(equals + 1 - length, length, row.text) == 0) {
            op = &row;
            break;
        }
    }
    const size_t name_end = equals + 1 - std::char_traits<char>::length(op->text);
    const std::string name = text.substr(0, name_end);
    const std::string number = text.substr(equals + 1);
    if (name.empty()) {
        error = "'" + text + "' gives no NAME before '" + op->text + "'";
        return false;
    }
    EntryMatch match = find_catalogue_entry(name);
    if (match.entry < 0) {
        error = "'" + text + "': " + match.error;
        return false;
    }
    long value = 0;
    const bool set = op->kind == EDIT_SET;
    // Set values are limited to VALUE_MIN through VALUE_MAX, while a step for += or -= is limited
    // to STEP_MIN through VALUE_MAX.
    const long min = set ? VALUE_MIN : STEP_MIN;
    const std::string what = set ? "VALUE" : "the step N";
    const std::string range = std::to_string(min) + " to " + std::to_string(VALUE_MAX);
    if (!parse_decimal(number, min, VALUE_MAX, value)) {
        // A decimal past the range is a different mistake from one that is no decimal.
        if (is_decimal_text(number))
            error = "'" + text + "': " + what + " " + number + " is out of range (" + range + ")";
        else
            error = "'" + text + "': " + what + " must be a decimal from " + range + ", got '" + number + "'";
        return false;
    }
    edit.entry = match.entry;
    edit.kind = op->kind;
    edit.amount = (uint16_t)value;  // -1 is stored as 0xFFFF, as the window shows it
    return true;
}

uint16_t apply_value_edit(uint16_t old, const ValueEdit &edit)
{
    switch (edit.kind) {
    // The sum is formed in int and then truncated, so 65535 + 2 wraps to 1.
    case EDIT_ADD:      return (uint16_t)(old + edit.amount);
    // Subtraction wraps the same way: 0 - 1 gives 65535.
    case EDIT_SUBTRACT: return (uint16_t)(old - edit.amount);
    case EDIT_SET:      break;
    }
    // EDIT_SET replaces the old value with the amount as stored.
    return edit.amount;
}
