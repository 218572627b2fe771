// The editor's one dialog: header texts, three lists of named values and a
// "+"/"-" pair beside each list.
#pragma once

#include <allegro.h>
#include <csignal>

// Objects that code refers to by position.
enum EditorObject {
    OBJ_CLEAR = 0,
    OBJ_FRAME = 1,
    OBJ_NAME_VALUE = 3,
    OBJ_LEVEL_VALUE = 7,
    OBJ_XP_VALUE = 8,
    OBJ_LIST_GROUP0 = 9,
    OBJ_SKILL_POINTS_VALUE = 10,
    OBJ_LIST_GROUP1 = 11,
    OBJ_LIST_GROUP2 = 12,
    OBJ_FIRST_STEP_BUTTON = 13,
    OBJ_LAST_STEP_BUTTON = 18,
    OBJ_F1_KEY = 19,
    OBJ_YIELD = 20,
    EDITOR_OBJECT_COUNT = 21,
};

constexpr int F1_SCANCODE = 47;  // the library's scancode for F1 (KEY_F1)

// The dialog, terminated by an all-zero object.
extern DIALOG editor_dialog[EDITOR_OBJECT_COUNT + 1];

// Packs the colours for the colour depth in force and attaches the header
// texts; call after the graphics mode is set.
void apply_dialog_scheme();

const char *list_getter_group0(int index, int *list_size);
const char *list_getter_group1(int index, int *list_size);
const char *list_getter_group2(int index, int *list_size);

// Library button that steps the value selected in its list on a click, on
// Space or Enter while it has the focus, and on its "+" or "-" key (main
// keyboard or keypad) while its list has the focus.
int d_step_button_proc(int msg, DIALOG *d, int c);

// Set (from a signal handler) to end the dialog at its next idle pass.
extern volatile sig_atomic_t dialog_end_request;

// The library's yield, which rests while nothing happens; ends the dialog
// once dialog_end_request is set.
int d_yield_or_end_proc(int msg, DIALOG *d, int c);

// Writes the F1 text to the debug log and ends the dialog.
int on_f1_key();

// The text that F1 leaves in the debug log.
extern const char F1_LOG_TEXT[];
