// A private folder per test, removed with everything in it afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TempDir {
public:
    // Under base when given, else under $TMPDIR or /tmp.
    explicit TempDir(const std::string &base = "");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

    // Names in the folder, without "." and "..".
    std::vector<std::string> names() const;

private:
    std::string path_;
};

// Names in folder, without "." and "..".
std::vector<std::string> names_in(const std::string &folder);

// The whole content of path; empty when it cannot be read.
std::vector<uint8_t> read_file(const std::string &path);

// Writes bytes to path, replacing it. Returns true on success.
bool write_file(const std::string &path, const std::vector<uint8_t> &bytes);
