/* map_watch TITLE SETTLE_S IDLE_S PROGRAM [ARG...]
 *
 * Starts PROGRAM and prints one line "START_MS CPU_PERCENT HWM_KIB":
 * - START_MS: from fork to the MapNotify of the top-level window titled
 *   TITLE, taken from X events (no polling);
 * - CPU_PERCENT: the program's user + system time over IDLE_S seconds,
 *   counted SETTLE_S seconds after the map, in % of one core (0 when
 *   IDLE_S is 0);
 * - HWM_KIB: its peak resident set (VmHWM) at the end of that span.
 * Then it stops the program. Exits 1 when the window does not appear. */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MAP_TIMEOUT_S 30   /* the slowest start-up still waited for */
#define STOP_GRACE_MS 2000 /* between SIGTERM and SIGKILL */
#define POLL_MS 50         /* how often a silent display checks on the child */

/* Returns a monotonic time in seconds. */
static double now_s(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* Windows vanish between event and query; their errors are not ours. */
static int ignore_x_error(Display *display, XErrorEvent *event)
{
    (void)display;
    (void)event;
    return 0;
}

/* Returns 1 when window's WM_NAME is title. */
static int has_title(Display *display, Window window, const char *title)
{
    char *name = NULL;
    int same = XFetchName(display, window, &name) && name && strcmp(name, title) == 0;
    if (name)
        XFree(name);
    return same;
}

/* Returns 1 when window is mapped. */
static int is_mapped(Display *display, Window window)
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) &&
           attributes.map_state != IsUnmapped;
}

/* Waits for the window titled title to be mapped, whichever of map and
 * naming comes last. Returns the time it happened, or -1 on time-out or when
 * the child ended first. */
static double wait_for_map(Display *display, pid_t child, const char *title, double start)
{
    Atom wm_name = XInternAtom(display, "WM_NAME", False);
    int fd = ConnectionNumber(display);
    while (now_s() - start < MAP_TIMEOUT_S) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            double at = now_s();
            if (event.type == CreateNotify) {
                /* The name may come after the map; hear about it. */
                XSelectInput(display, event.xcreatewindow.window, PropertyChangeMask);
            } else if (event.type == MapNotify) {
                if (has_title(display, event.xmap.window, title))
                    return at;
            } else if (event.type == PropertyNotify && event.xproperty.atom == wm_name) {
                Window window = event.xproperty.window;
                if (is_mapped(display, window) && has_title(display, window, title))
                    return at;
            }
        }
        if (waitpid(child, NULL, WNOHANG) == child)
            return -1;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        struct timeval wait = {0, POLL_MS * 1000};
        select(fd + 1, &readable, NULL, NULL, &wait);
    }
    return -1;
}

/* Returns utime + stime of pid in clock ticks, or -1. */
static long long cpu_ticks(pid_t pid)
{
    char path[64], text[4096];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE *file = fopen(path, "r");
    if (!file)
        return -1;
    size_t n = fread(text, 1, sizeof text - 1, file);
    fclose(file);
    text[n] = '\0';
    /* The command name may hold spaces; fields are counted after its ')'. */
    char *p = strrchr(text, ')');
    if (!p)
        return -1;
    unsigned long long utime = 0, stime = 0;
    if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return -1;
    return (long long)(utime + stime);
}

/* Returns VmHWM of pid in KiB, or -1. */
static long high_water_kib(pid_t pid)
{
    char path[64], line[256];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE *file = fopen(path, "r");
    if (!file)
        return -1;
    long kib = -1;
    while (fgets(line, sizeof line, file))
        if (sscanf(line, "VmHWM: %ld kB", &kib) == 1)
            break;
    fclose(file);
    return kib;
}

/* Sleeps for seconds, going on after signals. */
static void sleep_s(double seconds)
{
    struct timespec t = {(time_t)seconds, (long)((seconds - (double)(time_t)seconds) * 1e9)};
    while (nanosleep(&t, &t) != 0 && errno == EINTR)
        ;
}

/* Ends the child: politely, then for sure. */
static void stop_child(pid_t child)
{
    kill(child, SIGTERM);
    for (int waited = 0; waited < STOP_GRACE_MS; waited += POLL_MS) {
        if (waitpid(child, NULL, WNOHANG) == child)
            return;
        sleep_s(POLL_MS / 1000.0);
    }
    kill(child, SIGKILL);
    waitpid(child, NULL, 0);
}

int main(int argc, char **argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: map_watch TITLE SETTLE_S IDLE_S PROGRAM [ARG...]\n");
        return 2;
    }
    const char *title = argv[1];
    double settle = atof(argv[2]), idle = atof(argv[3]);

    Display *display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "map_watch: cannot open display\n");
        return 1;
    }
    XSetErrorHandler(ignore_x_error);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    double start = now_s();
    pid_t child = fork();
    if (child < 0) {
        perror("map_watch: fork");
        return 1;
    }
    if (child == 0) {
        execvp(argv[4], argv + 4);
        perror("map_watch: exec");
        _exit(127);
    }

    double mapped = wait_for_map(display, child, title, start);
    if (mapped < 0) {
        fprintf(stderr, "map_watch: no window titled \"%s\" appeared\n", title);
        stop_child(child);
        return 1;
    }
    sleep_s(settle);
    long long before = cpu_ticks(child);
    sleep_s(idle);
    long long after = cpu_ticks(child);
    long hwm = high_water_kib(child);
    stop_child(child);
    XCloseDisplay(display);
    if (before < 0 || after < 0 || hwm < 0) {
        fprintf(stderr, "map_watch: the program ended while it was measured\n");
        return 1;
    }
    double cpu_percent = idle > 0 ? 100.0 * (double)(after - before) / (double)sysconf(_SC_CLK_TCK) / idle : 0;
    printf("%.2f %.3f %ld\n", (mapped - start) * 1000.0, cpu_percent, hwm);
    return 0;
}
