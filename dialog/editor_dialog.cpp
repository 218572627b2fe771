#include "editor_dialog.h"

#include <cstdio>

#include "../catalogue/catalogue.h"
#include "../savefile/save_file.h"

const char F1_LOG_TEXT[] = "\nThis program";

volatile sig_atomic_t dialog_end_request = 0;

typedef void (*StepAction)();

// A dialog field holds functions as untyped pointers, as the library's own
// examples do.
static void *as_pointer(StepAction action) { return reinterpret_cast<void *>(action); }
static void *as_pointer(const char *(*getter)(int, int *)) { return reinterpret_cast<void *>(getter); }
static void *as_pointer(int (*handler)()) { return reinterpret_cast<void *>(handler); }

static char plus_text[] = "+";
static char minus_text[] = "-";
static char name_label[] = "Name:";
static char level_label[] = "Level:";
static char xp_label[] = "Xp:";
static char skill_points_label[] = "Skill Pts:";

constexpr int LIST_WIDTH = 200;        // pixels, each of the three lists
constexpr int LIST_TEXT_CUT = 1 + 22;  // the library cuts a row's text this far before a list's right edge (scroll bar)
constexpr int FONT_WIDTH = 8;          // pixels per character of the library's font
static_assert(LIST_LINE_CHARS * FONT_WIDTH < LIST_WIDTH - LIST_TEXT_CUT
                  && (LIST_LINE_CHARS + 1) * FONT_WIDTH >= LIST_WIDTH - LIST_TEXT_CUT,
              "the catalogue's lines fit the lists exactly");

// Text pointers 3, 7, 8 and 10 are attached by apply_dialog_scheme.
DIALOG editor_dialog[EDITOR_OBJECT_COUNT + 1] = {
    // proc                x    y    w    h   fg bg key flags d1  d2 dp                              dp2      dp3
    {d_clear_proc,         0,   0,   0,   0,  0, 0, 0,  0,    0,  0, nullptr,                        nullptr, nullptr},
    {d_box_proc,          10,  10, 320, 310,  0, 0, 0,  0,    0,  0, nullptr,                        nullptr, nullptr},
    {d_text_proc,         20,  20,   0,   0,  0, 0, 0,  0,    0,  0, name_label,                     nullptr, nullptr},
    {d_text_proc,         75,  20,   0,   0,  0, 0, 0,  0,    0,  0, nullptr,                        nullptr, nullptr},
    {d_text_proc,         20,  35,   0,   0,  0, 0, 0,  0,    0,  0, level_label,                    nullptr, nullptr},
    {d_text_proc,         20,  50,   0,   0,  0, 0, 0,  0,    0,  0, xp_label,                       nullptr, nullptr},
    {d_text_proc,         20,  65,   0,   0,  0, 0, 0,  0,    0,  0, skill_points_label,             nullptr, nullptr},
    {d_rtext_proc,       120,  35,   0,   0,  0, 0, 0,  0,    0,  0, nullptr,                        nullptr, nullptr},
    {d_rtext_proc,       120,  50,   0,   0,  0, 0, 0,  0,    0,  0, nullptr,                        nullptr, nullptr},
    {d_text_list_proc,    20,  80, LIST_WIDTH,  70,  0, 0, 0,  0,    0,  0, as_pointer(list_getter_group0), nullptr, nullptr},
    {d_rtext_proc,       120,  65,   0,   0,  0, 0, 0,  0,    0,  0, nullptr,                        nullptr, nullptr},
    {d_text_list_proc,    20, 160, LIST_WIDTH,  70,  0, 0, 0,  0,    0,  0, as_pointer(list_getter_group1), nullptr, nullptr},
    {d_text_list_proc,    20, 240, LIST_WIDTH,  70,  0, 0, 0,  0,    0,  0, as_pointer(list_getter_group2), nullptr, nullptr},
    {d_step_button_proc, 230, 100,  30,  30,  0, 0, 0,  0,    0,  0, plus_text,                      nullptr, as_pointer(increment_current)},
    {d_step_button_proc, 270, 100,  30,  30,  0, 0, 0,  0,    0,  0, minus_text,                     nullptr, as_pointer(decrement_current)},
    {d_step_button_proc, 230, 180,  30,  30,  0, 0, 0,  0,    1,  0, plus_text,                      nullptr, as_pointer(increment_current)},
    {d_step_button_proc, 270, 180,  30,  30,  0, 0, 0,  0,    1,  0, minus_text,                     nullptr, as_pointer(decrement_current)},
    {d_step_button_proc, 230, 240,  30,  30,  0, 0, 0,  0,    2,  0, plus_text,                      nullptr, as_pointer(increment_current)},
    {d_step_button_proc, 270, 240,  30,  30,  0, 0, 0,  0,    2,  0, minus_text,                     nullptr, as_pointer(decrement_current)},
    {d_keyboard_proc,      0,   0,   0,   0,  0, 0, 0,  0,   F1_SCANCODE, 0, as_pointer(on_f1_key), nullptr, nullptr},
    {d_yield_or_end_proc,  0,   0,   0,   0,  0, 0, 0,  0,    0,  0, nullptr,                        nullptr, nullptr},
    {nullptr,              0,   0,   0,   0,  0, 0, 0,  0,    0,  0, nullptr,                        nullptr, nullptr},
};

static_assert(sizeof editor_dialog / sizeof editor_dialog[0] == EDITOR_OBJECT_COUNT + 1,
              "21 objects and the terminator");

