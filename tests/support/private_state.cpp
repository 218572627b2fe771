// Linked into every test program that saves: saves keep backups in the
// user's state folder, and no test may reach the real one. Before any test
// runs, XDG_STATE_HOME (on Windows LOCALAPPDATA) points at a private folder,
// removed at exit; tests that look at backups set their own.
#include <cstdlib>
#include <string>

#include "portable.h"
#include "temp_dir.h"

namespace {

struct PrivateState {
    TempDir folder;
    PrivateState() { setenv(STATE_HOME_VARIABLE, folder.path().c_str(), 1); }
};

PrivateState private_state;

} // namespace
