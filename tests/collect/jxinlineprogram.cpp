// SPDX-License-Identifier: MIT
// Built -O2 -g: calls that the compiler inlines (a lambda, a template, a
// static helper, a header function, and one nested in the others), each
// reaching a probe that is never inlined. Prints, for each probe, the
// return address into the code that called it, as an offset into this
// program's file: the addresses whose inlined functions are looked up.
#include <cstdio>
#include <dlfcn.h>

#include "jxinlineprogram.h"

namespace {
void *s_returns[8];
}

__attribute__((noinline)) void jxProbe(int tag)
{
    s_returns[tag] = __builtin_return_address(0);
    asm volatile("" ::: "memory");
}

static int staticHelper(int x)
{
    jxProbe(1);
    return x + 1;
}

template<typename T>
T templated(T x)
{
    jxProbe(2);
    return x * 3;
}

template<typename T>
T templatedOuter(T x)
{
    return jxHeaderNested(x) + 2;
}

static int nestedHelper(int x)
{
    const auto inner = [](int y) { return templatedOuter(y); };
    return inner(x) * 5;
}

int main(int argc, char **)
{
    const auto lambda = [argc](int x) {
        jxProbe(3);
        return x + argc;
    };
    jxProbe(0);
    int sum = staticHelper(argc);
    sum += templated(argc);
    sum += lambda(argc);
    sum += jxHeaderTwice(argc);
    sum += nestedHelper(argc);
    Dl_info self = {};
    if (!dladdr(reinterpret_cast<void *>(&jxProbe), &self))
        return 1;
    for (int tag = 0; tag < 6; ++tag)
        std::printf("%d %zx\n", tag, size_t(static_cast<char *>(s_returns[tag]) - static_cast<char *>(self.dli_fbase)));
    return sum == 0 ? 2 : 0;
}
