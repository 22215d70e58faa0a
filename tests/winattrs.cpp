// Test helper for the Windows build: winattrs NAME prints the attributes the
// system gives the file of that name (GetFileAttributesW, in hex), so that a
// test can tell how this system shows what it made on the host's side: Wine
// may show a Unix symbolic link as a reparse point or as the file it points
// to. The status is 1 when the system knows no such file.
#include <cstdio>
#include <windows.h>

int wmain(int argc, wchar_t **argv)
{
    DWORD a = argc == 2 ? GetFileAttributesW(argv[1]) : INVALID_FILE_ATTRIBUTES;
    if (a == INVALID_FILE_ATTRIBUTES)
        return 1;
    printf("%#lx\n", static_cast<unsigned long>(a));
    return 0;
}
