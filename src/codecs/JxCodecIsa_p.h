// SPDX-License-Identifier: MIT
#ifndef JXCODECISA_P_H
#define JXCODECISA_P_H

// Internal to the codecs: which vector instructions the fast paths use.

namespace JxCodecs {

enum class Isa { Scalar = 0, Ssse3 = 1, Avx2 = 2, Avx512Bw = 3, Avx512 = 4 };

// Chosen once per process: the best the processor has, or, for developers,
// the path named by JX_CODEC_ISA ("scalar", "ssse3", "avx2") when the
// processor has it. Every path gives the same bytes. Base64 has a kernel
// per path; quoted-printable uses SSE2 on all but the scalar one.
Isa activeIsa();
bool isaAvailable(Isa isa);
const char *isaName(Isa isa);

} // namespace JxCodecs

#endif
