/* bare_dialog: the least an Allegro 4 program does to show what the editor
 * shows at the same size and depth: one window with a box, a button and the
 * library's yield object in do_dialog. The baseline of start-up, idle CPU and
 * memory; it runs until it is killed or Esc is pressed. */
#include <allegro.h>

#define WINDOW_TITLE "VELDIX - ORPEL" /* the same title, so one watcher finds both */
#define WINDOW_WIDTH 360
#define WINDOW_HEIGHT 330
#define COLOR_DEPTH 16 /* bits per pixel */

static char button_text[] = "OK";

static DIALOG bare_dialog[] = {
    /* proc          x    y    w    h   fg bg key flags d1 d2 dp           dp2   dp3 */
    {d_box_proc,    10,  10, 320, 310,  0, 0, 0,  0,    0, 0, NULL,        NULL, NULL},
    {d_button_proc, 230, 100, 30,  30,  0, 0, 0,  D_EXIT, 0, 0, button_text, NULL, NULL},
    {d_yield_proc,   0,   0,   0,   0,  0, 0, 0,  0,    0, 0, NULL,        NULL, NULL},
    {NULL,           0,   0,   0,   0,  0, 0, 0,  0,    0, 0, NULL,        NULL, NULL},
};

int main(void)
{
    if (allegro_init() != 0)
        return 1;
    set_window_title(WINDOW_TITLE);
    set_color_depth(COLOR_DEPTH);
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, WINDOW_WIDTH, WINDOW_HEIGHT, 0, 0) != 0)
        return 1;
    install_keyboard();
    install_mouse();
    install_timer();
    gui_fg_color = makecol(0, 0, 0);
    gui_bg_color = makecol(255, 255, 255);
    set_dialog_color(bare_dialog, gui_fg_color, gui_bg_color);
    clear_to_color(screen, gui_bg_color);
    do_dialog(bare_dialog, -1);
    return 0;
}
END_OF_MAIN()
