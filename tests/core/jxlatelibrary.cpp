// SPDX-License-Identifier: MIT
// A library the test host loads only once the thread walker has read its
// modules: a thread waits inside it, and the crash log must still name it.
#include <unistd.h>

extern "C" __attribute__((visibility("default"), noinline)) void jxLateLibraryWait()
{
    int never[2];
    if (pipe(never) != 0)
        return;
    char byte;
    while (read(never[0], &byte, 1) != 0) {
    }
}