// colour        red  green blue
constexpr int LIGHT_GREY = 230;
constexpr int DARK_GREY  = 30;
constexpr int MID_GREY   = 130;
constexpr int NO_BACKGROUND = -1;

void apply_dialog_scheme()
{
    const int light = makecol(LIGHT_GREY, LIGHT_GREY, LIGHT_GREY);
    const int black = makecol(0, 0, 0);
    // Later steps override earlier ones; the order yields the colour table.
    for (DIALOG *d = editor_dialog; d->proc; d++) {
        d->fg = light;
        d->bg = NO_BACKGROUND;
    }
    for (int i = OBJ_FIRST_STEP_BUTTON; i <= OBJ_F1_KEY; i++) {
        editor_dialog[i].bg = light;
        editor_dialog[i].fg = black;
    }
    for (int i : {OBJ_LIST_GROUP0, OBJ_LIST_GROUP1, OBJ_LIST_GROUP2}) {
        editor_dialog[i].bg = light;
        editor_dialog[i].fg = black;
    }
    editor_dialog[OBJ_CLEAR].bg = makecol(DARK_GREY, DARK_GREY, DARK_GREY);
    editor_dialog[OBJ_FRAME].bg = makecol(MID_GREY, MID_GREY, MID_GREY);
    editor_dialog[OBJ_FRAME].fg = light;

    editor_dialog[OBJ_NAME_VALUE].dp = header_fields.char_name;
    editor_dialog[OBJ_LEVEL_VALUE].dp = level_text;
    editor_dialog[OBJ_XP_VALUE].dp = xp_text;
    editor_dialog[OBJ_SKILL_POINTS_VALUE].dp = skill_points_text;
}

// Row getter of one list: the count for a negative index, else the line.
static const char *group_line(int group, int index, int *list_size)
{
    const CatalogueGroup &g = catalogue_groups[group];
    if (index < 0) {
        *list_size = g.count;
        return nullptr;
    }
    return display_lines[g.offset + index];
}

const char *list_getter_group0(int index, int *list_size) { return group_line(0, index, list_size); }
const char *list_getter_group1(int index, int *list_size) { return group_line(1, index, list_size); }
const char *list_getter_group2(int index, int *list_size) { return group_line(2, index, list_size); }

// list object   group
static const int list_objects[GROUP_COUNT] = {OBJ_LIST_GROUP0, OBJ_LIST_GROUP1, OBJ_LIST_GROUP2};

// Keys that step as a button does: the sign the button is labelled with, as
// any layout types it, and the keypad's key of that sign.
// label  keypad key
static const struct StepKey {
    char label;
    int keypad_scancode;
} step_keys[] = {
    {'+', KEY_PLUS_PAD},
    {'-', KEY_MINUS_PAD},
};

// Returns whether the key (the library's scancode << 8 | character) stands
// for the step button d.
static bool key_is_for_button(int key_combo, const DIALOG *d)
{
    const char label = static_cast<const char *>(d->dp)[0];
    for (const StepKey &k : step_keys)
        if (k.label == label && ((key_combo & 0xFF) == label || (key_combo >> 8) == k.keypad_scancode))
            return true;
    return false;
}

// Returns whether the list beside the step button d has the input focus.
static bool own_list_has_focus(const DIALOG *d)
{
    return d->d1 >= 0 && d->d1 < GROUP_COUNT && (editor_dialog[list_objects[d->d1]].flags & D_GOTFOCUS);
}

// Steps the row selected in the list of the step button d, the one way a
// click and a key both take; returns D_REDRAW.
static int step_selected_row(const DIALOG *d)
{
    if (d->d1 >= 0 && d->d1 < GROUP_COUNT)
        current_entry = editor_dialog[list_objects[d->d1]].d1 + catalogue_groups[d->d1].offset;
    reinterpret_cast<StepAction>(d->dp3)();
    refresh_display_lines();
    return D_REDRAW;
}

int d_step_button_proc(int msg, DIALOG *d, int c)
{
    if (!d->dp3)
        return d_button_proc(msg, d, c);
    switch (msg) {
    case MSG_KEY:
        // Space or Enter on the focused button: one step, as a click. The
        // library's own answer would leave the button drawn pressed.
        return step_selected_row(d);
    case MSG_XCHAR:
        // "+" or "-" typed while this button's list has the focus; the
        // key's autorepeat sends it again, and each one steps.
        if (own_list_has_focus(d) && key_is_for_button(c, d))
            return step_selected_row(d) | D_USED_CHAR;
        return D_O_K;
    case MSG_CLICK:
    {
        // The library tracks the press until release; a click steps once
        // wherever the pointer was let go. A press that the dialog's end
        // cut short (a signal) is no click.
        const int tracked = d_button_proc(msg, d, c);
        // The library's button toggles its pressed look on each click, as a
        // toggle would; a step button springs back.
        d->flags &= ~D_SELECTED;
        if (tracked & D_CLOSE)
            return tracked;
        return step_selected_row(d);
    }
    default:
        return d_button_proc(msg, d, c);
    }
}

int on_f1_key()
{
    // The log is a convenience: F1 ends the dialog whether or not it could be written.
    fputs(F1_LOG_TEXT, stdout);
    fflush(stdout);
    return D_CLOSE | D_REDRAWME | D_WANTFOCUS;
}

int d_yield_or_end_proc(int msg, DIALOG *d, int c)
{
    int result = d_yield_proc(msg, d, c);
    if (msg == MSG_IDLE && dialog_end_request)
        return result | D_CLOSE;
    return result;
}
