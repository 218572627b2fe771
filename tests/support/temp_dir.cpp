/*
 * Makes a uniquely named folder for a test under a base folder or the system temporary folder, and
 * removes it with everything in it when the TempDir goes. It also lists names in a folder and
 * reads or writes whole files. On Windows the name uses random letters and is retried on
 * collision, and removal walks the tree itself. On POSIX mkdtemp picks the name and nftw removes
 * the tree. read_file and write_file share open_file, which on Windows passes the path through
 * wide_path.
 */
#include "temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#ifdef _WIN32
#include <random>
#include <windows.h>

#include "portable.h"

constexpr int NEW_NAME_TRIES = 100;  // each name made anew: another run may hold it

// Paths with forward slashes, as the program's own realpath gives them.
static std::string forward_slashes(std::string path)
{
    for (char &c : path)
        if (c == '\\')
            c = '/';
    return path;
}

TempDir::TempDir(const std::string &base)
{
    std::string folder = base;
    if (folder.empty()) {
        wchar_t temp[MAX_PATH + 1];
        DWORD size = GetTempPathW(MAX_PATH + 1, temp);
        // A size above MAX_PATH means the buffer was too small.
        if (size == 0 || size > MAX_PATH)
            throw std::runtime_error("GetTempPathW failed");
        folder = utf8_path(temp);
    }
    // Trailing slashes are stripped so that joining with "/" below never produces "//".
    folder = forward_slashes(folder);
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    std::random_device seed;
    std::mt19937 random(seed());
    const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // Each try uses six letters from 36, so collisions are rare. Any error other than an existing
    // name ends the loop and throws.
    for (int i = 0; i < NEW_NAME_TRIES; ++i) {
        std::string name = "charedit-test-";
        for (int j = 0; j < 6; ++j)
            name += letters[random() % (sizeof letters - 1)];
        std::string path = folder + "/" + name;
        if (CreateDirectoryW(wide_path(path).c_str(), nullptr)) {
            path_ = path;
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    throw std::runtime_error("cannot make a folder under " + folder);
}

// Removes path and all under it, read-only files too; never follows a
// link or junction out of it.
static void remove_tree(const std::wstring &path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    // Attributes are cleared first so read-only files and folders can be deleted.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    // Links and junctions are marked as reparse points and are not entered. They are removed as
    // entries of their own, so nothing outside the folder is touched.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW entry;
        HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = entry.cFileName;
                if (name != L"." && name != L"..")
                    remove_tree(path + L"\\" + name);
            } while (FindNextFileW(find, &entry));
            FindClose(find);
        }
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveDirectoryW(path.c_str());
    else
        DeleteFileW(path.c_str());
}

TempDir::~TempDir() { remove_tree(wide_path(path_)); }

std::vector<std::string> TempDir::names() const { return names_in(path_); }

std::vector<std::string> names_in(const std::string &folder)
{
    std::vector<std::string> result;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((wide_path(folder) + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return result;
    do {
        std::string name = utf8_path(entry.cFileName);
        if (name != "." && name != "..")
            result.push_back(name);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return result;
}

static FILE *open_file(const std::string &path, const char *mode)
{
    return _wfopen(wide_path(path).c_str(), wide_path(mode).c_str());
}
#else
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

TempDir::TempDir(const std::string &base)
{
    const char *tmpdir = getenv("TMPDIR");
    // An empty TMPDIR counts as unset and falls back to /tmp.
    std::string folder = !base.empty() ? base : tmpdir && *tmpdir ? tmpdir : "/tmp";
    std::string pattern = folder + "/charedit-test-XXXXXX";
    // mkdtemp replaces the six X characters in place, so pattern becomes the folder's path.
    if (!mkdtemp(&pattern[0]))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

static int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    chmod(path, 0700);  // a test may have made it read-only
    return remove(path);
}

TempDir::~TempDir()
{
    // The root is made searchable and writable first, or nftw could not enter it or remove its
    // entries.
    chmod(path_.c_str(), 0700);
    // FTW_DEPTH visits children before their folder, so each folder is empty when it is removed.
    // FTW_PHYS removes links without following them. Up to 16 descriptors stay open.
    nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::vector<std::string> TempDir::names() const { return names_in(path_); }

std::vector<std::string> names_in(const std::string &folder)
{
    std::vector<std::string> result;
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return result;
    while (struct dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            result.push_back(name);
    }
    closedir(dir);
    return result;
}

static FILE *open_file(const std::string &path, const char *mode) { return fopen(path.c_str(), mode); }
#endif

std::vector<uint8_t> read_file(const std::string &path)
{
    std::vector<uint8_t> bytes;
    FILE *f = open_file(path, "rb");
    // A file that cannot be opened reads as empty, the same as an empty file.
    if (!f)
        return bytes;
    unsigned char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(f);
    return bytes;
}

bool write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    FILE *f = open_file(path, "wb");
    if (!f)
        return false;
    // An empty vector skips fwrite. Checking fclose makes a failed final flush count as a failure.
    bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}
