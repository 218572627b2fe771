/* signal_dialog: a window idling in do_dialog on the patched Allegro, with
 * its own SIGTERM handler (installed over the library's) that only sets a
 * flag. Its dialog procedure closes the dialog on the first pass that sees
 * the flag; then it prints "closed" and exits 0. It shows that a signal
 * ends the idle wait for input, so the flag is seen without other input. */
#include <allegro.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#define WINDOW_TITLE "signal dialog"
#define WINDOW_WIDTH 120
#define WINDOW_HEIGHT 80
#define COLOR_DEPTH 16 /* bits per pixel */

static volatile sig_atomic_t stop_asked = 0;

/* Notes the signal; the dialog acts on it. */
static void on_signal(int signal_number)
{
    (void)signal_number;
    stop_asked = 1;
}

/* Closes the dialog once the flag is set; otherwise does nothing. */
static int flag_proc(int msg, DIALOG *d, int c)
{
    (void)d;
    (void)c;
    return msg == MSG_IDLE && stop_asked ? D_CLOSE : D_O_K;
}

static DIALOG signal_dialog[] = {
    /* proc       x  y  w  h  fg bg key flags d1 d2 dp    dp2   dp3 */
    {flag_proc,    0, 0, 0, 0, 0, 0, 0,  0,    0, 0, NULL, NULL, NULL},
    {d_yield_proc, 0, 0, 0, 0, 0, 0, 0,  0,    0, 0, NULL, NULL, NULL},
    {NULL,         0, 0, 0, 0, 0, 0, 0,  0,    0, 0, NULL, NULL, NULL},
};

int main(void)
{
    struct sigaction action;
    if (allegro_init() != 0)
        return 1;
    set_window_title(WINDOW_TITLE);
    set_color_depth(COLOR_DEPTH);
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, WINDOW_WIDTH, WINDOW_HEIGHT, 0, 0) != 0)
        return 1;
    install_keyboard();
    install_mouse();
    install_timer();
    /* poll() ends with EINTR whether or not SA_RESTART is set. */
    memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, NULL);
    do_dialog(signal_dialog, -1);
    puts("closed");
    return 0;
}
END_OF_MAIN()
