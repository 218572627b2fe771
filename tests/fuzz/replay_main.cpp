// Runs the fuzz entry over saved inputs, so the corpus and every input that
// once broke the write-back are checked by a build without libFuzzer.
// Usage: fuzz_replay FILE_OR_FOLDER...
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// Reads path whole. Returns false when it cannot be read.
static bool read_input(const std::string &path, std::vector<uint8_t> &bytes)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    bytes.clear();
    unsigned char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

// Adds path, or the files directly in it, to inputs. Returns false when it does not exist.
static bool collect(const std::string &path, std::vector<std::string> &inputs)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        inputs.push_back(path);
        return true;
    }
    DIR *dir = opendir(path.c_str());
    if (!dir)
        return false;
    while (struct dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.')
            inputs.push_back(path + "/" + entry->d_name);
    closedir(dir);
    return true;
}

int main(int argc, char **argv)
{
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; i++)
        if (!collect(argv[i], inputs)) {
            fprintf(stderr, "fuzz_replay: cannot read %s\n", argv[i]);
            return 1;
        }
    std::vector<uint8_t> bytes;
    for (const std::string &input : inputs) {
        if (!read_input(input, bytes)) {
            fprintf(stderr, "fuzz_replay: cannot read %s\n", input.c_str());
            return 1;
        }
        fprintf(stderr, "fuzz_replay: %s\n", input.c_str());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());  // aborts on a broken promise
    }
    printf("%zu passed, 0 failed\n", inputs.size());
    return inputs.empty() ? 1 : 0;
}
