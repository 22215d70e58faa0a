// The name rules, built once for each separator convention.
#include "names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

// One row: the source name, the directory handed over in destname, and the whole path expected
// back in destname.
struct dest_case {
    const char *src, *dir, *out;
};

#if DOS_NAMES
// Backslash, slash and colon each end the directory part here. The name is cut at its first dot,
// so MY.DISK.STV gives MY.ST, while the dot in the directory V1.2 doesn't count.
const dest_case dest_cases[] = {
    {"A:\\GAMES\\DEMO.STV", "C:\\IMG", "C:\\IMG\\DEMO.ST"},
    {"DEMO.STV", "", "DEMO.ST"},
    {"B:DEMO.STV", "C:/IMG/", "C:/IMG/DEMO.ST"},
    {"A:\\V1.2\\DEMO", "D:", "D:\\DEMO.ST"},
    {"MY.DISK.STV", "", "MY.ST"},
    {".STV", "C:\\IMG", "C:\\IMG\\.ST"},
    {"A:/GAMES/DEMO.ST1", "C:\\IMG\\", "C:\\IMG\\DEMO.ST"},
    {"SUB\\DIR/X.STV", "OUT", "OUT\\X.ST"},
};
#else
const dest_case dest_cases[] = {
    {"/a/games/DEMO.STV", "/c/img", "/c/img/DEMO.ST"},
    {"DEMO.STV", "", "DEMO.ST"},
    {"b/DEMO.STV", "c/img/", "c/img/DEMO.ST"},
    {"/v1.2/DEMO", "d", "d/DEMO.ST"},
    {"MY.DISK.STV", "", "MY.ST"},
    {".STV", "/c/img", "/c/img/.ST"},
    // '\\' and ':' are ordinary characters of a POSIX name.
    {"A:\\GAMES\\DEMO.STV", "out", "out/A:\\GAMES\\DEMO.ST"},
    {"B:DEMO.STV", "C:\\IMG", "C:\\IMG/B:DEMO.ST"},
    {"/", "x", "x/.ST"},
};
#endif

// Loads the globals the name routines work on. make_dest_name replaces the directory in destname
// with its result, so each case must load it afresh. src must not be empty, and both strings must
// fit their buffers, since strcpy checks nothing.
void set_names(const char *src, const char *dir)
{
    strcpy(srcname, src);
    strcpy(destname, dir);
    // Index of the last character, not the length: 7 for DEMO.STV.
    snl = static_cast<uint16_t>(strlen(srcname) - 1);
}

TEST(MakeDestName, Table)
{
    for (const dest_case &c : dest_cases) {
        set_names(c.src, c.dir);
        make_dest_name();
        EXPECT_STREQ(destname, c.out) << "source " << c.src << ", directory " << c.dir;
        EXPECT_STREQ(srcname, c.src) << "the source name must not change";
    }
}

TEST(MakeDestName, FillsBufferExactly)
{
    // A directory that leaves room for exactly "/D.ST" and its zero.
    std::string dir(NAMECAP - 1 - strlen("/D.ST"), 'd');
    set_names("D.STV", dir.c_str());
    make_dest_name();
    // Either separator is one character, so the length worked out with "/D.ST" holds for both
    // conventions.
    EXPECT_EQ(std::string(destname), dir + (DOS_NAMES ? "\\D.ST" : "/D.ST"));
}

struct step_case {
    unsigned char last, next;
};

// The rows fit an unsigned byte plus one, with results above '9' becoming '0'; 0xFF wraps to 0.
const step_case step_cases[] = {
    {'0', '1'}, {'8', '9'},  {'9', '0'},  {'V', '0'},  {'a', '0'},   {'/', '0'},
    {' ', '!'}, {0x7F, '0'}, {0x80, '0'}, {0xFE, '0'}, {0xFF, 0x00},
};

TEST(NextVolumeName, StepsLastCharacter)
{
    for (const step_case &c : step_cases) {
        char name[] = "A:\\D/DEMO.STx";
        // sizeof counts the closing zero, so this index is the x.
        name[sizeof name - 2] = static_cast<char>(c.last);
        set_names(name, "");
        next_volume_name();
        std::string want(name, sizeof name - 2);
        // A next byte of 0 ends the string, leaving the name one character shorter.
        if (c.next)
            want += static_cast<char>(c.next);
        EXPECT_EQ(std::string(srcname), want) << "stepping byte " << int(c.last);
    }
}

TEST(NextVolumeName, CyclesThroughDigits)
{
    // Loaded once only: each step starts from the name the previous one left.
    set_names("DEMO.STV", "");
    const char *seq[] = {"DEMO.ST0", "DEMO.ST1", "DEMO.ST2", "DEMO.ST3", "DEMO.ST4", "DEMO.ST5",
                         "DEMO.ST6", "DEMO.ST7", "DEMO.ST8", "DEMO.ST9", "DEMO.ST0"};
    for (const char *want : seq) {
        next_volume_name();
        EXPECT_STREQ(srcname, want);
    }
}

} // namespace
