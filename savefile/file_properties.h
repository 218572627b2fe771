// What a file is besides its bytes: owner, group, permission bits and
// extended attributes, POSIX ACLs among them (system.posix_acl_access). Read
// from the file a save replaces and given to the new file in this one place,
// so a replaced save differs from the old one in its bytes only.
#pragma once

#include <string>
#include <sys/stat.h>
#include <vector>

#include "file_ops.h"

struct FileAttribute {
    std::string name;         // with its namespace: "user.note", "system.posix_acl_access"
    std::vector<char> value;  // as the system stores it
};

struct FileProperties {
    uid_t owner;
    gid_t group;
    mode_t mode;  // permission bits, set-id and sticky included (07777)
    std::vector<FileAttribute> attributes;  // every one this process can read
};

// The property that could not be given.
enum PropertyKind {
    PROPERTY_OWNER,       // owner and group
    PROPERTY_MODE,        // permission bits
    PROPERTY_ATTRIBUTES,  // extended attributes and ACLs
};

// Fills props from fd, whose status is st. A file system without extended
// attributes gives none. Returns 0, or -1 with errno set (EACCES or EPERM
// when an attribute is listed but may not be read, so a copy would lack it).
int read_properties(int fd, const struct stat &st, FileProperties *props);

// Gives props to fd: owner and group first, since changing them clears the
// set-id bits, then the permission bits, then the attributes (removing those
// fd has and props lacks, such as an ACL inherited from the folder).
// Returns 0, or -1 with errno set and *failed naming the property; a set-id
// bit the system dropped without a word fails with EPERM.
int give_properties(int fd, const FileProperties &props, PropertyKind *failed);
