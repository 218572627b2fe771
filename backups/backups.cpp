#include "backups.h"

#include "../savefile/save_file.h"

bool backups_skipped = false;

static std::string failure_text;

int backup_before_save(const char *) { return 0; }

int save_with_backup() { return write_back_values(); }

int list_backups(const char *, std::vector<BackupEntry> &out)
{
    out.clear();
    return 0;
}

int restore_backup(const char *, const std::string &)
{
    failure_text = "not built yet";
    return -1;
}

const char *backup_failure_text() { return failure_text.c_str(); }
