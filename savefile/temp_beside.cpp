#include "temp_beside.h"

constexpr const char *TEMP_SUFFIX = ".charedit-XXXXXX";

std::string folder_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void TempFile::discard()
{
    if (path.empty() || renamed)
        return;
    int saved = errno;
    fd.close();
    retry_interrupted([&] { return file_ops.unlink(path.c_str()); });
    path.clear();
    errno = saved;
}

int make_temp_beside(const std::string &path, TempFile *temp)
{
    const std::string folder = folder_of(path);
    const std::string names[] = {
        folder + "/." + path.substr(path.rfind('/') + 1) + TEMP_SUFFIX,
        folder + "/" + TEMP_SUFFIX,
    };
    for (const std::string &name : names) {
        std::string filled;
        int fd = retry_interrupted([&] {
            filled = name;  // a failed call may have filled in the Xs
            return file_ops.make_temp(&filled[0]);
        });
        if (fd >= 0) {
            temp->path = filled;
            temp->fd.reset(fd);
            return 0;
        }
        if (errno != ENAMETOOLONG)
            return -1;
    }
    return -1;
}
