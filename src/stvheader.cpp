#include "stvheader.h"

#include "platform.h"

#include <cstring>

stvheader header;

void check_header(int sh, int16_t vcnt, uint32_t tbytes)
{
    if (sys_read(sh, &header, sizeof header) != sizeof header)
        read_err();
    int32_t id;
    memcpy(&id, ".STV", sizeof id);
    if (header.id != id)
        bad_header();
    if ((header.vcnt & 0x7FFF) != vcnt)
        bad_volume(vcnt);
    if (header.cont != tbytes)
        bad_point();
}

void read_err()
{
    sys_print("Read error\n");
    sys_exit(1);
}

void bad_header()
{
    sys_print("Error: invalid file header\n");
    sys_exit(1);
}

void bad_volume(int16_t vcnt)
{
    sys_print("Error: volume %d expected\n", vcnt);
    sys_exit(1);
}

void bad_point()
{
    sys_print("Error: bad continuation point\n");
    sys_exit(1);
}
