// The editor dialog in-process: its objects, colours, list rows, step buttons
// and F1, with the library running without a display.
#include <allegro.h>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

#include "catalogue/catalogue.h"
#include "dialog/editor_dialog.h"
#include "savefile/save_file.h"
#include "support/temp_dir.h"

namespace {

// The signature every object procedure in the layout has, so the expected procs can be compared
// with the dialog's by pointer.
typedef int (*DialogProc)(int, DIALOG *, int);

// The library without a display, drawing into a bitmap of the window's size.
class HeadlessLibrary : public ::testing::Environment {
public:
    // Runs once, before any test, because the environment is registered globally below; every test
    // after it shares this library state and this screen bitmap.
    void SetUp() override
    {
        // SYSTEM_NONE starts the library with no display or input drivers; a failure here stops
        // the environment's setup.
        ASSERT_EQ(install_allegro(SYSTEM_NONE, &errno, atexit), 0);
        // At 16 bits colours pack into one 16-bit value, which the colour test's constants assume.
        set_color_depth(16);
        // The 5-6-5 layout that a 16-bit window uses.
        _rgb_r_shift_16 = 11;
        _rgb_g_shift_16 = 5;
        _rgb_b_shift_16 = 0;
        // The GUI draws through both the screen and its own target.
        screen = create_bitmap(360, 330);
        gui_set_screen(screen);
    }
};

// Registered during static initialisation; the test framework owns the environment from then on.
const ::testing::Environment *const headless = ::testing::AddGlobalTestEnvironment(new HeadlessLibrary);

// One object's expected procedure, place, size and d1, with its text where dp holds text.
struct ObjectRow {
    DialogProc proc;
    int x, y, w, h, d1;
    const char *text;  // dp as text, or null when dp is not text
};

// One row per dialog object, in the dialog's own order; the step button pairs carry d1 0, 1 and 2,
// and the click cases pair them with the first, second and third list.
const ObjectRow object_rows[EDITOR_OBJECT_COUNT] = {
    // proc               x    y    w    h  d1  text
    {d_clear_proc,         0,   0,   0,   0, 0,  nullptr},
    {d_box_proc,          10,  10, 320, 310, 0,  nullptr},
    {d_text_proc,         20,  20,   0,   0, 0,  "Name:"},
    {d_text_proc,         75,  20,   0,   0, 0,  nullptr},
    {d_text_proc,         20,  35,   0,   0, 0,  "Level:"},
    {d_text_proc,         20,  50,   0,   0, 0,  "Xp:"},
    {d_text_proc,         20,  65,   0,   0, 0,  "Skill Pts:"},
    {d_rtext_proc,       120,  35,   0,   0, 0,  nullptr},
    {d_rtext_proc,       120,  50,   0,   0, 0,  nullptr},
    {d_text_list_proc,    20,  80, 200,  70, 0,  nullptr},
    {d_rtext_proc,       120,  65,   0,   0, 0,  nullptr},
    {d_text_list_proc,    20, 160, 200,  70, 0,  nullptr},
    {d_text_list_proc,    20, 240, 200,  70, 0,  nullptr},
    {d_step_button_proc, 230, 100,  30,  30, 0,  "+"},
    {d_step_button_proc, 270, 100,  30,  30, 0,  "-"},
    {d_step_button_proc, 230, 180,  30,  30, 1,  "+"},
    {d_step_button_proc, 270, 180,  30,  30, 1,  "-"},
    {d_step_button_proc, 230, 240,  30,  30, 2,  "+"},
    {d_step_button_proc, 270, 240,  30,  30, 2,  "-"},
    {d_keyboard_proc,      0,   0,   0,   0, 47, nullptr},
    {d_yield_or_end_proc,  0,   0,   0,   0, 0,  nullptr},
};

// Tests share the dialog and value globals, so each test starts from this known state; every slot
// holds its index plus 100, for example slot 16 holds 116.
void prepare_dialog()
{
    for (size_t slot = 0; slot < VALUE_SLOT_COUNT; slot++)
        value_block[slot] = (uint16_t)(slot + 100);
    strcpy(header_fields.char_name, "ARWEN");
    header_fields.char_level = 7;
    // Formats the header texts the value objects point at; with level 7 the level text becomes "
    // 7".
    format_header_texts();
    build_catalogue();
    // Sets the objects' colours, which the colour test checks.
    apply_dialog_scheme();
    // d1 is a list's selected row and d2 its scroll offset; both go back to the top.
    for (int list : {OBJ_LIST_GROUP0, OBJ_LIST_GROUP1, OBJ_LIST_GROUP2})
        editor_dialog[list].d1 = editor_dialog[list].d2 = 0;
    // Clears focus and selection flags another test may have left on objects.
    for (int i = 0; i < EDITOR_OBJECT_COUNT; i++)
        editor_dialog[i].flags = 0;
    current_entry = 0;
}

TEST(EditorDialog, ObjectsStandWhereTheLayoutSays)
{
    prepare_dialog();
    for (int i = 0; i < EDITOR_OBJECT_COUNT; i++) {
        const DIALOG &d = editor_dialog[i];
        const ObjectRow &row = object_rows[i];
        // Failures inside the loop then name the object's index.
        SCOPED_TRACE("object " + std::to_string(i));
        EXPECT_EQ(d.proc, row.proc);
        EXPECT_EQ(d.x, row.x);
        EXPECT_EQ(d.y, row.y);
        EXPECT_EQ(d.w, row.w);
        EXPECT_EQ(d.h, row.h);
        EXPECT_EQ(d.d1, row.d1);
        EXPECT_EQ(d.key, 0);
        EXPECT_EQ(d.flags, 0);
        EXPECT_EQ(d.d2, 0);
        EXPECT_EQ(d.dp2, nullptr);
        // Rows without text have a getter, a function or a formatted buffer in dp, checked
        // separately.
        if (row.text) {
            EXPECT_STREQ((const char *)d.dp, row.text);
        }
    }
    // The array holds one more entry past the objects, with a null proc, which ends the dialog for
    // the library.
    EXPECT_EQ(editor_dialog[EDITOR_OBJECT_COUNT].proc, nullptr) << "terminator";
    EXPECT_EQ(editor_dialog[OBJ_F1_KEY].dp, (void *)on_f1_key);
    EXPECT_EQ(editor_dialog[OBJ_LIST_GROUP0].dp, (void *)list_getter_group0);
    EXPECT_EQ(editor_dialog[OBJ_LIST_GROUP1].dp, (void *)list_getter_group1);
    EXPECT_EQ(editor_dialog[OBJ_LIST_GROUP2].dp, (void *)list_getter_group2);
    // Odd indices, 13, 15 and 17 in the layout, are the "+" buttons and step up; the even ones
    // step down.
    for (int i = OBJ_FIRST_STEP_BUTTON; i <= OBJ_LAST_STEP_BUTTON; i++) {
        void *action = i % 2 ? (void *)increment_current : (void *)decrement_current;
        EXPECT_EQ(editor_dialog[i].dp3, action) << "object " << i;
    }
}

TEST(EditorDialog, HeaderTextsAreAttached)
{
    prepare_dialog();
    EXPECT_STREQ((const char *)editor_dialog[OBJ_NAME_VALUE].dp, "ARWEN");
    EXPECT_STREQ((const char *)editor_dialog[OBJ_LEVEL_VALUE].dp, " 7");
    // Pointers are compared: the objects show the formatted buffers themselves, so reformatting
    // changes what is drawn without touching the dialog.
    EXPECT_EQ(editor_dialog[OBJ_XP_VALUE].dp, xp_text);
    EXPECT_EQ(editor_dialog[OBJ_SKILL_POINTS_VALUE].dp, skill_points_text);
}

TEST(EditorDialog, ColoursArePackedFor16Bits)
{
    prepare_dialog();
    // A background of -1 leaves the text's background undrawn.
    const int light = 0xE73C, black = 0, dark = 0x18E3, mid = 0x8410, none = -1;
    // first and last are inclusive object indices.
    struct { int first, last, fg, bg; } colour_rows[] = {
        // objects   fg     bg
        {0, 0,       light, dark},
        {1, 1,       light, mid},
        {2, 8,       light, none},
        {9, 9,       black, light},
        {10, 10,     light, none},
        {11, 12,     black, light},
        {13, 19,     black, light},
        {20, 20,     light, none},
    };
    for (const auto &row : colour_rows)
        for (int i = row.first; i <= row.last; i++) {
            EXPECT_EQ(editor_dialog[i].fg, row.fg) << "object " << i;
            EXPECT_EQ(editor_dialog[i].bg, row.bg) << "object " << i;
        }
}

// Calling a getter with a negative index returns null and stores the row count; the groups'
// offsets into display_lines are 0, 19 and 19 + 32 = 51.
TEST(EditorDialog, ListGettersGiveCountsAndRows)
{
    prepare_dialog();
    struct { const char *(*getter)(int, int *); int count, offset; } groups[] = {
        {list_getter_group0, 19, 0}, {list_getter_group1, 32, 19}, {list_getter_group2, 13, 51},
    };
    for (const auto &g : groups) {
        // An impossible value, so the check proves the getter wrote the count.
        int size = -7;
        EXPECT_EQ(g.getter(-1, &size), nullptr);
        EXPECT_EQ(size, g.count);
        // Each row is the display line itself, not a copy.
        for (int row = 0; row < g.count; row++)
            EXPECT_EQ(g.getter(row, &size), display_lines[g.offset + row]);
    }
    int size;
    // The second list's first row shows slot 40, which prepare_dialog sets to 140.
    EXPECT_STREQ(list_getter_group1(0, &size), "      FIREBOLT = 140");
}

// One step button press: the list and row selected, the button pressed, the slot expected to
// change, and its value before and after.
struct ClickCase {
    const char *what;
    int list, row, button, slot;
    uint16_t start, result;
    const char *line_after;  // the stepped entry's line, or null
};

// In the last case a minus on 0 wraps the 16-bit value to 0xFFFF, which the line shows as -1.
const ClickCase click_cases[] = {
    {"first_list_row13_plus_steps_slot16", OBJ_LIST_GROUP0, 13, 13, 16, 116, 117, "        BATTLE = 117"},
    {"first_list_row8_minus_steps_slot9",  OBJ_LIST_GROUP0, 8,  14, 9,  109, 108, "        BATTLE = 108"},
    {"second_list_row0_plus_steps_slot40", OBJ_LIST_GROUP1, 0,  15, 40, 140, 141, "      FIREBOLT = 141"},
    {"second_list_last_row_minus",         OBJ_LIST_GROUP1, 31, 16, 77, 177, 176, "   MASSRESTORE = 176"},
    {"third_list_row12_plus_steps_slot92", OBJ_LIST_GROUP2, 12, 17, 92, 192, 193, "          ORNK = 193"},
    {"minus_on_zero_shows_minus_one",      OBJ_LIST_GROUP2, 0,  18, 80, 0,   0xFFFF, "         FYORA = -1"},
};

// Lets the test framework print a case by its name.
std::ostream &operator<<(std::ostream &out, const ClickCase &c) { return out << c.what; }

// A press held over the button for one look of its wait for the release, as
// a real click gives the library's button.
int held_looks;
// Pressed on the first look, then released: held_looks 1 gives 1 once, then 0.
int fake_mouse_b() { return held_looks-- > 0 ? 1 : 0; }
// One pixel inside the first step button, which the helper moves onto the button under test.
int fake_mouse_x() { return editor_dialog[OBJ_FIRST_STEP_BUTTON].x + 1; }
int fake_mouse_y() { return editor_dialog[OBJ_FIRST_STEP_BUTTON].y + 1; }

// Selects the case's row, sends msg to its button and checks that exactly
// its slot stepped, once.
void expect_button_steps(const ClickCase &c, int msg)
{
    prepare_dialog();
    value_block[c.slot] = c.start;
    // Rebuilds the lines so they show the case's start value before the press.
    refresh_display_lines();
    editor_dialog[c.list].d1 = c.row;
    ValueBlock before;
    // A copy of every slot, to prove that only the case's slot changed.
    memcpy(before, value_block, sizeof before);

    DIALOG *button = &editor_dialog[c.button];
    // The pointer over the button the click is for.
    editor_dialog[OBJ_FIRST_STEP_BUTTON].x = button->x;
    editor_dialog[OBJ_FIRST_STEP_BUTTON].y = button->y;
    // The library's own input hooks, put back after the press so later tests use them.
    int (*real_b)() = gui_mouse_b, (*real_x)() = gui_mouse_x, (*real_y)() = gui_mouse_y;
    gui_mouse_b = fake_mouse_b;
    gui_mouse_x = fake_mouse_x;
    gui_mouse_y = fake_mouse_y;
    held_looks = 1;
    // The procedure is called directly with the message, as the dialog loop would deliver it.
    EXPECT_EQ(button->proc(msg, button, 0), D_REDRAW);
    gui_mouse_b = real_b;
    gui_mouse_x = real_x;
    gui_mouse_y = real_y;
    // Back to the layout's place, or the layout test would fail after this one.
    editor_dialog[OBJ_FIRST_STEP_BUTTON].x = 230;
    editor_dialog[OBJ_FIRST_STEP_BUTTON].y = 100;
    EXPECT_EQ(value_block[c.slot], c.result);
    for (size_t slot = 0; slot < VALUE_SLOT_COUNT; slot++)
        if ((int)slot != c.slot) {
            EXPECT_EQ(value_block[slot], before[slot]) << "slot " << slot;
        }
    // The list's offset into the entries, as in the getter test: row 31 of the second list is
    // entry 50.
    int entry = c.row + (c.list == OBJ_LIST_GROUP0 ? 0 : c.list == OBJ_LIST_GROUP1 ? 19 : 51);
    EXPECT_EQ(current_entry, entry);
    EXPECT_STREQ(display_lines[entry], c.line_after);
    // After the release the button must not be left pressed.
    EXPECT_EQ(button->flags & D_SELECTED, 0) << "the button stays drawn up";
}

class StepClicks : public ::testing::TestWithParam<ClickCase> {};

TEST_P(StepClicks, ChangeTheSelectedRowsSlot) { expect_button_steps(GetParam(), MSG_CLICK); }

// Space or Enter on the focused button: the library sends it MSG_KEY.
TEST_P(StepClicks, SpaceOrEnterOnTheFocusedButtonDoesTheSame) { expect_button_steps(GetParam(), MSG_KEY); }

// Names each test after its case; the names use only letters, digits and underscores, as the
// framework needs.
INSTANTIATE_TEST_SUITE_P(Cases, StepClicks, ::testing::ValuesIn(click_cases),
                         [](const auto &info) { return std::string(info.param.what); });

// Offers a key (scancode << 8 | character) to the objects in order, as the
// library does with a key the focused object left unused; returns the
// object that used it, or -1.
int offer_key(int key_combo)
{
    for (int i = 0; i < EDITOR_OBJECT_COUNT; i++) {
        DIALOG *d = &editor_dialog[i];
        // F1's key object is skipped here so that only the step buttons can answer.
        if (d->proc == d_keyboard_proc)
            continue;  // F1's object calls on_f1_key, tested on its own
        // Each object gets the key in turn until one reports D_USED_CHAR.
        int result = d->proc(MSG_XCHAR, d, key_combo);
        if (result & D_USED_CHAR) {
            EXPECT_NE(result & D_REDRAW, 0) << "object " << i;
            return i;
        }
    }
    return -1;
}

struct KeyCase {
    const char *what;
    int focused;  // the object with the input focus
    int row;      // the row selected in every list
    int key_combo, presses;
    int used_by;  // the button that answers, or -1
    int slot;     // the slot that steps, or -1
    uint16_t start, result;
};

// (scancode << 8) | character as the library reports a key.
constexpr int key_of(int scancode, int character) { return scancode << 8 | character; }

// The button that answers follows the focused list: 13 and 14 for the first, 15 and 16 for the
// second, 17 and 18 for the third; five presses of "+" take 116 to 121.
const KeyCase key_cases[] = {
    // what                                  focused              row key                          presses used_by slot start result
    {"shifted_equals_plus_steps_first_list", OBJ_LIST_GROUP0,     13, key_of(KEY_EQUALS, '+'),     1,      13,     16,  116,  117},
    {"main_minus_steps_second_list",         OBJ_LIST_GROUP1,     0,  key_of(KEY_MINUS, '-'),      1,      16,     40,  140,  139},
    {"keypad_plus_steps_third_list",         OBJ_LIST_GROUP2,     12, key_of(KEY_PLUS_PAD, '+'),   1,      17,     92,  192,  193},
    {"keypad_minus_steps_third_list",        OBJ_LIST_GROUP2,     12, key_of(KEY_MINUS_PAD, '-'),  1,      18,     92,  192,  191},
    {"keypad_minus_without_character",       OBJ_LIST_GROUP0,     0,  key_of(KEY_MINUS_PAD, 0),    1,      14,     0,   3,    2},
    {"plus_on_another_layouts_key",          OBJ_LIST_GROUP1,     0,  key_of(KEY_CLOSEBRACE, '+'), 1,      15,     40,  140,  141},
    {"autorepeat_steps_each_time",           OBJ_LIST_GROUP0,     13, key_of(KEY_EQUALS, '+'),     5,      13,     16,  116,  121},
    {"minus_on_zero_wraps",                  OBJ_LIST_GROUP2,     0,  key_of(KEY_MINUS_PAD, '-'),  1,      18,     80,  0,    0xFFFF},
    {"unshifted_equals_changes_nothing",     OBJ_LIST_GROUP0,     13, key_of(KEY_EQUALS, '='),     1,      -1,     -1,  0,    0},
    {"plus_with_a_button_focused_nothing",   OBJ_FIRST_STEP_BUTTON, 13, key_of(KEY_EQUALS, '+'),   1,      -1,     -1,  0,    0},
    {"plus_with_nothing_focused_nothing",    -1,                  13, key_of(KEY_PLUS_PAD, '+'),   1,      -1,     -1,  0,    0},
    {"space_on_a_list_nothing",              OBJ_LIST_GROUP0,     13, key_of(KEY_SPACE, ' '),      1,      -1,     -1,  0,    0},
};

std::ostream &operator<<(std::ostream &out, const KeyCase &c) { return out << c.what; }

class StepKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(StepKeys, StepTheFocusedListsRow)
{
    const KeyCase &c = GetParam();
    prepare_dialog();
    // Every list has the same row selected, so only the focus decides whose entry steps.
    for (int list : {OBJ_LIST_GROUP0, OBJ_LIST_GROUP1, OBJ_LIST_GROUP2})
        editor_dialog[list].d1 = c.row;
    // -1 stands for no object having the focus.
    if (c.focused >= 0)
        editor_dialog[c.focused].flags |= D_GOTFOCUS;
    // Cases where nothing should step give no slot, and start is ignored.
    if (c.slot >= 0)
        value_block[c.slot] = c.start;
    ValueBlock before;
    memcpy(before, value_block, sizeof before);

