#include "platform.h"

// A POSIX program keeps the streams it was started with: nothing to attach.
void platform_attach_console() {}
