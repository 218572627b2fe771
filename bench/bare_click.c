/* bare_click [TITLE [X Y]]: the least a program does to answer a click by
 * drawing: one thread, one Xlib window of the editor's size, no library between. A
 * press anywhere in it steps a number and draws it at once in the row where
 * the editor draws its first value, so click_latency times both the same
 * way. The reference the editor's busy-core click-to-draw is held against:
 * what the machine itself allows. X Y place the window (there is no window
 * manager: beside the editor's). Runs until killed, Esc or the window's
 * close button. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define DEFAULT_TITLE "bare click"
#define WINDOW_WIDTH 360   /* the editor's window */
#define WINDOW_HEIGHT 330
#define ROW_X 22           /* the editor's first value row, as run.sh reads it */
#define ROW_Y 82
#define ROW_WIDTH 180
#define ROW_HEIGHT 10
#define TEXT_BASELINE 9    /* from the row's top */

/* Fills the row with the background and draws the count in it. */
static void draw_row(Display *display, Window window, GC gc, unsigned long fg, unsigned long bg,
                     unsigned long count)
{
    char text[32];
    int length = snprintf(text, sizeof text, "%lu", count);
    XSetForeground(display, gc, bg);
    XFillRectangle(display, window, gc, ROW_X, ROW_Y, ROW_WIDTH, ROW_HEIGHT);
    XSetForeground(display, gc, fg);
    XDrawString(display, window, gc, ROW_X, ROW_Y + TEXT_BASELINE, text, length);
}

int main(int argc, char **argv)
{
    const char *title = argc > 1 ? argv[1] : DEFAULT_TITLE;
    int x = argc > 3 ? atoi(argv[2]) : 0, y = argc > 3 ? atoi(argv[3]) : 0;
    Display *display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "bare_click: no display\n");
        return 1;
    }
    int screen = DefaultScreen(display);
    unsigned long fg = BlackPixel(display, screen), bg = WhitePixel(display, screen);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), x, y, WINDOW_WIDTH,
                                        WINDOW_HEIGHT, 0, fg, bg);
    XStoreName(display, window, title);
    Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &delete_window, 1);
    XSelectInput(display, window, ExposureMask | ButtonPressMask | KeyPressMask);
    GC gc = XCreateGC(display, window, 0, NULL);
    XMapWindow(display, window);

    unsigned long count = 0;
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == Expose && event.xexpose.count == 0) {
            draw_row(display, window, gc, fg, bg, count);
        } else if (event.type == ButtonPress) {
            draw_row(display, window, gc, fg, bg, ++count);
        } else if (event.type == KeyPress && XLookupKeysym(&event.xkey, 0) == XK_Escape) {
            break;
        } else if (event.type == ClientMessage && (Atom)event.xclient.data.l[0] == delete_window) {
            break;
        } else {
            continue;
        }
        XFlush(display);
    }
    XCloseDisplay(display);
    return 0;
}
