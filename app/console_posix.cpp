#include "platform.h"

#include <fcntl.h>
#include <unistd.h>

constexpr int STANDARD_STREAMS = 3;  // standard input, output and error

// A POSIX program keeps the streams it was started with. One started with
// a standard descriptor closed gets /dev/null there, so that no file the
// program opens (a save, a backup, its lock) takes number 1 or 2 and
// receives a message meant for the terminal.
void platform_attach_console()
{
    for (int fd = 0; fd < STANDARD_STREAMS; fd++) {
        if (fcntl(fd, F_GETFD) != -1)
            continue;
        int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // The lowest free number is fd itself: the lower ones are open by now.
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}
