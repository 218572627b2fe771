// The GTK and GLib functions app/platform_gtk.cpp looks up after loading GTK.
// The packaging probe (packaging/gtk_depends_probe.c) links the same list, so
// the package's GTK dependency is computed from exactly these calls.
// Plain C: the probe is a C file.
#ifndef CHAREDIT_GTK_FUNCTIONS_H
#define CHAREDIT_GTK_FUNCTIONS_H

// X(name) for each function, one per line.
#define GTK_FUNCTIONS(X)               \
    X(gtk_init_check)                  \
    X(gtk_events_pending)              \
    X(gtk_main_iteration)              \
    X(gtk_file_chooser_native_new)     \
    X(gtk_file_filter_new)             \
    X(gtk_file_filter_set_name)        \
    X(gtk_file_filter_add_pattern)     \
    X(gtk_file_chooser_add_filter)     \
    X(gtk_file_chooser_set_local_only) \
    X(gtk_native_dialog_run)           \
    X(gtk_file_chooser_get_filename)   \
    X(gtk_message_dialog_new)          \
    X(gtk_window_set_title)            \
    X(gtk_dialog_run)                  \
    X(gtk_widget_destroy)              \
    X(gtk_message_dialog_get_message_area) \
    X(gtk_container_get_children)      \
    X(gtk_label_set_selectable)        \
    X(gtk_dialog_set_default_response) \
    X(gtk_dialog_get_widget_for_response) \
    X(gtk_widget_grab_focus)           \
    X(g_list_free)                     \
    X(g_free)                          \
    X(g_utf8_make_valid)               \
    X(g_object_unref)

#endif
