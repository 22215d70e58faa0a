// The orders of KOLDERN_FAULT, OP:N:KIND[,OP:N:KIND...], read the same way by
// the POSIX fault library and the Windows fault build.
#ifndef KOLDERN_FAULTORDERS_H
#define KOLDERN_FAULTORDERS_H

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Hands each order for op to take(call, kind) in turn, call 0 standing for
// "all", until take accepts one; says whether one was accepted.
template <typename F> bool fault_orders(const char *op, F take)
{
    for (const char *p = getenv("KOLDERN_FAULT"); p && *p;) {
        char name[8] = "", when[16] = "", what[8] = "";
        if (sscanf(p, "%7[a-z]:%15[a-z0-9]:%7[A-Za-z]", name, when, what) == 3 && strcmp(name, op) == 0) {
            bool all = strcmp(when, "all") == 0;
            unsigned long call = all ? 0 : strtoul(when, nullptr, 10);
            if ((all || call != 0) && take(call, what))
                return true;
        }
        p = strchr(p, ',');
        if (p)
            p++;
    }
    return false;
}

#endif
