#include "file_properties.h"

#include <cerrno>
#include <cstring>

constexpr mode_t PERMISSION_BITS = 07777;
constexpr mode_t SET_ID_BITS = S_ISUID | S_ISGID;

// Reads a list or value whose size the system tells first: call(nullptr, 0)
// gives the size, call(buffer, size) fills it; a value that grew in between
// is asked again. Returns 0 with out filled, or -1 with errno set.
template <typename Call>
static int read_sized(Call call, std::vector<char> *out)
{
    for (;;) {
        ssize_t size = retry_interrupted([&] { return call(nullptr, 0); });
        if (size < 0)
            return -1;
        out->resize((size_t)size);
        if (size == 0)
            return 0;
        ssize_t got = retry_interrupted([&] { return call(out->data(), out->size()); });
        if (got >= 0) {
            out->resize((size_t)got);
            return 0;
        }
        if (errno != ERANGE)
            return -1;
    }
}

// Fills attributes with every attribute of fd. Returns 0, or -1 with errno set.
static int read_attributes(int fd, std::vector<FileAttribute> *attributes)
{
    attributes->clear();
    std::vector<char> names;
    if (read_sized([&](char *buf, size_t size) { return file_ops.list_xattr_fd(fd, buf, size); }, &names) != 0)
        return errno == ENOTSUP || errno == EOPNOTSUPP ? 0 : -1;  // none on this file system
    for (size_t at = 0; at < names.size(); at += strlen(&names[at]) + 1) {
        FileAttribute attribute = {&names[at], {}};
        auto get = [&](char *buf, size_t size) { return file_ops.get_xattr_fd(fd, attribute.name.c_str(), buf, size); };
        if (read_sized(get, &attribute.value) != 0) {
            if (errno == ENODATA)
                continue;  // removed since the list was read
            return -1;
        }
        attributes->push_back(attribute);
    }
    return 0;
}

static const FileAttribute *find_attribute(const std::vector<FileAttribute> &attributes, const std::string &name)
{
    for (const FileAttribute &attribute : attributes)
        if (attribute.name == name)
            return &attribute;
    return nullptr;
}

// Makes the attributes of fd those of wanted. Returns 0, or -1 with errno set.
static int give_attributes(int fd, const std::vector<FileAttribute> &wanted)
{
    std::vector<FileAttribute> present;
    if (read_attributes(fd, &present) != 0)
        return -1;
    for (const FileAttribute &attribute : present)
        if (!find_attribute(wanted, attribute.name)
            && retry_interrupted([&] { return file_ops.remove_xattr_fd(fd, attribute.name.c_str()); }) != 0)
            return -1;
    for (const FileAttribute &attribute : wanted) {
        const FileAttribute *same = find_attribute(present, attribute.name);
        if (same && same->value == attribute.value)
            continue;  // such as a security label the folder gave it already
        if (retry_interrupted([&] {
                return file_ops.set_xattr_fd(fd, attribute.name.c_str(), attribute.value.data(),
                                             attribute.value.size(), 0);
            }) != 0)
            return -1;
    }
    return 0;
}

int read_properties(int fd, const struct stat &st, FileProperties *props)
{
    props->owner = st.st_uid;
    props->group = st.st_gid;
    props->mode = st.st_mode & PERMISSION_BITS;
    return read_attributes(fd, &props->attributes);
}

int give_properties(int fd, const FileProperties &props, PropertyKind *failed)
{
    *failed = PROPERTY_OWNER;
    if (retry_interrupted([&] { return file_ops.chown_fd(fd, props.owner, props.group); }) != 0)
        return -1;
    *failed = PROPERTY_MODE;
    if (retry_interrupted([&] { return file_ops.chmod_fd(fd, props.mode); }) != 0)
        return -1;
    *failed = PROPERTY_ATTRIBUTES;
    if (give_attributes(fd, props.attributes) != 0)
        return -1;
    // Without the right to a set-id bit, chmod drops it and still succeeds.
    *failed = PROPERTY_MODE;
    struct stat st;
    if (retry_interrupted([&] { return file_ops.stat_fd(fd, &st); }) != 0)
        return -1;
    if ((st.st_mode & SET_ID_BITS) != (props.mode & SET_ID_BITS)) {
        errno = EPERM;
        return -1;
    }
    return 0;
}
