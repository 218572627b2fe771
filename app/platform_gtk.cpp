// GTK 3 implementation of the desktop dialogs. GTK is initialised only when a
// dialog is needed, and lets go of the display before the editor's window opens.
#include "platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtk/gtk.h>
#include <string>
#include <sys/stat.h>

constexpr const char *OPEN_TITLE = "Open";
constexpr const char *FILTER_NAME = "All Files (*.*)";
constexpr const char *FILTER_PATTERN = "*";  // "*.*" would hide names without a dot
constexpr const char *DEFAULT_EXTENSION = ".txt";

// Returns true once GTK has a display to work with.
static bool gtk_ready()
{
    static int state = -1;
    if (state < 0)
        state = gtk_init_check(nullptr, nullptr) ? 1 : 0;
    return state == 1;
}

// Lets GTK finish with every window it destroyed, so none stays on screen.
static void drain_gtk_events()
{
    while (gtk_events_pending())
        gtk_main_iteration();
}

static bool file_exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The name typed without an extension, where only the ".txt" file exists,
// means that file.
static std::string with_default_extension(const std::string &path)
{
    if (file_exists(path))
        return path;
    size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.find('.') == std::string::npos && file_exists(path + DEFAULT_EXTENSION))
        return path + DEFAULT_EXTENSION;
    return path;
}

// Runs the open dialog once. Returns the chosen local path, or "" on cancel.
static std::string run_open_dialog()
{
    GtkFileChooserNative *dialog = gtk_file_chooser_native_new(
        OPEN_TITLE, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileFilter *filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, FILTER_NAME);
    gtk_file_filter_add_pattern(filter, FILTER_PATTERN);
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);

    std::string path;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        char *name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        if (name)
            path = name;
        g_free(name);
    }
    g_object_unref(dialog);
    drain_gtk_events();
    return path;
}

ChooseResult platform_choose_file(char *out, size_t out_size, char *reason, size_t reason_size)
{
    if (!gtk_ready()) {
        const char *display = getenv("DISPLAY");
        if (!display || !*display)
            snprintf(reason, reason_size, "Cannot show the open dialog: no display (DISPLAY is not set).");
        else
            snprintf(reason, reason_size, "Cannot show the open dialog: the display \"%s\" does not answer.", display);
        return UNAVAILABLE;
    }
    for (;;) {
        std::string path = run_open_dialog();
        if (path.empty())
            return CANCELLED;
        path = with_default_extension(path);
        std::string problem;
        if (!file_exists(path))
            problem = "There is no file \"" + path + "\".";
        else if (path.size() >= out_size)
            problem = "The path of \"" + path + "\" is too long.";
        if (problem.empty()) {
            memcpy(out, path.c_str(), path.size() + 1);
            return CHOSEN;
        }
        platform_show_warning("Open", problem.c_str());
    }
}

void platform_show_warning(const char *caption, const char *text)
{
    if (!gtk_ready())
        return;
    // GTK takes UTF-8 only; a file name may be any bytes. Invalid ones show as U+FFFD.
    gchar *shown_text = g_utf8_make_valid(text, -1);
    gchar *shown_caption = g_utf8_make_valid(caption, -1);
    GtkWidget *box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                            GTK_BUTTONS_OK, "%s", shown_text);
    gtk_window_set_title(GTK_WINDOW(box), shown_caption);
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    drain_gtk_events();
    g_free(shown_caption);
    g_free(shown_text);
}
