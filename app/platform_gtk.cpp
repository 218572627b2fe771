// GTK 3 implementation of the desktop dialogs. GTK is loaded and initialised
// only when a dialog is needed, and lets go of the display before the
// editor's window opens. A run that shows no dialog never loads it, which
// spares `charedit FILE` some forty libraries at start-up and in memory.
#include "platform.h"
#include "gtk_functions.h"
#include "shell.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
// The GTK_* casts must not call into GTK before it is loaded; they are
// plain casts with this, and the objects cast are always of that type.
#define G_DISABLE_CAST_CHECKS
#include <gtk/gtk.h>
#include <string>
#include <sys/stat.h>

constexpr const char *GTK_LIBRARY = "libgtk-3.so.0";  // GTK 3's run-time name

// The GTK calls the dialogs make (app/gtk_functions.h); each is looked up by
// its own name and has its own declared type.
#define DECLARE_FUNCTION(name) decltype(&::name) name;
static struct {
    GTK_FUNCTIONS(DECLARE_FUNCTION)
} gtk;
#undef DECLARE_FUNCTION

enum GtkState { GTK_UNTRIED, GTK_READY, GTK_NO_LIBRARY, GTK_NO_DISPLAY };

constexpr size_t LOAD_ERROR_SIZE = 256;
static char load_error[LOAD_ERROR_SIZE];

// Loads GTK and looks up every function. Returns true when all are there;
// otherwise load_error says why.
static bool load_gtk()
{
    void *library = dlopen(GTK_LIBRARY, RTLD_LAZY | RTLD_LOCAL);
    if (!library) {
        snprintf(load_error, sizeof load_error, "%s", dlerror());
        return false;
    }
    bool complete = true;
#define RESOLVE_FUNCTION(name)                                                      \
    gtk.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));          \
    if (!gtk.name && complete) {                                                    \
        snprintf(load_error, sizeof load_error, "%s lacks %s", GTK_LIBRARY, #name); \
        complete = false;                                                           \
    }
    GTK_FUNCTIONS(RESOLVE_FUNCTION)
#undef RESOLVE_FUNCTION
    return complete;
}

// Loads and initialises GTK on first use. Returns the state it ended in.
static GtkState gtk_state()
{
    static GtkState state = GTK_UNTRIED;
    if (state == GTK_UNTRIED) {
        if (!load_gtk())
            state = GTK_NO_LIBRARY;
        else
            state = gtk.gtk_init_check(nullptr, nullptr) ? GTK_READY : GTK_NO_DISPLAY;
    }
    return state;
}

constexpr const char *OPEN_TITLE = "Open";
constexpr const char *FILTER_NAME = "All Files (*.*)";
constexpr const char *FILTER_PATTERN = "*";  // "*.*" would hide names without a dot
constexpr const char *DEFAULT_EXTENSION = ".txt";

// Lets GTK finish with every window it destroyed, so none stays on screen.
static void drain_gtk_events()
{
    while (gtk.gtk_events_pending())
        gtk.gtk_main_iteration();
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
    GtkFileChooserNative *dialog = gtk.gtk_file_chooser_native_new(
        OPEN_TITLE, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileFilter *filter = gtk.gtk_file_filter_new();
    gtk.gtk_file_filter_set_name(filter, FILTER_NAME);
    gtk.gtk_file_filter_add_pattern(filter, FILTER_PATTERN);
    gtk.gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    gtk.gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);

    std::string path;
    if (gtk.gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        char *name = gtk.gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        if (name)
            path = name;
        gtk.g_free(name);
    }
    gtk.g_object_unref(dialog);
    drain_gtk_events();
    return path;
}

ChooseResult platform_choose_file(char *out, size_t out_size, char *reason, size_t reason_size)
{
    GtkState state = gtk_state();
    if (state == GTK_NO_LIBRARY) {
        snprintf(reason, reason_size, "Cannot show the open dialog: GTK 3 cannot be loaded (%s).",
                 load_error);
        return UNAVAILABLE;
    }
    if (state != GTK_READY) {
        describe_missing_display(reason, reason_size, "Cannot show the open dialog");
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

// Runs a modal message box of type with buttons, its text selectable so a
// command in it can be copied, and default_response on Enter. Returns the
// response.
static gint run_message_box(GtkMessageType type, GtkButtonsType buttons, gint default_response,
                            const char *caption, const char *text)
{
    // GTK takes UTF-8 only; a file name may be any bytes. Invalid ones show as U+FFFD.
    gchar *shown_text = gtk.g_utf8_make_valid(text, -1);
    gchar *shown_caption = gtk.g_utf8_make_valid(caption, -1);
    GtkWidget *box = gtk.gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, buttons, "%s", shown_text);
    gtk.gtk_window_set_title(GTK_WINDOW(box), shown_caption);
    // The message area holds the text's label first.
    GList *labels = gtk.gtk_container_get_children(
        GTK_CONTAINER(gtk.gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))));
    if (labels)
        gtk.gtk_label_set_selectable(GTK_LABEL(labels->data), TRUE);
    gtk.g_list_free(labels);
    // A selectable label would take the focus: the default button keeps it,
    // so Enter answers as the box says.
    gtk.gtk_dialog_set_default_response(GTK_DIALOG(box), default_response);
    if (GtkWidget *button = gtk.gtk_dialog_get_widget_for_response(GTK_DIALOG(box), default_response))
        gtk.gtk_widget_grab_focus(button);
    gint response = gtk.gtk_dialog_run(GTK_DIALOG(box));
    gtk.gtk_widget_destroy(box);
    drain_gtk_events();
    gtk.g_free(shown_caption);
    gtk.g_free(shown_text);
    return response;
}

void platform_show_warning(const char *caption, const char *text)
{
    if (gtk_state() != GTK_READY)
        return;
    run_message_box(GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, GTK_RESPONSE_OK, caption, text);
}

Answer platform_ask_yes_no(const char *caption, const char *text)
{
    if (gtk_state() != GTK_READY)
        return NOT_ANSWERED;
    switch (run_message_box(GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, GTK_RESPONSE_YES, caption, text)) {
    case GTK_RESPONSE_YES: return ANSWER_YES;
    case GTK_RESPONSE_NO:  return ANSWER_NO;
    default:               return NOT_ANSWERED;
    }
}
