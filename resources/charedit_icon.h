// The application icon on the editor's window.
#pragma once

// Hands the icon to the library; call before the graphics mode is set.
void use_window_icon();
