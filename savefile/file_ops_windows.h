// The Win32 helpers of the Windows file operations that the lock's Windows
// half (file_lock_windows.cpp) shares; file_ops_windows.cpp defines them.
#pragma once

#include <string>
#include <windows.h>

struct Folder;

// Sets errno from the last Win32 error; returns -1.
int fail_with_last_error();

// CreateFileW with every kind of sharing, tried again while another program
// holds the file unshared.
HANDLE create_file(const std::wstring &path, DWORD access, SECURITY_ATTRIBUTES *security, DWORD disposition,
                   DWORD flags);

// Returns a descriptor on handle (binary), which it then owns; -1 with
// errno EMFILE and the handle closed when the runtime has no room.
int descriptor_of(HANDLE handle, int flags);

// Fills info with the identity of the file at path. Returns false when it
// cannot be known.
bool file_identity(const char *path, BY_HANDLE_FILE_INFORMATION *info);

// Returns true when both describe one file: the same volume and file index.
bool same_identity(const BY_HANDLE_FILE_INFORMATION &a, const BY_HANDLE_FILE_INFORMATION &b);

// Returns folder's path joined with name: Windows works by paths.
std::string path_in(const Folder &folder, const char *name);
