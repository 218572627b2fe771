/*
 * Sets and checks the save path, then loads the file, formats its header texts and builds the
 * catalogue.
 */
#include "character.h"

#include "catalogue.h"
#include "../savefile/save_file.h"

int open_character_file(const char *path)
{
    if (set_save_path(path) != 0)
        return -1;
    return check_save_file();
}

int load_character()
{
    if (load_save_file() != 0)
        return -1;
    format_header_texts();
    build_catalogue();
    return 0;
}
