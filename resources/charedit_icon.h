// The application icon on the editor's window.
#pragma once

// Hands the icon and window class to the library; call before allegro_init.
void use_window_icon();
