// Windows implementation of the desktop: the common open dialog, a message
// box, the console and the ends of a session, all through the wide
// functions. Inside, text is UTF-8; it becomes UTF-16 here, at the call into
// the system, and what the system hands in (arguments, the dialog's choice)
// becomes UTF-8 here. Windows headers stay out of files that include
// allegro.h: the two declare some of the same names.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601  // ShutdownBlockReasonCreate (Vista and later)
#endif
#include "platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>
#include <windows.h>
#include <commdlg.h>
#include <shellapi.h>

#include "../commands/command_line.h"
#include "../savefile/file_ops.h"
#include "../savefile/save_file.h"
#include "../text/printable.h"

// Allegro's window (winalleg.h); null before allegro_init() and after allegro_exit().
extern "C" HWND win_get_window(void);

// The open request: every field zero except these.
constexpr DWORD OPEN_FLAGS = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
static_assert(OPEN_FLAGS == 0x81004, "explorer style, existing files, no read-only box");
constexpr wchar_t OPEN_FILTER[] = L"All Files (*.*)\0*.*\0\0";  // name, pattern, empty end
constexpr const wchar_t *DEFAULT_EXTENSION = L"txt";
// The longest path a wide call takes, with the terminator: as much as the
// dialog can return.
constexpr DWORD OPEN_BUFFER_SIZE = LONGEST_WINDOWS_PATH + 1;
// The older structure layout's size for this architecture. The original
// request gave 76, which is that size on 32-bit Windows only: a 64-bit
// GetOpenFileName refuses 76 (CDERR_STRUCTSIZE), so every choice would end
// as cancelled.
static const DWORD OPEN_REQUEST_SIZE = OPENFILENAME_SIZE_VERSION_400W;
constexpr const char *UNUSABLE_CHOICE_CAPTION = "Load of file failed.";

constexpr UINT WARNING_STYLE = MB_OK | MB_ICONWARNING;
static_assert(WARNING_STYLE == 0x30, "one OK button, warning icon");

// Console output: UTF-8 bytes read from a pipe, written as UTF-16.
constexpr DWORD RELAY_CHUNK = 4096;              // bytes read at a time
constexpr DWORD RELAY_DRAIN_MS = 2000;           // what the end of the run waits for the last lines
constexpr int UTF8_LONGEST_SEQUENCE = 4;

// The ends of a session and of a console: what the window or the save does meanwhile.
constexpr const wchar_t *SESSION_END_REASON = L"charedit is saving the character's values.";
constexpr DWORD SESSION_END_WAIT_MS = 20000;     // Windows itself gives a blocked program no more
constexpr DWORD CONSOLE_CLOSE_WAIT_MS = 4500;    // Windows ends the process 5 s after a console closes
constexpr int STATUS_OF_CONSOLE_END = 128;       // as a shell's status for a program a signal ended
constexpr int CTRL_C_NUMBER = 2;                 // SIGINT
constexpr int CTRL_BREAK_NUMBER = 21;            // SIGBREAK
constexpr int CONSOLE_CLOSED_NUMBER = 1;         // SIGHUP: the terminal went away (Windows then ends the run)

// Returns text as UTF-16 for display; bytes that are no UTF-8 become U+FFFD.
static std::wstring display_text(const char *text)
{
    int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (length <= 1)
        return std::wstring();
    std::wstring wide((size_t)length, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, &wide[0], length);
    wide.resize((size_t)length - 1);
    return wide;
}

// There is always a desktop on Windows, so the dialog never is UNAVAILABLE;
// a failure of the dialog itself counts as a cancel. A choice that UTF-8
// cannot spell, or too long for out, is refused with a box and the dialog
// shown again.
ChooseResult platform_choose_file(char *out, size_t out_size, char *, size_t)
{
    std::vector<wchar_t> file(OPEN_BUFFER_SIZE, L'\0');
    for (;;) {
        file[0] = L'\0';
        OPENFILENAMEW request;
        memset(&request, 0, sizeof request);
        request.lStructSize = OPEN_REQUEST_SIZE;
        request.hwndOwner = win_get_window();
        request.lpstrFilter = OPEN_FILTER;
        request.lpstrFile = file.data();
        request.nMaxFile = OPEN_BUFFER_SIZE;
        request.lpstrDefExt = DEFAULT_EXTENSION;
        request.Flags = OPEN_FLAGS;
        if (!GetOpenFileNameW(&request))
            return CANCELLED;
        std::string chosen;
        if (!utf8_from_wide(file.data(), wcslen(file.data()), chosen)) {
            platform_show_warning(UNUSABLE_CHOICE_CAPTION,
                                  "The chosen file's name holds a character that cannot be read (a lone UTF-16 "
                                  "surrogate); rename it and choose it again.");
            continue;
        }
        if (chosen.size() >= out_size) {
            platform_show_warning(UNUSABLE_CHOICE_CAPTION, "The chosen file's path is too long.");
            continue;
        }
        memcpy(out, chosen.c_str(), chosen.size() + 1);
        return CHOSEN;
    }
}

