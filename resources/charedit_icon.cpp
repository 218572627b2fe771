#include "charedit_icon.h"

#include "charedit.xpm"

// The library's X11 window takes its icon from this XPM pointer.
extern "C" {
extern void *allegro_icon;
}

void use_window_icon()
{
    allegro_icon = const_cast<char **>(charedit_xpm);
}
