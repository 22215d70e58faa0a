// Names of the output file and of each further volume.
#ifndef KOLDERN_NAMES_H
#define KOLDERN_NAMES_H

#include <cstdint>

// Which characters separate directories. DOS and Windows take '\\', '/'
// and ':' (the end of a drive prefix) and put '\\' between a directory and a
// file; POSIX hosts have only '/'. The build may choose either convention.
#ifndef DOS_NAMES
#ifdef _WIN32
#define DOS_NAMES 1
#else
#define DOS_NAMES 0
#endif
#endif

// Capacity of a name buffer, terminating zero included: roomy enough for
// the paths of today's hosts given on the command line. The DOS build sets
// the 80 bytes a DOS name buffer holds.
#ifndef KOLDERN_NAMECAP
#define KOLDERN_NAMECAP 4096
#endif
enum { NAMECAP = KOLDERN_NAMECAP };

extern char srcname[NAMECAP];  // name of the current volume, path included
extern char destname[NAMECAP]; // destination directory, then the output name
extern uint16_t snl;           // index of the last character of srcname

// Extends the directory in destname into the output file's full name: the
// first volume's base name up to its first '.', with ".ST" appended (or ext,
// for the splitter's first volume). Ends the program, naming the file as it
// would be named, when the result would not fit.
void make_dest_name(const char *ext = ".ST");

// Steps the last character of srcname to name the next volume.
void next_volume_name();

// Copies a name into a name buffer; ends the program when it does not fit.
void copy_name(char *to, const char *from);

#endif
