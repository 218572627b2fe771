/*
 * Formats a time_t as local date and time with the platform's reentrant localtime call, returning
 * fixed text on any failure.
 */
#include "local_time.h"

std::string local_time_text(time_t when)
{
    struct tm local;
#ifdef _WIN32
    bool ok = localtime_s(&local, &when) == 0;
#else
    bool ok = localtime_r(&when, &local) != nullptr;
#endif
    char out[LOCAL_TIME_SIZE];
    // strftime returns 0 when the text won't fit, as for a five-digit year needing 21 bytes.
    if (!ok || strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &local) == 0)
        return "(unknown time)";
    return out;
}
