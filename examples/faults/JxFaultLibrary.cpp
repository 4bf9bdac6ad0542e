// SPDX-License-Identifier: MIT
// A library whose constructor faults: loading it crashes inside dlopen,
// with the loader's lock held.
extern "C" __attribute__((noinline, visibility("default"))) void jxFaultLibraryConstructor()
{
    *static_cast<volatile int *>(nullptr) = 1;
}

__attribute__((constructor)) static void faultOnLoad()
{
    jxFaultLibraryConstructor();
}
