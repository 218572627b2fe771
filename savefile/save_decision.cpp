// The decision table: a save replaces the file by a new one unless a step
// fails in a way that says "not allowed" or "not possible here", where the
// file is written in place instead.
#include "save_decision.h"

#include <cerrno>
#include <cstddef>


struct InPlaceRule {
    SaveStage stage;
    int error;
    const char *reason;
};

constexpr const char *UNREADABLE_PROPERTY = "one of its extended attributes cannot be read, so a new file would lack it";
constexpr const char *NO_NEW_FILE = "no new file can be made in its folder";
constexpr const char *OWNER_NOT_GIVEN = "a new file cannot be given its owner and group";
constexpr const char *MODE_NOT_GIVEN = "a new file cannot be given its permission bits";
constexpr const char *ATTRIBUTES_NOT_GIVEN = "a new file cannot be given its extended attributes or ACL";
constexpr const char *RENAME_REFUSED = "its folder does not let this user replace it";

// The failures after which the file is written in place instead: those that
// say "not allowed" or "not possible here", never a failing disk.
// stage                  errno         why in place
static const InPlaceRule in_place_rules[] = {
    {STAGE_READ_PROPERTIES, EACCES,       UNREADABLE_PROPERTY},
    {STAGE_READ_PROPERTIES, EPERM,        UNREADABLE_PROPERTY},
    {STAGE_MAKE_TEMP,       EACCES,       NO_NEW_FILE},
    {STAGE_MAKE_TEMP,       EPERM,        NO_NEW_FILE},
    {STAGE_MAKE_TEMP,       EROFS,        NO_NEW_FILE},
    {STAGE_MAKE_TEMP,       ENAMETOOLONG, "its path leaves no room for a temporary name beside it"},
    {STAGE_GIVE_OWNER,      EPERM,        OWNER_NOT_GIVEN},
    {STAGE_GIVE_OWNER,      EINVAL,       OWNER_NOT_GIVEN},  // an owner this system cannot map
    {STAGE_GIVE_MODE,       EPERM,        MODE_NOT_GIVEN},
    {STAGE_GIVE_ATTRIBUTES, EPERM,        ATTRIBUTES_NOT_GIVEN},
    {STAGE_GIVE_ATTRIBUTES, EACCES,       ATTRIBUTES_NOT_GIVEN},
    {STAGE_GIVE_ATTRIBUTES, ENOTSUP,      ATTRIBUTES_NOT_GIVEN},
    {STAGE_GIVE_ATTRIBUTES, EOPNOTSUPP,   ATTRIBUTES_NOT_GIVEN},
    {STAGE_RENAME,          EPERM,        RENAME_REFUSED},  // a sticky folder, another's file
    {STAGE_RENAME,          EACCES,       RENAME_REFUSED},
};

// The errors that say a file system does not offer the one-step exchange.
static const int exchange_not_offered_errors[] = {EINVAL, ENOSYS, EOPNOTSUPP, ENOTSUP};

// The errors that say a file system cannot reserve space ahead: the write
// then goes on without it.
static const int reserve_not_offered_errors[] = {EINVAL, EOPNOTSUPP, ENOTSUP, ENOSYS};

static SaveDecision save_decision = {SAVE_NOT_DONE, "no save was made"};

// The one place that chooses between replacing the file and writing it in
// place: given the stage a save reached, the file's status and the error the
// stage met (0 for none). Returns SAVE_REPLACED to go on with the new file,
// SAVE_IN_PLACE to write into the file itself, SAVE_NOT_DONE to fail; with
// the reason.
SaveDecision decide_save_method(SaveStage stage, const struct stat &st, int error)
{
    if (stage == STAGE_START && st.st_nlink > 1)
        return {SAVE_IN_PLACE, "it has several hard links, which a new file would split"};
    if (stage == STAGE_START)
        return {SAVE_REPLACED, "a new file can take its place"};
    if (stage == STAGE_RENAMED)
        return {SAVE_REPLACED, "a new file with all its properties took its place"};
    for (const InPlaceRule &rule : in_place_rules)
        if (rule.stage == stage && rule.error == error)
            return {SAVE_IN_PLACE, rule.reason};
    return NOT_SAVED;
}

SaveStage stage_of(PropertyKind failed)
{
    switch (failed) {
    case PROPERTY_OWNER: return STAGE_GIVE_OWNER;
    case PROPERTY_MODE: return STAGE_GIVE_MODE;
    case PROPERTY_ATTRIBUTES: break;
    }
    return STAGE_GIVE_ATTRIBUTES;
}

// Returns true when error is one of list's.
template <size_t N>
static bool is_one_of(int error, const int (&list)[N])
{
    for (int e : list)
        if (e == error)
            return true;
    return false;
}

bool exchange_not_offered(int error) { return is_one_of(error, exchange_not_offered_errors); }

bool reserve_not_offered(int error) { return is_one_of(error, reserve_not_offered_errors); }

void note_save_decision(SaveDecision decision) { save_decision = decision; }

SaveDecision last_save_decision() { return save_decision; }
