/* Built for `make package` only and never installed. The program loads GTK
 * with dlopen, so its own links say nothing about GTK; this shared object
 * links the very functions it looks up (app/gtk_functions.h), and
 * dpkg-shlibdeps reads the package's GTK and GLib dependency off it. */
#include <gtk/gtk.h>

#include "app/gtk_functions.h"

typedef void (*any_function)(void);

#define FUNCTION_ADDRESS(name) (any_function)name,
/* Referenced so the linker records each symbol; nothing calls them. */
any_function gtk_depends_probe_functions[] = {GTK_FUNCTIONS(FUNCTION_ADDRESS)};
#undef FUNCTION_ADDRESS
