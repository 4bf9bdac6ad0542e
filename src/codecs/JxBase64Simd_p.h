// SPDX-License-Identifier: MIT
#ifndef JXBASE64SIMD_P_H
#define JXBASE64SIMD_P_H

// Internal to the codecs: the vector kernels of the Base64 codec. They take
// only what is plainly theirs (whole groups, alphabet characters) and leave
// every rule about line breaks, padding and junk to the scalar code.

#include <cstddef>

namespace JxCodecs {

// Bytes a decode kernel may write past the end of what it decodes.
const int Base64DecodeSlack = 16;

struct Base64Kernels
{
    // Encodes whole groups from the start of in; returns the bytes taken, a
    // multiple of 3, having written 4 characters for each 3 of them.
    size_t (*encode)(const unsigned char *in, size_t length, char *out);
    // Decodes the leading run of alphabet characters in whole groups of 4,
    // and the runs after it where only line breaks stand between, at group
    // boundaries; returns the characters taken and sets written to the
    // bytes written.
    size_t (*decode)(const unsigned char *in, size_t length, char *out, size_t *written);
};

// Null members on the scalar path.
const Base64Kernels &base64Kernels();

} // namespace JxCodecs

#endif
