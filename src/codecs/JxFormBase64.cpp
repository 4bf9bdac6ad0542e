// SPDX-License-Identifier: MIT
#include "JxFormBase64_p.h"

#include "JxMailBase64Codec.h"

#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define JX_FORM_X86 1
#include <immintrin.h>
#endif

namespace JxCodecs {

namespace {

// The Base64 is made a block at a time into a buffer that stays in the
// first-level cache, and escaped from there into the body: one pass over
// memory, whatever the archive's size.
const size_t sBlockIn = 6 * 1024;
const size_t sBlockOut = sBlockIn / 3 * 4;
// The vector path reads up to this far past a block's characters.
const size_t sReadSlack = 64;

// Each character's expansion, padded to 8 bytes so that one store writes it.
struct Escapes
{
    char bytes[256][8];
    unsigned char length[256];
    constexpr Escapes()
        : bytes()
        , length()
    {
        for (int c = 0; c < 256; ++c) {
            bytes[c][0] = char(c);
            length[c] = 1;
        }
        const char *const expansions[][2] = {{"+", "%252B"}, {"/", "%252F"}, {"=", "%3D"}};
        for (const auto &e : expansions) {
            const auto c = static_cast<unsigned char>(e[0][0]);
            length[c] = 0;
            for (const char *p = e[1]; *p; ++p)
                bytes[c][length[c]++] = *p;
        }
    }
};
constexpr Escapes sEscapes;

char *escapeScalar(const unsigned char *in, size_t length, char *out)
{
    for (size_t i = 0; i < length; ++i) {
        std::memcpy(out, sEscapes.bytes[in[i]], 8);
        out += sEscapes.length[in[i]];
    }
    return out;
}


// How much longer the escapes make these characters than they are.
size_t growthScalar(const unsigned char *in, size_t length)
{
    size_t growth = 0;
    for (size_t i = 0; i < length; ++i)
        growth += sEscapes.length[in[i]] - 1u;
    return growth;
}

#ifdef JX_FORM_X86
// 32 characters a step; most steps hold one or two of "+" "/" (or the
// padding), each written as the run before it (a whole vector store, its
// excess overwritten next) and its escape.
__attribute__((target("avx2"))) char *escapeAvx2(const unsigned char *in, size_t length, char *out)
{
    size_t p = 0;
    const __m256i plus = _mm256_set1_epi8('+');
    const __m256i slash = _mm256_set1_epi8('/');
    const __m256i padding = _mm256_set1_epi8('=');
    for (; length - p >= 32; p += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + p));
        unsigned mask = unsigned(_mm256_movemask_epi8(
                _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, plus), _mm256_cmpeq_epi8(v, slash)),
                                _mm256_cmpeq_epi8(v, padding))));
        if (!mask) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), v);
            out += 32;
            continue;
        }
        size_t from = 0;
        while (mask) {
            const size_t at = size_t(__builtin_ctz(mask));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + p + from)));
            out += at - from;
            std::memcpy(out, sEscapes.bytes[in[p + at]], 8);
            out += sEscapes.length[in[p + at]];
            from = at + 1;
            mask &= mask - 1;
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + p + from)));
        out += 32 - from;
    }
    return escapeScalar(in + p, length - p, out);
}

__attribute__((target("avx2,popcnt"))) size_t growthAvx2(const unsigned char *in, size_t length)
{
    size_t p = 0;
    size_t fourMore = 0, twoMore = 0;
    const __m256i plus = _mm256_set1_epi8('+');
    const __m256i slash = _mm256_set1_epi8('/');
    const __m256i padding = _mm256_set1_epi8('=');
    for (; length - p >= 32; p += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + p));
        fourMore += size_t(__builtin_popcount(unsigned(_mm256_movemask_epi8(
                _mm256_or_si256(_mm256_cmpeq_epi8(v, plus), _mm256_cmpeq_epi8(v, slash))))));
        twoMore += size_t(__builtin_popcount(unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, padding)))));
    }
    return 4 * fourMore + 2 * twoMore + growthScalar(in + p, length - p);
}
#endif

} // namespace

size_t formBase64Bound(size_t length)
{
    // Every character could be one of the escaped ones.
    return (length + 2) / 3 * 4 * 5 + FormBase64Slack;
}

namespace {

bool useAvx2(Isa isa)
{
#ifdef JX_FORM_X86
    return isa >= Isa::Avx2 && isaAvailable(Isa::Avx2);
#else
    Q_UNUSED(isa);
    return false;
#endif
}

// Calls each(block, characters) for the Base64 of every block of in, made
// in a buffer that stays in the first-level cache.
template <typename Each>
void forEachBlock(const char *in, size_t length, const Each &each)
{
    alignas(64) unsigned char block[sBlockOut + sReadSlack] = {};
    // Blocks are whole groups, so padding can only come at the very end.
    for (size_t p = 0; p < length; p += sBlockIn) {
        const size_t n = length - p < sBlockIn ? length - p : sBlockIn;
        each(block, size_t(crBase64Encode(in + p, qsizetype(n), reinterpret_cast<char *>(block),
                                          qsizetype(sBlockOut))));
    }
}

} // namespace

size_t formBase64(const char *in, size_t length, char *out, Isa isa)
{
    char *const start = out;
    const bool vector = useAvx2(isa);
    forEachBlock(in, length, [&](const unsigned char *block, size_t characters) {
#ifdef JX_FORM_X86
        if (vector) {
            out = escapeAvx2(block, characters, out);
            return;
        }
#endif
        Q_UNUSED(vector);
        out = escapeScalar(block, characters, out);
    });
    return size_t(out - start);
}

size_t formBase64Exact(const char *in, size_t length, char *out, Isa isa)
{
    // All but the last 48 bytes or so in place: what that writes past its
    // end falls where their 64 characters or more go, made apart and copied.
    const size_t head = length > 48 ? (length - 48) / 3 * 3 : 0;
    char last[(50 + 2) / 3 * 4 * 5 + FormBase64Slack];
    const size_t written = formBase64(in, head, out, isa);
    const size_t tail = formBase64(in + head, length - head, last, isa);
    std::memcpy(out + written, last, tail);
    return written + tail;
}

size_t formBase64Length(const char *in, size_t length, Isa isa)
{
    size_t total = 0;
    const bool vector = useAvx2(isa);
    forEachBlock(in, length, [&](const unsigned char *block, size_t characters) {
        total += characters;
#ifdef JX_FORM_X86
        if (vector) {
            total += growthAvx2(block, characters);
            return;
        }
#endif
        Q_UNUSED(vector);
        total += growthScalar(block, characters);
    });
    return total;
}

} // namespace JxCodecs
