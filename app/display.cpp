#include <allegro.h>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../dialog/editor_dialog.h"
#include "../resources/charedit_icon.h"
#include "../savefile/failure.h"
#include "../text/printable.h"
#include "shell.h"
#include "window_ends.h"

constexpr const char *WINDOW_TITLE = "VELDIX - ORPEL";
constexpr int WINDOW_WIDTH  = 360;
constexpr int WINDOW_HEIGHT = 330;
constexpr int COLOR_DEPTH   = 16;  // bits per pixel
constexpr size_t MISSING_DISPLAY_TEXT_SIZE = ALLEGRO_ERROR_SIZE + 64;  // bytes, with terminator

// The window's close button does what Esc does: it ends the dialog, and the
// write-back follows. The library calls this on its own thread, where it
// also delivers real key presses.
static void on_close_button()
{
    simulate_keypress(KEY_ESC << 8 | 27);
}

void show_lock_wait(const std::string &holder)
{
    const std::string who = holder.empty() ? "another program" : printable(holder);
    if (!begin_display_call())
        return;
    set_window_title((std::string(WINDOW_TITLE) + " - saving: waiting for " + who + " to let go of the file").c_str());
    end_display_call();
}

// Without the library or the window the dialog cannot run at all, so these
// two are checked; the input devices are not (the dialog still shows and
// the close button still works without them).
int setup_display()
{
    use_window_icon();
    if (allegro_init() != 0) {
        // The X11 driver leaves no text when it cannot reach the display.
        if (allegro_error[0])
            return fail("Cannot start the graphics library: %s", allegro_error);
        char missing[MISSING_DISPLAY_TEXT_SIZE];
        describe_missing_display(missing, sizeof missing, "Cannot open the editor's window");
        return fail(std::string(missing));
    }
    set_window_title(WINDOW_TITLE);
    set_color_depth(COLOR_DEPTH);
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, WINDOW_WIDTH, WINDOW_HEIGHT, 0, 0) != 0)
        return fail("Cannot open the editor's window: %s", allegro_error);
    install_keyboard();
    // Ctrl+Alt+End would end the editor as a signal does; Esc is the way out.
    three_finger_flag = FALSE;
    install_mouse();
    install_timer();
    set_close_button_callback(on_close_button);
    apply_dialog_scheme();
    return 0;
}
