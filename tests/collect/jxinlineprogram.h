// SPDX-License-Identifier: MIT
// A function of a header, inlined where the program calls it.
#ifndef JXINLINEPROGRAM_H
#define JXINLINEPROGRAM_H

void jxProbe(int tag);

inline int jxHeaderTwice(int x)
{
    jxProbe(4);
    return x * 2;
}

inline int jxHeaderNested(int x)
{
    jxProbe(5);
    return x - 1;
}

#endif
