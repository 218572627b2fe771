// The decision table of a save: whether the file is replaced by a new one
// or written in place, and why.
#pragma once

#include <sys/stat.h>

#include "file_properties.h"

// How the last save reached the disk.
enum SaveMethod {
    SAVE_NOT_DONE,  // nothing was written: the save failed, or the file already held the content
    SAVE_REPLACED,  // a new file, with every property of the old one, renamed over it
    SAVE_IN_PLACE,  // the bytes rewritten in the file itself
};
struct SaveDecision {
    SaveMethod method;
    const char *reason;  // one line: why this method; static text
};
SaveDecision last_save_decision();

// Where a save stands when its method is chosen.
enum SaveStage {
    STAGE_START,             // the file is open and may be written
    STAGE_READ_PROPERTIES,   // its owner, mode or attributes could not be read
    STAGE_MAKE_TEMP,         // no new file could be made beside it
    STAGE_GIVE_OWNER,        // the new file could not be given its owner and group
    STAGE_GIVE_MODE,         // ... its permission bits
    STAGE_GIVE_ATTRIBUTES,   // ... its extended attributes and ACLs
    STAGE_RENAME,            // the new file could not be renamed over it
    STAGE_RENAMED,           // the new file replaced it
};

constexpr SaveDecision NOT_SAVED = {SAVE_NOT_DONE, "the save failed; the file is as it was"};

// The one place that chooses between replacing the file and writing it in
// place: given the stage a save reached, the file's status and the error the
// stage met (0 for none). Returns SAVE_REPLACED to go on with the new file,
// SAVE_IN_PLACE to write into the file itself, SAVE_NOT_DONE to fail; with
// the reason.
SaveDecision decide_save_method(SaveStage stage, const struct stat &st, int error);

// The stage at which giving the new file the property failed stops.
SaveStage stage_of(PropertyKind failed);

// Notes how the save under way reached the disk, for last_save_decision.
void note_save_decision(SaveDecision decision);

// Returns true when error says the file system does not offer the one-step exchange.
bool exchange_not_offered(int error);

// Returns true when error says the file system cannot reserve space ahead:
// the write then goes on without it.
bool reserve_not_offered(int error);