    // Each press is offered separately, as autorepeat delivers it.
    for (int press = 0; press < c.presses; press++)
        EXPECT_EQ(offer_key(c.key_combo), c.used_by) << "press " << press;
    for (size_t slot = 0; slot < VALUE_SLOT_COUNT; slot++) {
        // With no stepping slot, every slot must keep its value.
        uint16_t expected = (int)slot == c.slot ? c.result : before[slot];
        EXPECT_EQ(value_block[slot], expected) << "slot " << slot;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StepKeys, ::testing::ValuesIn(key_cases),
                         [](const auto &info) { return std::string(info.param.what); });

TEST(EditorDialog, OtherMessagesGetTheLibraryButtonsResult)
{
    prepare_dialog();
    DIALOG *button = &editor_dialog[OBJ_FIRST_STEP_BUTTON];
    for (int msg : {MSG_DRAW, MSG_WANTFOCUS, MSG_GOTFOCUS, MSG_LOSTFOCUS, MSG_IDLE}) {
        // A fresh copy for each call, so the step button's own changes to the object cannot affect
        // the library button's result.
        DIALOG copy = *button;
        EXPECT_EQ(d_step_button_proc(msg, button, 0), d_button_proc(msg, &copy, 0)) << "message " << msg;
    }
    // Still its prepared value: none of these messages stepped a value.
    EXPECT_EQ(value_block[0], 100);
}

// Runs on_f1_key with standard output on path; returns its result.
int f1_with_stdout_on(const char *path, const char *mode)
{
    // Flushes first so pending output does not end up in the log.
    fflush(stdout);
    // A duplicate of the real standard output, for putting it back.
    int saved = dup(fileno(stdout));
    FILE *target = fopen(path, mode);
    if (!target)
        return -1;
    dup2(fileno(target), fileno(stdout));
    // Closing the stream leaves the duplicated descriptor in place as standard output.
    fclose(target);
    int result = on_f1_key();
    // Flushed while standard output is still the file, so F1's text lands there.
    fflush(stdout);
    // A failed write to /dev/full leaves an error flag on stdout; it is cleared so later output
    // does not inherit it.
    clearerr(stdout);
    dup2(saved, fileno(stdout));
    close(saved);
    return result;
}

#ifdef _WIN32
// A newline is written as carriage return and line feed there.
constexpr const char *F1_LOG_TEXT = "\r\nThis program";  // the log is a text stream there
#else
constexpr const char *F1_LOG_TEXT = "\nThis program";
#endif

TEST(EditorDialog, F1WritesTheLogTextAndEndsTheDialog)
{
    TempDir dir;
    std::string log = dir.file("Gdebug.txt");
    // "w" truncates the file, so it holds F1's text and nothing more.
    int result = f1_with_stdout_on(log.c_str(), "w");
    EXPECT_EQ(result, D_CLOSE | D_REDRAWME | D_WANTFOCUS);
    // The same result as a number, so a change in the flags' values also shows.
    EXPECT_EQ(result, 13);
    std::vector<uint8_t> text = read_file(log);
    // The whole file must equal the text, with nothing before or after it.
    EXPECT_EQ(std::string(text.begin(), text.end()), F1_LOG_TEXT);
}

TEST(EditorDialog, F1EndsTheDialogEvenWhenTheLogCannotBeWritten)
{
    // Every write to /dev/full fails for lack of space; F1 must still close the dialog.
    int result = f1_with_stdout_on("/dev/full", "w");
    EXPECT_NE(result & D_CLOSE, 0);
}

} // namespace
