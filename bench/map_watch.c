/* map_watch TITLE SETTLE_S IDLE_S PROGRAM [ARG...] [-- PROGRAM [ARG...]]...
 *
 * Starts each PROGRAM in turn, the next once the window of the one before is
 * up, and prints one line per program, "START_MS CPU_PERCENT HWM_KIB
 * WAKEUPS_PER_S":
 * - START_MS: from fork to the MapNotify of its top-level window titled
 *   TITLE, taken from X events (no polling);
 * - CPU_PERCENT: the time all its threads ran over the same IDLE_S seconds
 *   for all, counted SETTLE_S seconds after the last map, in % of one core
 *   (0 when IDLE_S is 0); side by side, every program sees the same machine;
 * - HWM_KIB: its peak resident set (VmHWM) at the end of that span;
 * - WAKEUPS_PER_S: the context switches of all its threads over that span,
 *   voluntary and not, per second: how often it wakes while nothing happens.
 * With MAP_WATCH_THREADS=FILE it also writes to FILE, per program and per
 * thread in the order they were started (by thread id), "PROGRAM_INDEX
 * THREAD_INDEX WAKEUPS_PER_S CPU_PERCENT"; with MAP_WATCH_THREAD_NAMES=FILE,
 * "PROGRAM_INDEX THREAD_INDEX NAME" (the thread's name, spaces as '_').
 * With MAP_WATCH_OTHERS="PID..." and MAP_WATCH_OTHERS_FILE=FILE it measures
 * those processes too over the same span (a server the programs use) and
 * writes "PID WAKEUPS_PER_S CPU_PERCENT" for each to FILE.
 * Then it stops them. Exits 1 when a window does not appear. */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <dirent.h>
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
#define MAX_PROGRAMS 8
#define MAX_THREADS 16     /* per program; more are summed but not listed */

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

/* Windows already taken by the programs started before. */
static Window claimed[MAX_PROGRAMS];
static int claimed_count;

/* Returns 1 when window is a new one titled title. */
static int is_new_window(Display *display, Window window, const char *title)
{
    for (int i = 0; i < claimed_count; i++)
        if (claimed[i] == window)
            return 0;
    return has_title(display, window, title);
}

