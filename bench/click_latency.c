/* click_latency TITLE CLICKS BUTTON_X BUTTON_Y ROW_X ROW_Y ROW_W ROW_H [TIMES_FILE]
 *
 * Clicks CLICKS times, through XTest, at BUTTON_X,BUTTON_Y of the window
 * titled TITLE and measures each time from the click until the pixels of
 * the value's row (ROW_X,ROW_Y,ROW_W,ROW_H in the window) change. The
 * window's drawing is followed by the DAMAGE extension: each report of a
 * drawn area is answered by one look at the row, so nothing polls. Prints
 * "MEAN_MS P99_MS MAX_MS" (P99: the nearest-rank 99th percentile). Exits 1
 * when the window is missing or a click is not drawn within
 * CLICK_TIMEOUT_S. With TIMES_FILE, each click's time (ms) is also appended
 * to it, one a line, so that runs taking turns with another window can be
 * summed up together. */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define CLICK_TIMEOUT_S 2.0 /* a click not drawn by then is a failure */
#define SETTLE_S 0.3        /* between clicks: the window goes idle again */
#define LEFT_BUTTON 1
#define POLL_MS 50          /* longest sleep between looks at the deadline */
#define PERCENTILE 99       /* the figure printed between the mean and the maximum */

/* Returns a monotonic time in seconds. */
static double now_s(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* Sleeps for seconds. */
static void sleep_s(double seconds)
{
    struct timespec t = {(time_t)seconds, (long)((seconds - (double)(time_t)seconds) * 1e9)};
    nanosleep(&t, NULL);
}

/* Orders doubles for qsort. */
static int by_value(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

/* Returns the nearest-rank PERCENTILE of count values, sorting them. */
static double percentile(double *values, int count)
{
    int rank = (PERCENTILE * count + 99) / 100;
    qsort(values, (size_t)count, sizeof values[0], by_value);
    return values[rank > 0 ? rank - 1 : 0];
}

/* Returns the first viewable window below root titled title, or None. */
static Window find_window(Display *display, Window root, const char *title)
{
    Window parent, *children = NULL, found = None;
    unsigned int count = 0;
    char *name = NULL;
    XWindowAttributes attributes;
    if (XFetchName(display, root, &name) && name && strcmp(name, title) == 0 &&
        XGetWindowAttributes(display, root, &attributes) && attributes.map_state == IsViewable)
        found = root;
    if (name)
        XFree(name);
    if (found == None && XQueryTree(display, root, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && found == None; i++)
            found = find_window(display, children[i], title);
        if (children)
            XFree(children);
    }
    return found;
}

/* The row's pixels as one byte string; returns 0, or -1. */
typedef struct {
    int x, y, w, h;
} Area;

static int grab(Display *display, Window window, Area area, char **bytes, size_t *size)
{
    XImage *image = XGetImage(display, window, area.x, area.y, (unsigned)area.w, (unsigned)area.h,
                              AllPlanes, ZPixmap);
    if (!image)
        return -1;
    *size = (size_t)image->bytes_per_line * (size_t)image->height;
    *bytes = malloc(*size);
    if (*bytes)
        memcpy(*bytes, image->data, *size);
    XDestroyImage(image);
    return *bytes ? 0 : -1;
}

/* Waits for the row to differ from before; returns when it did, or -1. */
static double wait_for_change(Display *display, Window window, Damage damage, int damage_event,
                              Area area, const char *before, size_t size)
{
    double deadline = now_s() + CLICK_TIMEOUT_S;
    struct pollfd fd = {ConnectionNumber(display), POLLIN, 0};
    while (now_s() < deadline) {
        int drawn = 0;
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == damage_event + XDamageNotify)
                drawn = 1;
        }
        if (drawn) {
            double at = now_s();
            XDamageSubtract(display, damage, None, None);
            char *after;
            size_t after_size;
            if (grab(display, window, area, &after, &after_size) != 0)
                return -1;
            int changed = after_size != size || memcmp(after, before, size) != 0;
            free(after);
            if (changed)
                return at;
        }
        /* Reading the image may have queued the next report already; the
         * connection would not show it. */
        if (XEventsQueued(display, QueuedAlready) == 0)
            poll(&fd, 1, POLL_MS);
    }
    return -1;
}

int main(int argc, char **argv)
{
    if (argc != 9 && argc != 10) {
        fprintf(stderr, "usage: click_latency TITLE CLICKS BUTTON_X BUTTON_Y ROW_X ROW_Y ROW_W ROW_H [TIMES_FILE]\n");
        return 2;
    }
    const char *title = argv[1];
    int clicks = atoi(argv[2]), button_x = atoi(argv[3]), button_y = atoi(argv[4]);
    Area row = {atoi(argv[5]), atoi(argv[6]), atoi(argv[7]), atoi(argv[8])};

    Display *display = XOpenDisplay(NULL);
    int damage_event, damage_error, xtest_event, xtest_error, major, minor;
    if (!display || !XDamageQueryExtension(display, &damage_event, &damage_error) ||
        !XTestQueryExtension(display, &xtest_event, &xtest_error, &major, &minor)) {
        fprintf(stderr, "click_latency: no display with DAMAGE and XTest\n");
        return 1;
    }
    Window window = find_window(display, DefaultRootWindow(display), title);
    if (window == None) {
        fprintf(stderr, "click_latency: no window titled \"%s\"\n", title);
        return 1;
    }
    Damage damage = XDamageCreate(display, window, XDamageReportNonEmpty);
    Window child;
    int root_x, root_y;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), button_x, button_y,
                          &root_x, &root_y, &child);
    XTestFakeMotionEvent(display, -1, root_x, root_y, CurrentTime);
    XSync(display, False);
    sleep_s(SETTLE_S);

    double total = 0, longest = 0;
    double *times = calloc((size_t)(clicks > 0 ? clicks : 1), sizeof *times);
    if (!times || clicks <= 0) {
        fprintf(stderr, "click_latency: bad click count\n");
        return 2;
    }
    for (int i = 0; i < clicks; i++) {
        char *before;
        size_t size;
        if (grab(display, window, row, &before, &size) != 0) {
            fprintf(stderr, "click_latency: cannot read the window\n");
            return 1;
        }
        XSync(display, False);
        XDamageSubtract(display, damage, None, None);
        double start = now_s();
        XTestFakeButtonEvent(display, LEFT_BUTTON, True, CurrentTime);
        XTestFakeButtonEvent(display, LEFT_BUTTON, False, CurrentTime);
        XFlush(display);
        double drawn = wait_for_change(display, window, damage, damage_event, row, before, size);
        free(before);
        if (drawn < 0) {
            fprintf(stderr, "click_latency: click %d was not drawn within %.0f s\n", i + 1, CLICK_TIMEOUT_S);
            return 1;
        }
        double ms = (drawn - start) * 1000.0;
        times[i] = ms;
        total += ms;
        if (ms > longest)
            longest = ms;
        sleep_s(SETTLE_S);
    }
    if (argc == 10) {
        FILE *out = fopen(argv[9], "a");
        for (int i = 0; out && i < clicks; i++)
            fprintf(out, "%.3f\n", times[i]);
        if (!out || fclose(out) != 0) {
            fprintf(stderr, "click_latency: cannot write %s\n", argv[9]);
            return 1;
        }
    }
    printf("%.2f %.2f %.2f\n", total / clicks, percentile(times, clicks), longest);
    free(times);
    XCloseDisplay(display);
    return 0;
}
