// Runs the fuzz target once on each file given, or on each file in each
// directory given, without libFuzzer: the corpus replay of the test suite.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// An input takes far less than a second; one that runs this long has hung
// the merge, and the replay ends there, saying which input it was, instead of
// waiting for the test's own limit.
static const unsigned DEADLINE = 20; // seconds per input
static char overdue_msg[4200];

static void overdue(int)
{
    if (write(2, overdue_msg, strlen(overdue_msg)) < 0)
        _exit(2);
    _exit(1);
}

static void replay(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    snprintf(overdue_msg, sizeof overdue_msg, "replay: %s still running after %u s\n", file.c_str(),
             DEADLINE);
    alarm(DEADLINE);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    alarm(0);
}

int main(int argc, char **argv)
{
    signal(SIGALRM, overdue);
    unsigned count = 0;
    for (int i = 1; i < argc; i++) {
        if (std::filesystem::is_directory(argv[i])) {
            for (const auto &e : std::filesystem::directory_iterator(argv[i]))
                if (e.is_regular_file()) {
                    replay(e.path());
                    count++;
                }
        } else {
            replay(argv[i]);
            count++;
        }
    }
    fprintf(stderr, "replayed %u inputs\n", count);
    return count ? 0 : 1;
}
