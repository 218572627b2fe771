// On Windows the library loads the window's icon itself, from the
// "allegro_icon" resource that charedit.rc links in, and there is no window
// class name to set: nothing to do at run time.
#include "charedit_icon.h"

void use_window_icon() {}
