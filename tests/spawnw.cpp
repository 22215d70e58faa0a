// Test helper for the Windows build: spawnw PROGRAM ARG... runs PROGRAM with
// the arguments, each in quotes, with \uXXXX in them turned into that UTF-16
// unit, so that a test can hand the program what no POSIX command line can
// carry (a lone surrogate, as a Windows name may hold). Standard handles are
// passed on; the status is the program's.
#include <cwchar>
#include <windows.h>

static wchar_t cmd[32768];

int wmain(int argc, wchar_t **argv)
{
    size_t k = 0;
    for (int i = 1; i < argc; i++) {
        cmd[k++] = L'"';
        for (const wchar_t *p = argv[i]; *p && k < 32760; p++) {
            unsigned u;
            if (p[0] == L'\\' && p[1] == L'u' && swscanf(p + 2, L"%4x", &u) == 1) {
                cmd[k++] = static_cast<wchar_t>(u);
                p += 5;
            } else {
                cmd[k++] = *p;
            }
        }
        cmd[k++] = L'"';
        cmd[k++] = L' ';
    }
    cmd[k] = 0;
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(nullptr, cmd, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return 99;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD status = 99;
    GetExitCodeProcess(pi.hProcess, &status);
    return static_cast<int>(status);
}
