// SPDX-License-Identifier: MIT
// Internal to the library, not part of its interface.
#ifndef JXFORMBASE64_P_H
#define JXFORMBASE64_P_H

#include "JxCodecIsa_p.h"

#include <cstddef>

namespace JxCodecs {

// Bytes past the last one written that the writers below may scribble on.
const size_t FormBase64Slack = 64;

// Room for formBase64 of length bytes, slack included.
size_t formBase64Bound(size_t length);

// The Base64 of in (one line, padded) as it stands in the upload's form
// body: inside a value whose "+" and "/" are percent-escaped, which the form
// encoding escapes once more. So "+" comes out as %252B, "/" as %252F, the
// padding "=" as %3D and every other character as it is. Returns the bytes
// written; out must have room for formBase64Bound(length). The escapes are
// written by isa's path (SIMD where it has one, a table otherwise).
// Not async-signal-safe, yet the crash path runs it in signal context
// (the map in SignalHandler.cpp says where).
size_t formBase64(const char *in, size_t length, char *out, Isa isa = activeIsa());

// The same, writing nothing past the bytes it returns, so that the next
// part of the body may be written at the same time by another thread.
size_t formBase64Exact(const char *in, size_t length, char *out, Isa isa = activeIsa());

// What formBase64 of in would return, without writing it: the body's parts
// are placed before they are written.
size_t formBase64Length(const char *in, size_t length, Isa isa = activeIsa());

} // namespace JxCodecs

#endif
