#include "charedit_icon.h"

#include <allegro.h>
#include <xalleg.h>

#include "charedit.xpm"

// The library's X11 window takes its icon from this XPM pointer; no header
// declares it.
extern "C" {
extern void *allegro_icon;
}

void use_window_icon()
{
    allegro_icon = const_cast<char **>(charedit_icon_xpm);
    // The window class lets the desktop match the window to charedit.desktop.
    xwin_set_window_name("charedit", "charedit");
}
