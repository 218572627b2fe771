#include "backup_folder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "../savefile/file_io.h"
#include "state_folder.h"

#ifndef _WIN32
constexpr mode_t OTHERS_WRITE_BITS = S_IWGRP | S_IWOTH;
#endif
constexpr int FOLDER_OPEN_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

int open_folder(const std::string &path, bool make, Folder &out)
{
    // Made only when missing: a link in its place, even one that leads
    // nowhere, is said to be a link rather than made through.
    if (open_folder_unfollowed(path, out) == 0)
        return 0;
    if (errno != ENOENT || !make || make_folders(path) != 0)
        return -1;
    return open_folder_unfollowed(path, out);
}

int open_folder_at(const Folder &parent, const char *name, bool make, Folder &out)
{
    if (make && retry_interrupted([&] { return file_ops.make_folder_at(parent, name); }) != 0 && errno != EEXIST)
        return -1;
    int fd = open_in(parent, name, FOLDER_OPEN_FLAGS);
    if (fd < 0)
        return -1;
    out.fd.reset(fd);
    out.path = join_path(parent.path, name);
    return 0;
}

std::string untrusted_folder_reason(const Folder &folder)
{
    struct stat st;
    if (stat_fd(folder.fd.get(), &st) != 0)
        return std::string("cannot read it: ") + strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return "it is not a folder";
#ifndef _WIN32
    // Windows keeps %LOCALAPPDATA% the user's own through its permissions;
    // there are no owners and modes in a stat to check there.
    if (st.st_uid != geteuid())
        return "it belongs to another user";
    if (st.st_mode & OTHERS_WRITE_BITS)
        return "others may write in it";
#endif
    return "";
}
