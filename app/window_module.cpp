// Finds and loads charedit-window.so, the editor's window, when it is wanted.
// The program exports to it the core functions and data it uses (listed
// from the module at build time), so the window works on the very value
// block, catalogue and save the rest of the program uses; the module holds
// only the window's code.
#include "window.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

#include "platform.h"
#include "shell.h"

constexpr const char *MODULE_NAME = "charedit-window.so";
// CHAREDIT_WINDOW_MODULE_PATH, from CMakeLists.txt: the module's installed
// path relative to the program's folder.
#ifndef CHAREDIT_WINDOW_MODULE_PATH
#error "CHAREDIT_WINDOW_MODULE_PATH must be defined by the build"
#endif

// Returns the folder of the running program with a trailing slash, or "".
static std::string program_folder()
{
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return "";
    std::string folder(path, (size_t)length);
    return folder.substr(0, folder.rfind('/') + 1);
}

int start_window(const CommandLine &line)
{
    const std::string folder = program_folder();
    // Beside the program (its build tree, or a copy with its module), else
    // where the install put it.
    const std::string places[] = {folder + MODULE_NAME, folder + CHAREDIT_WINDOW_MODULE_PATH};
    void *module = nullptr;
    std::string error;
    for (const std::string &place : places) {
        if (folder.empty() || access(place.c_str(), F_OK) != 0)
            continue;
        // Lazy, as at the start of a program: binding every call of the
        // graphics and X11 libraries now would cost more than they take to
        // load. The module itself is linked with -z now, so a module that
        // does not fit this program still fails here, not mid-run.
        module = dlopen(place.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (module)
            break;
        error = dlerror();
    }
    auto entry = module ? (int (*)(const CommandLine *))dlsym(module, WINDOW_ENTRY_NAME) : nullptr;
    if (!entry) {
        if (error.empty())
            error = module ? dlerror() : std::string("no ") + MODULE_NAME + " beside the program or in its install";
        // Started from a menu, a line on stderr is seen by no one.
        const std::string text = "Cannot open the editor's window: " + error + ".";
        fprintf(stderr, "charedit: %s\n", text.c_str());
        platform_show_warning(DISPLAY_FAILED_CAPTION, text.c_str());
        return EXIT_FAILED;
    }
    // Never unloaded: the graphics library's exit handlers live in it.
    return entry(&line);
}
