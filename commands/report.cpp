/*
 * Prints one prefixed message on stderr and passes status through.
 */
#include "report.h"

#include <cstdio>

#include "../text/printable.h"

int report_line(int status, const std::string &message)
{
    fprintf(stderr, "charedit: %s\n", printable(message).c_str());
    return status;
}
