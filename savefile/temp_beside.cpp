#include "temp_beside.h"

#include <cctype>
#include <ctime>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <vector>

// A temporary name: "." NAME TEMP_MARK and TEMP_RANDOM_LENGTH letters or digits.
constexpr const char *TEMP_MARK = ".charedit-";
constexpr const char *TEMP_SUFFIX = ".charedit-XXXXXX";  // TEMP_MARK, then the Xs mkstemp fills
constexpr size_t TEMP_RANDOM_LENGTH = 6;
// A running save writes its new file all along and renames it within
// moments of its last write; a file this much older was left by a killed run.
constexpr time_t LEFTOVER_AGE_SECONDS = 60 * 60;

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

// Returns true when name is one that make_temp_beside gives a new file
// beside file_name: "." file_name ".charedit-" and the letters and digits
// that fill the Xs.
static bool is_temp_name_of(const std::string &name, const std::string &file_name)
{
    const std::string prefix = "." + file_name + TEMP_MARK;
    if (name.size() != prefix.size() + TEMP_RANDOM_LENGTH || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (size_t at = prefix.size(); at < name.size(); at++)
        if (!isalnum((unsigned char)name[at]))
            return false;
    return true;
}

void remove_leftovers_beside(const std::string &path)
{
    const std::string folder = folder_of(path), file_name = path.substr(path.rfind('/') + 1);
    std::vector<std::string> found;
    {
        std::unique_ptr<DIR, int (*)(DIR *)> listing(opendir(folder.c_str()), closedir);
        if (!listing)
            return;
        while (struct dirent *entry = readdir(listing.get()))
            if (is_temp_name_of(entry->d_name, file_name))
                found.push_back(entry->d_name);
    }
    const time_t now = time(nullptr);
    for (const std::string &name : found) {
        const std::string leftover = folder + "/" + name;
        struct stat st;
        bool own = false;
        if (status_of_name(leftover.c_str(), &st, &own) != 0 || !S_ISREG(st.st_mode) || !own
            || now - st.st_mtime <= LEFTOVER_AGE_SECONDS)
            continue;
        retry_interrupted([&] { return file_ops.unlink(leftover.c_str()); });
    }
}
