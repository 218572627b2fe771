// Windows implementation of the desktop dialogs: the common open dialog and a
// message box, through the ANSI functions, so only paths that the ANSI code
// page can spell can be chosen. Windows headers stay out of files that
// include allegro.h: the two declare some of the same names.
#include "platform.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <commdlg.h>

// Allegro's window (winalleg.h); null before allegro_init() and after allegro_exit().
extern "C" HWND win_get_window(void);

// The open request: every field zero except these.
constexpr DWORD OPEN_FLAGS = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
static_assert(OPEN_FLAGS == 0x81004, "explorer style, existing files, no read-only box");
constexpr char OPEN_FILTER[] = "All Files (*.*)\0*.*\0\0";  // name, pattern, empty end
constexpr const char *DEFAULT_EXTENSION = "txt";
constexpr DWORD OPEN_BUFFER_SIZE = 260;  // characters with the terminator (MAX_PATH)
// The older structure layout's size for this architecture. The original
// request gave 76, which is that size on 32-bit Windows only: a 64-bit
// GetOpenFileNameA refuses 76 (CDERR_STRUCTSIZE), so every choice would end
// as cancelled.
static const DWORD OPEN_REQUEST_SIZE = OPENFILENAME_SIZE_VERSION_400A;

constexpr UINT WARNING_STYLE = MB_OK | MB_ICONWARNING;
static_assert(WARNING_STYLE == 0x30, "one OK button, warning icon");

// There is always a desktop on Windows, so the dialog never is UNAVAILABLE;
// a failure of the dialog itself counts as a cancel.
ChooseResult platform_choose_file(char *out, size_t out_size, char *, size_t)
{
    char file[OPEN_BUFFER_SIZE];
    file[0] = '\0';
    OPENFILENAMEA request;
    memset(&request, 0, sizeof request);
    request.lStructSize = OPEN_REQUEST_SIZE;
    request.hwndOwner = win_get_window();
    request.lpstrFilter = OPEN_FILTER;
    request.lpstrFile = file;
    request.nMaxFile = OPEN_BUFFER_SIZE;
    request.lpstrDefExt = DEFAULT_EXTENSION;
    request.Flags = OPEN_FLAGS;
    if (!GetOpenFileNameA(&request))
        return CANCELLED;
    size_t length = strlen(file);
    if (length >= out_size)
        return CANCELLED;  // out holds a whole Windows path; kept as a guard
    memcpy(out, file, length + 1);
    return CHOSEN;
}

void platform_show_warning(const char *caption, const char *text)
{
    MessageBoxA(win_get_window(), text, caption, WARNING_STYLE);
}

// Yes first and default; the box has no close button, so it is always answered.
constexpr UINT QUESTION_STYLE = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON1;

Answer platform_ask_yes_no(const char *caption, const char *text)
{
    switch (MessageBoxA(win_get_window(), text, caption, QUESTION_STYLE)) {
    case IDYES: return ANSWER_YES;
    case IDNO:  return ANSWER_NO;
    default:    return NOT_ANSWERED;
    }
}

// Reopens stream onto the console device name when it leads nowhere. A
// stream the caller redirected (to a file or a pipe) is left as it is.
static void reopen_on_console(FILE *stream, DWORD handle_id, const char *device)
{
    HANDLE handle = GetStdHandle(handle_id);
    if (_fileno(stream) >= 0 && handle && handle != INVALID_HANDLE_VALUE)
        return;
    if (freopen(device, "w", stream))
        setvbuf(stream, nullptr, stream == stderr ? _IONBF : _IOLBF, 0);
}

// A GUI program has no console of its own; when started from one, it prints
// there. Output is binary, as on Linux: the JSON of --show --json is the
// same bytes on every platform.
void platform_attach_console()
{
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        reopen_on_console(stdout, STD_OUTPUT_HANDLE, "CONOUT$");
        reopen_on_console(stderr, STD_ERROR_HANDLE, "CONOUT$");
    }
    if (_fileno(stdout) >= 0)
        _setmode(_fileno(stdout), _O_BINARY);
}