static volatile LONG session_ending = 0;  // set once Windows' session is ending

void platform_show_warning(const char *caption, const char *text)
{
    if (session_ending)
        return;  // no one is there to answer it; stderr and the kept edits say it
    MessageBoxW(win_get_window(), display_text(text).c_str(), display_text(caption).c_str(), WARNING_STYLE);
}

bool platform_utf8_arguments(int &argc, char **&argv)
{
    static std::vector<std::string> texts;
    static std::vector<char *> pointers;
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return true;  // the runtime's own arguments are all there is
    texts.assign((size_t)count, std::string());
    bool whole = true;
    for (int i = 0; i < count; i++)
        if (!utf8_from_wide(wide[i], wcslen(wide[i]), texts[(size_t)i])) {
            fprintf(stderr, "charedit: argument %d holds a character that cannot be read (a lone UTF-16 "
                            "surrogate), so it cannot name a file; nothing was touched.\n", i);
            whole = false;
        }
    LocalFree(wide);
    pointers.clear();
    for (std::string &text : texts)
        pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
    argc = count;
    argv = pointers.data();
    return whole;
}

// One stream's way to the console: its bytes come through a pipe and are
// written with WriteConsoleW, so every character shows whatever the
// console's code page.
struct ConsoleRelay {
    HANDLE console = nullptr;
    HANDLE pipe = nullptr;
    HANDLE thread = nullptr;
};
static ConsoleRelay relays[2];

// Returns how many bytes at the start of data end on a whole UTF-8
// character; a sequence cut at the end waits for the next read.
static size_t whole_characters(const char *data, size_t size)
{
    for (size_t back = 1; back <= (size_t)UTF8_LONGEST_SEQUENCE && back <= size; back++) {
        unsigned char byte = (unsigned char)data[size - back];
        if ((byte & 0xC0) == 0x80)
            continue;  // a continuation byte: look further back
        size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? size - back : size;
    }
    return size;
}

static DWORD WINAPI relay_to_console(void *argument)
{
    ConsoleRelay *relay = (ConsoleRelay *)argument;
    std::string pending;
    char chunk[RELAY_CHUNK];
    DWORD got = 0;
    while (ReadFile(relay->pipe, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        pending.append(chunk, got);
        size_t whole = whole_characters(pending.data(), pending.size());
        std::wstring wide = display_text(pending.substr(0, whole).c_str());
        DWORD written;
        if (!wide.empty())
            WriteConsoleW(relay->console, wide.data(), (DWORD)wide.size(), &written, nullptr);
        pending.erase(0, whole);
    }
    return 0;
}

// Points fd (1 or 2) at a pipe whose reader writes to console. Returns
// false, fd as it was, where that cannot be done.
static bool relay_through_pipe(int fd, HANDLE console, ConsoleRelay &relay)
{
    HANDLE read_end, write_end;
    if (!CreatePipe(&read_end, &write_end, nullptr, 0))
        return false;
    int write_fd = _open_osfhandle((intptr_t)write_end, _O_WRONLY | _O_BINARY);
    if (write_fd < 0) {
        CloseHandle(read_end);
        CloseHandle(write_end);
        return false;
    }
    relay.console = console;
    relay.pipe = read_end;
    relay.thread = CreateThread(nullptr, 0, relay_to_console, &relay, 0, nullptr);
    if (!relay.thread || _dup2(write_fd, fd) != 0) {
        _close(write_fd);
        CloseHandle(read_end);
        return false;  // a thread already started reads to the end of the closed pipe
    }
    _close(write_fd);
    return true;
}

// Sends what is left to the console and waits for it to show.
static void drain_relays()
{
    fflush(stdout);
    fflush(stderr);
    _close(1);
    _close(2);
    for (ConsoleRelay &relay : relays)
        if (relay.thread)
            WaitForSingleObject(relay.thread, RELAY_DRAIN_MS);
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
// there, every character through WriteConsoleW. Redirected to a file or a
// pipe, output is UTF-8. Standard output is binary, as on Linux: the JSON of
// --show --json is the same bytes on every platform.
void platform_attach_console()
{
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        reopen_on_console(stdout, STD_OUTPUT_HANDLE, "CONOUT$");
        reopen_on_console(stderr, STD_ERROR_HANDLE, "CONOUT$");
    }
    if (_fileno(stdout) >= 0)
        _setmode(_fileno(stdout), _O_BINARY);
    bool relayed = false;
    for (int i = 0; i < 2; i++) {
        HANDLE handle = (HANDLE)_get_osfhandle(i + 1);
        DWORD mode;
        if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
            HANDLE console;
            if (DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &console, 0, FALSE,
                                DUPLICATE_SAME_ACCESS)
                && relay_through_pipe(i + 1, console, relays[i]))
                relayed = true;
        }
    }
    if (relayed)
        atexit(drain_relays);
}

