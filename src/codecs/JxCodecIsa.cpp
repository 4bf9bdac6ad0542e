// SPDX-License-Identifier: MIT
#include "JxCodecIsa_p.h"

#include <QByteArray>
#include <QtGlobal>

namespace JxCodecs {

bool isaAvailable(Isa isa)
{
    switch (isa) {
    case Isa::Scalar:
        return true;
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
    case Isa::Ssse3:
        // The name stands for two features: a processor with SSSE3 but no SSE4.1 gets the scalar
        // path.
        return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
    case Isa::Avx2:
        return __builtin_cpu_supports("avx2");
    case Isa::Avx512Bw:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
            && __builtin_cpu_supports("avx512vl");
    case Isa::Avx512:
        // Builds on the Avx512Bw test, so this path implies all that one needs.
        return isaAvailable(Isa::Avx512Bw) && __builtin_cpu_supports("avx512vbmi");
#else
    default:
        return false;
#endif
    }
    return false;
}

// chooseIsa() compares these names with lowercased input, so a capital letter here would make a
// path impossible to force.
const char *isaName(Isa isa)
{
    switch (isa) {
    case Isa::Avx512:
        return "avx512";
    case Isa::Avx512Bw:
        return "avx512bw";
    case Isa::Avx2:
        return "avx2";
    case Isa::Ssse3:
        return "ssse3";
    case Isa::Scalar:
        break;
    }
    return "scalar";
}

namespace {

Isa chooseIsa()
{
    // " AVX2 " becomes "avx2"; an unset variable gives an empty array, which matches no name.
    const QByteArray forced = qgetenv("JX_CODEC_ISA").trimmed().toLower();
    for (Isa isa : {Isa::Scalar, Isa::Ssse3, Isa::Avx2, Isa::Avx512Bw, Isa::Avx512}) {
        // A path the processor lacks would fault: the best one it has runs.
        if (forced == isaName(isa) && isaAvailable(isa))
            return isa;
    }
    // Strongest first, since the first hit wins.
    for (Isa isa : {Isa::Avx512, Isa::Avx512Bw, Isa::Avx2, Isa::Ssse3}) {
        if (isaAvailable(isa))
            return isa;
    }
    return Isa::Scalar;
}

} // namespace

Isa activeIsa()
{
    // Initialised once, even with threads racing; later changes to the environment have no effect.
    static const Isa isa = chooseIsa();
    return isa;
}

} // namespace JxCodecs
