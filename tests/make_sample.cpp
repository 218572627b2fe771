// make_sample PATH: writes the sample saved game to PATH.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/sample_save.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_sample PATH\n");
        return 2;
    }
    if (write_sample(argv[1], default_sample()) != 0) {
        fprintf(stderr, "make_sample: %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    return 0;
}