std::string platform_executable_folder()
{
    std::vector<wchar_t> name(OPEN_BUFFER_SIZE, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, name.data(), (DWORD)name.size());
    std::string text;
    if (length == 0 || length >= name.size() || !utf8_from_wide(name.data(), length, text))
        return "";
    size_t slash = text.find_last_of("\\/");
    return slash == std::string::npos ? "" : text.substr(0, slash + 1);
}

// --- the console's ends during a command-line run --------------------------

static volatile LONG console_end = 0;  // the status number of the end that came, or 0
static HANDLE command_done = nullptr;  // set once the command has ended

// Ctrl+C and Ctrl+Break let the command finish what it does (a save runs to
// its end or fails back to the file as it was, as every failure does) and
// end the run after it; a closing console waits for that as long as Windows
// lets it.
static BOOL WINAPI on_console_end(DWORD event)
{
    LONG number = event == CTRL_C_EVENT ? CTRL_C_NUMBER : event == CTRL_BREAK_EVENT ? CTRL_BREAK_NUMBER
                                                                                  : CONSOLE_CLOSED_NUMBER;
    InterlockedCompareExchange(&console_end, number, 0);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        return TRUE;
    if (command_done)
        WaitForSingleObject(command_done, CONSOLE_CLOSE_WAIT_MS);
    return FALSE;  // the system's own handling ends the process now
}

void platform_watch_console_end()
{
    command_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_end, TRUE);
}

int platform_console_end_status(int status)
{
    if (command_done)
        SetEvent(command_done);
    LONG number = console_end;
    if (number == 0)
        return status;
    const char *what = number == CTRL_C_NUMBER ? "Ctrl+C" : number == CTRL_BREAK_NUMBER ? "Ctrl+Break"
                                                                                       : "the console's closing";
    fprintf(stderr, "charedit: ended by %s after the command had %s.\n", what,
            status == EXIT_NORMAL ? "finished" : "failed with nothing changed by it");
    return STATUS_OF_CONSOLE_END + (int)number;
}

// --- the end of a Windows session while the window is open -----------------

static WNDPROC library_window_proc = nullptr;
static HANDLE window_done = nullptr;  // set once the window's edits are saved or kept

// Logoff, shutdown or an update's restart: the window ends as its close
// button ends it (its edits saved, or kept as unsaved edits where the save
// cannot finish), and Windows is told meanwhile why it waits.
static LRESULT CALLBACK watch_session_end(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_QUERYENDSESSION) {
        if (InterlockedExchange(&session_ending, 1) == 0) {
            ShutdownBlockReasonCreate(window, SESSION_END_REASON);
            CallWindowProcA(library_window_proc, window, WM_CLOSE, 0, 0);
        }
        return TRUE;
    }
    if (message == WM_ENDSESSION) {
        if (wparam && window_done)
            WaitForSingleObject(window_done, SESSION_END_WAIT_MS);
        ShutdownBlockReasonDestroy(window);
        if (!wparam)
            InterlockedExchange(&session_ending, 0);
        return 0;
    }
    return CallWindowProcA(library_window_proc, window, message, wparam, lparam);
}

void platform_window_has_ended()
{
    if (window_done)
        SetEvent(window_done);
}

void platform_watch_session_end()
{
    HWND window = win_get_window();
    if (!window || library_window_proc)
        return;
    window_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    library_window_proc = (WNDPROC)SetWindowLongPtrA(window, GWLP_WNDPROC, (LONG_PTR)watch_session_end);
    // Also at exit, for an end that closes no window (atexit runs before the
    // library's own end, registered earlier).
    atexit(platform_window_has_ended);
}
