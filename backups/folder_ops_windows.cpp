// The folder operations on Windows: the runtime has no calls relative to a
// folder's descriptor, so each joins the folder's path and the name, and
// goes through the wide calls of the save's file operations. The
// state folder lies under %LOCALAPPDATA%, which Windows keeps the user's
// own through its permissions; there are no owners and modes to check here.
#include "backup_folder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "../savefile/file_ops.h"
#include "state_folder.h"

// Returns folder's path joined with name.
static std::string inside(const Folder &folder, const char *name)
{
    return join_path(folder.path, name);
}

// Windows has no links a folder's open would follow unasked.
static int open_path(const char *path)
{
    return file_ops.open(path, O_RDONLY, 0);
}

static int open_at(const Folder &folder, const char *name, int flags, mode_t mode)
{
    return file_ops.open(inside(folder, name).c_str(), flags, mode);
}

static int make_folder_at(const Folder &folder, const char *name)
{
    return create_folder(inside(folder, name).c_str());
}

static int stat_at(const Folder &folder, const char *name, struct stat *st)
{
    return stat_path(inside(folder, name).c_str(), st);
}

// The move without MOVEFILE_REPLACE_EXISTING never replaces; write-through
// makes it durable when it returns, as flushing the folder does on POSIX.
static int rename_at(const Folder &folder, const char *from, const char *to)
{
    std::wstring wide_from, wide_to;
    if (!system_path(inside(folder, from).c_str(), wide_from) || !system_path(inside(folder, to).c_str(), wide_to))
        return -1;
    if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_WRITE_THROUGH))
        return 0;
    DWORD error = GetLastError();
    errno = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? EEXIST
          : error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT
          : error == ERROR_DISK_FULL ? ENOSPC : EACCES;
    return -1;
}

static int unlink_at(const Folder &folder, const char *name)
{
    return file_ops.unlink(inside(folder, name).c_str());
}

static int list_at(const Folder &folder, std::vector<std::string> &names)
{
    names.clear();
    return list_folder_names(folder.path, names);
}

static int sync_folder_path(const Folder &folder)
{
    return sync_folder(folder.path);
}

const FolderOps system_folder_ops = {
    open_path, open_at, make_folder_at, stat_at, rename_at, unlink_at, list_at, sync_folder_path,
};

FolderOps folder_ops = system_folder_ops;

std::string untrusted_folder_reason(const Folder &folder)
{
    struct stat st;
    if (file_ops.stat_fd(folder.fd.get(), &st) != 0)
        return std::string("cannot read it: ") + strerror(errno);
    return S_ISDIR(st.st_mode) ? "" : "it is not a folder";
}
