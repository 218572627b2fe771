#include <allegro.h>

#include "../dialog/editor_dialog.h"
#include "../resources/charedit_icon.h"
#include "shell.h"

constexpr const char *WINDOW_TITLE = "VELDIX - ORPEL";
constexpr int WINDOW_WIDTH  = 360;
constexpr int WINDOW_HEIGHT = 330;
constexpr int COLOR_DEPTH   = 16;  // bits per pixel

// The window's close button does what Esc does: it ends the dialog, and the
// write-back follows. The library calls this on its own thread, where it
// also delivers real key presses.
static void on_close_button()
{
    simulate_keypress(KEY_ESC << 8 | 27);
}

void setup_display()
{
    allegro_init();
    set_window_title(WINDOW_TITLE);
    set_color_depth(COLOR_DEPTH);
    use_window_icon();
    set_gfx_mode(GFX_AUTODETECT_WINDOWED, WINDOW_WIDTH, WINDOW_HEIGHT, 0, 0);
    install_keyboard();
    install_mouse();
    install_timer();
    set_close_button_callback(on_close_button);
    apply_dialog_scheme();
}