/* Waits for a new window titled title to be mapped, whichever of map and
 * naming comes last, and claims it. Returns the time it happened, or -1 on
 * time-out or when the child ended first. */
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
                if (is_new_window(display, event.xmap.window, title)) {
                    claimed[claimed_count++] = event.xmap.window;
                    return at;
                }
            } else if (event.type == PropertyNotify && event.xproperty.atom == wm_name) {
                Window window = event.xproperty.window;
                if (is_mapped(display, window) && is_new_window(display, window, title)) {
                    claimed[claimed_count++] = window;
                    return at;
                }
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

/* What one thread has used so far. */
typedef struct {
    long tid;
    long long run_ns;   /* time on a core (schedstat), exact to the ns */
    long long switches; /* voluntary + involuntary context switches */
    char name[32];      /* comm, spaces as '_' */
} ThreadUsage;

/* What all threads of a process have used so far, and each of them. */
typedef struct {
    long long run_ns;
    long long switches;
    ThreadUsage threads[MAX_THREADS];
    int thread_count;
} Usage;

/* Adds one thread's figures from /proc/PID/task/TID; returns 0, or -1. */
static int add_thread_usage(const char *task_dir, long tid, Usage *usage)
{
    char path[512], line[256];
    snprintf(path, sizeof path, "%s/schedstat", task_dir);
    FILE *file = fopen(path, "r");
    if (!file)
        return -1;
    long long run_ns = 0;
    int ok = fscanf(file, "%lld", &run_ns) == 1;
    fclose(file);
    snprintf(path, sizeof path, "%s/status", task_dir);
    if (!ok || !(file = fopen(path, "r")))
        return -1;
    long long count, switches = 0;
    while (fgets(line, sizeof line, file))
        if (sscanf(line, "voluntary_ctxt_switches: %lld", &count) == 1 ||
            sscanf(line, "nonvoluntary_ctxt_switches: %lld", &count) == 1)
            switches += count;
    fclose(file);
    usage->switches += switches;
    usage->run_ns += run_ns;
    if (usage->thread_count < MAX_THREADS) {
        ThreadUsage *thread = &usage->threads[usage->thread_count++];
        *thread = (ThreadUsage){tid, run_ns, switches, "?"};
        snprintf(path, sizeof path, "%s/comm", task_dir);
        if ((file = fopen(path, "r"))) {
            if (fgets(thread->name, sizeof thread->name, file))
                thread->name[strcspn(thread->name, "\n")] = '\0';
            fclose(file);
            for (char *c = thread->name; *c; c++)
                if (*c == ' ')
                    *c = '_';
        }
    }
    return 0;
}

/* Orders threads by id: the order they were started in. */
static int by_tid(const void *a, const void *b)
{
    long x = ((const ThreadUsage *)a)->tid, y = ((const ThreadUsage *)b)->tid;
    return (x > y) - (x < y);
}

/* Finds thread tid in usage; returns it, or NULL. */
static const ThreadUsage *find_thread(const Usage *usage, long tid)
{
    for (int i = 0; i < usage->thread_count; i++)
        if (usage->threads[i].tid == tid)
            return &usage->threads[i];
    return NULL;
}

/* Writes the thread names of program index to file. */
static void write_thread_names(FILE *file, int index, const Usage *after)
{
    for (int i = 0; i < after->thread_count; i++)
        fprintf(file, "%d %d %s\n", index, i, after->threads[i].name[0] ? after->threads[i].name : "?");
}

/* Writes the per-thread lines of program index to file. */
static void write_threads(FILE *file, int index, const Usage *before, const Usage *after, double span)
{
    for (int i = 0; i < after->thread_count; i++) {
        const ThreadUsage *late = &after->threads[i], *early = find_thread(before, late->tid);
        ThreadUsage zero = {late->tid, 0, 0, ""};
        if (!early)
            early = &zero; /* started during the span */
        fprintf(file, "%d %d %.1f %.4f\n", index, i, (double)(late->switches - early->switches) / span,
                100.0 * (double)(late->run_ns - early->run_ns) / 1e9 / span);
    }
}

/* Sums the usage of every thread of pid; returns 0, or -1 when it is gone. */
static int process_usage(pid_t pid, Usage *usage)
{
    char dir_path[64], task_dir[320];
    snprintf(dir_path, sizeof dir_path, "/proc/%d/task", (int)pid);
    DIR *dir = opendir(dir_path);
    if (!dir)
        return -1;
    usage->run_ns = usage->switches = 0;
    usage->thread_count = 0;
    int threads = 0;
    struct dirent *entry;
    while ((entry = readdir(dir)))
        if (entry->d_name[0] != '.') {
            snprintf(task_dir, sizeof task_dir, "%s/%s", dir_path, entry->d_name);
            /* A thread that ended between listing and reading counts no more. */
            if (add_thread_usage(task_dir, atol(entry->d_name), usage) == 0)
                threads++;
        }
    closedir(dir);
    qsort(usage->threads, (size_t)usage->thread_count, sizeof usage->threads[0], by_tid);
    return threads > 0 ? 0 : -1;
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

/* Ends every child started. */
static void stop_children(const pid_t *children, int count)
{
    for (int i = 0; i < count; i++)
        stop_child(children[i]);
}

int main(int argc, char **argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: map_watch TITLE SETTLE_S IDLE_S PROGRAM [ARG...] [-- PROGRAM [ARG...]]...\n");
        return 2;
    }
    const char *title = argv[1];
    double settle = atof(argv[2]), idle = atof(argv[3]);

    /* Split the rest at "--" into one argument vector per program. */
    char **programs[MAX_PROGRAMS];
    int count = 0;
    programs[count++] = argv + 4;
    for (int i = 4; i < argc; i++) {
        if (strcmp(argv[i], "--") != 0)
            continue;
        argv[i] = NULL;
        if (count == MAX_PROGRAMS || i + 1 == argc) {
            fprintf(stderr, "map_watch: at most %d programs, each with a name\n", MAX_PROGRAMS);
            return 2;
        }
        programs[count++] = argv + i + 1;
    }

    Display *display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "map_watch: cannot open display\n");
        return 1;
    }
    XSetErrorHandler(ignore_x_error);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    pid_t children[MAX_PROGRAMS];
    double start_ms[MAX_PROGRAMS];
    for (int i = 0; i < count; i++) {
        double start = now_s();
        children[i] = fork();
        if (children[i] < 0) {
            perror("map_watch: fork");
            stop_children(children, i);
            return 1;
        }
        if (children[i] == 0) {
            execvp(programs[i][0], programs[i]);
            perror("map_watch: exec");
            _exit(127);
        }
        double mapped = wait_for_map(display, children[i], title, start);
        if (mapped < 0) {
            fprintf(stderr, "map_watch: %s showed no window titled \"%s\"\n", programs[i][0], title);
            stop_children(children, i + 1);
            return 1;
        }
        start_ms[i] = (mapped - start) * 1000.0;
    }

    /* The other processes measured over the same span. */
    pid_t others[MAX_PROGRAMS];
    int other_count = 0;
    const char *other_list = getenv("MAP_WATCH_OTHERS");
    for (char *end; other_list && *other_list && other_count < MAX_PROGRAMS; other_list = end) {
        long pid = strtol(other_list, &end, 10);
        if (end == other_list)
            break;
        others[other_count++] = (pid_t)pid;
    }
    Usage other_before[MAX_PROGRAMS], other_after[MAX_PROGRAMS];
    int other_gone[MAX_PROGRAMS];

    sleep_s(settle);
    Usage before[MAX_PROGRAMS], after[MAX_PROGRAMS];
    int gone[MAX_PROGRAMS];
    long hwm[MAX_PROGRAMS];
    double span_start = now_s();
    for (int i = 0; i < count; i++)
        gone[i] = process_usage(children[i], &before[i]);
    for (int i = 0; i < other_count; i++)
        other_gone[i] = process_usage(others[i], &other_before[i]);
    sleep_s(idle);
    for (int i = 0; i < count; i++) {
        gone[i] |= process_usage(children[i], &after[i]);
        hwm[i] = high_water_kib(children[i]);
    }
    for (int i = 0; i < other_count; i++)
        other_gone[i] |= process_usage(others[i], &other_after[i]);
    double span = now_s() - span_start;
    stop_children(children, count);
    XCloseDisplay(display);

    const char *others_path = getenv("MAP_WATCH_OTHERS_FILE");
    FILE *others_file = others_path && idle > 0 ? fopen(others_path, "w") : NULL;
    for (int i = 0; others_file && i < other_count; i++) {
        if (other_gone[i]) {
            fprintf(stderr, "map_watch: process %d ended while it was measured\n", (int)others[i]);
            return 1;
        }
        fprintf(others_file, "%d %.1f %.4f\n", (int)others[i],
                (double)(other_after[i].switches - other_before[i].switches) / span,
                100.0 * (double)(other_after[i].run_ns - other_before[i].run_ns) / 1e9 / span);
    }
    if (others_file)
        fclose(others_file);

    const char *names_path = getenv("MAP_WATCH_THREAD_NAMES");
    FILE *names_file = names_path && idle > 0 ? fopen(names_path, "w") : NULL;
    const char *threads_path = getenv("MAP_WATCH_THREADS");
    FILE *threads_file = threads_path && idle > 0 ? fopen(threads_path, "w") : NULL;
    for (int i = 0; i < count; i++) {
        if (gone[i] || hwm[i] < 0) {
            fprintf(stderr, "map_watch: %s ended while it was measured\n", programs[i][0]);
            return 1;
        }
        double cpu_percent = idle > 0 ? 100.0 * (double)(after[i].run_ns - before[i].run_ns) / 1e9 / span : 0;
        double wakeups = idle > 0 ? (double)(after[i].switches - before[i].switches) / span : 0;
        printf("%.2f %.3f %ld %.1f\n", start_ms[i], cpu_percent, hwm[i], wakeups);
        if (threads_file)
            write_threads(threads_file, i, &before[i], &after[i], span);
        if (names_file)
            write_thread_names(names_file, i, &after[i]);
    }
    if (threads_file)
        fclose(threads_file);
    if (names_file)
        fclose(names_file);
    return 0;
}
