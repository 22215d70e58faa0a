// Windows entry: the system hands over the arguments as UTF-16 (wmain, with
// -municode), and the program takes them as UTF-8, as it holds every name.
// Each program's own main is built as program_main on this host.
#include <cwchar>

int program_main(int argc, char **argv);
int utf8_from_wide(const wchar_t *w, int n, char *out, int cap); // platform_win32.cpp

// The arguments the program looks at, as UTF-8. A command line holds at most
// 32767 UTF-16 units, and each gives at most 3 bytes, so they always fit.
static char argtext[3 * 32768 + 8];
static char *args[5]; // into argtext, then the null that ends the list

int wmain(int argc, wchar_t **argv)
{
    // The program's name and the arguments a program looks at (at most
    // three): anything further is ignored, so it is not passed on.
    int n = argc < 4 ? argc : 4;
    int used = 0;
    for (int i = 0; i < n; i++) {
        int k = utf8_from_wide(argv[i], static_cast<int>(wcslen(argv[i])), argtext + used,
                               static_cast<int>(sizeof argtext) - used - 1);
        if (k < 0)
            return 1; // cannot happen: see above
        argtext[used + k] = 0;
        args[i] = argtext + used;
        used += k + 1;
    }
    args[n] = nullptr;
    return program_main(n, args);
}
