// SPDX-License-Identifier: MIT
#include "JxBase64Simd_p.h"
#include "JxCodecIsa_p.h"

#include <QtGlobal>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define JX_BASE64_X86 1
#include <immintrin.h>
#endif

namespace JxCodecs {

#ifdef JX_BASE64_X86
namespace {

// The 128-bit helpers are inlined into the AVX2 kernels too, so that they
// come out VEX-encoded there: legacy SSE code after 256-bit code stalls.
#define JX_SSE_TARGET __attribute__((target("ssse3,sse4.1"), always_inline))
#define JX_SSE_KERNEL __attribute__((target("ssse3,sse4.1")))
#define JX_AVX2_TARGET __attribute__((target("avx2"), always_inline))
#define JX_AVX2_KERNEL __attribute__((target("avx2")))

// 12 bytes in, 16 indices 0..63 out: each 3-byte group spread over a 32-bit
// lane, its four 6-bit fields moved to the four bytes by two multiplies.
JX_SSE_TARGET inline __m128i splitSse(__m128i in)
{
    in = _mm_shuffle_epi8(in, _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
    const __m128i high = _mm_mulhi_epu16(_mm_and_si128(in, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
    const __m128i low = _mm_mullo_epi16(_mm_and_si128(in, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
    return _mm_or_si128(high, low);
}

// Index to character: the offset to add depends on the range of the index
// and is looked up by a small range number.
JX_SSE_TARGET inline __m128i lettersSse(__m128i indices)
{
    __m128i range = _mm_subs_epu8(indices, _mm_set1_epi8(51));
    range = _mm_or_si128(range, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), indices), _mm_set1_epi8(13)));
    const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                          '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    return _mm_add_epi8(indices, _mm_shuffle_epi8(offsets, range));
}

// The alphabet test: a bit per class of high nibble, set in the low-nibble
// table where that low nibble is not an alphabet character.
JX_SSE_TARGET inline int invalidSse(__m128i in, __m128i &values)
{
    const __m128i lowTable = _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                           0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m128i highTable = _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                            0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m128i offsets = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i nibble = _mm_set1_epi8(0x0f);
    const __m128i high = _mm_and_si128(_mm_srli_epi32(in, 4), nibble);
    const __m128i classes = _mm_and_si128(_mm_shuffle_epi8(lowTable, _mm_and_si128(in, nibble)),
                                          _mm_shuffle_epi8(highTable, high));
    const __m128i slash = _mm_cmpeq_epi8(in, _mm_set1_epi8('/'));
    values = _mm_add_epi8(in, _mm_shuffle_epi8(offsets, _mm_add_epi8(slash, high)));
    return _mm_movemask_epi8(_mm_cmpgt_epi8(classes, _mm_setzero_si128()));
}

// 16 values 0..63 to 12 bytes, at the bottom of the register.
JX_SSE_TARGET inline __m128i packSse(__m128i values)
{
    const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
    const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    return _mm_shuffle_epi8(groups, _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
}

JX_SSE_TARGET inline size_t encodeBlocksSse(const unsigned char *in, size_t length, char *out)
{
    size_t p = 0;
    // Each load reads 16 bytes and codes 12.
    for (; length - p >= 16; p += 12, out += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + p));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), lettersSse(splitSse(v)));
    }
    return p;
}

// Decodes 16 characters into 12 bytes (writing 16) when all are in the
// alphabet; the mask of those that are not.
JX_SSE_TARGET inline unsigned decodeBlockSse(const unsigned char *in, char *out)
{
    __m128i values;
    const int invalid = invalidSse(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in)), values);
    if (!invalid)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), packSse(values));
    return unsigned(invalid);
}

// The run of whole groups of alphabet characters from the start, in blocks
// of Width. Where a line break ends the run inside a block, one more block
// ends right at the run's end and overlaps what is already done, so that a
// 76-column line does not fall back to the scalar code for its tail. A macro
// and not a template: each copy takes the instruction set of its blocks.
#define JX_DEFINE_DECODE_RUN(name, target, Width, block)                                   \
    target inline size_t name(const unsigned char *in, size_t length, char *out)            \
    {                                                                                       \
        size_t p = 0;                                                                       \
        for (;;) {                                                                          \
            size_t end;                                                                     \
            if (length - p >= Width) {                                                      \
                end = p + Width;                                                            \
            } else {                                                                        \
                end = p + ((length - p) & ~size_t(3));                                      \
                if (end <= p || end < Width)                                                \
                    return p;                                                               \
            }                                                                               \
            const size_t start = end - Width;                                               \
            const quint64 invalid = block(in + start, out + start / 4 * 3);                 \
            if (!invalid) {                                                                 \
                p = end;                                                                    \
                continue;                                                                   \
            }                                                                               \
            const size_t good = start + (size_t(__builtin_ctzll(invalid)) & ~size_t(3));     \
            if (good <= p || good < Width)                                                  \
                return p;                                                                   \
            block(in + good - Width, out + (good - Width) / 4 * 3);                         \
            return good;                                                                    \
        }                                                                                   \
    }

JX_DEFINE_DECODE_RUN(decodeRunSse, JX_SSE_TARGET, 16, decodeBlockSse)

// Runs separated by line breaks, as mail wraps Base64: a break that ends a
// run at a group boundary is skipped here, as the scalar code would skip it.
// Lines mostly have the length of the one before, so where the break stands
// there again the line is taken in blocks that end right on it, without the
// block that would find it.
#define JX_DEFINE_DECODE_LINES(name, target, run, Width, block)                               \
    target size_t name(const unsigned char *in, size_t length, char *out, size_t *written)    \
    {                                                                                          \
        size_t p = 0;                                                                          \
        size_t line = 0;                                                                       \
        char *o = out;                                                                         \
        for (;;) {                                                                             \
            size_t n = 0;                                                                      \
            if (line && length - p > line && (in[p + line] == '\r' || in[p + line] == '\n')) { \
                quint64 invalid = 0;                                                           \
                size_t at = 0;                                                                 \
                for (; at + Width <= line && !invalid; at += Width)                            \
                    invalid = block(in + p + at, o + at / 4 * 3);                              \
                if (!invalid && at < line)                                                     \
                    invalid = block(in + p + line - Width, o + (line - Width) / 4 * 3);        \
                if (!invalid)                                                                  \
                    n = line;                                                                  \
            }                                                                                  \
            if (!n) {                                                                          \
                n = run(in + p, length - p, o);                                                \
                line = n >= Width ? n : 0;                                                     \
            }                                                                                  \
            p += n;                                                                            \
            o += n / 4 * 3;                                                                    \
            const size_t runEnd = p;                                                           \
            while (p < length && (in[p] == '\r' || in[p] == '\n'))                             \
                ++p;                                                                           \
            if (p == runEnd) {                                                                 \
                *written = size_t(o - out);                                                    \
                return p;                                                                      \
            }                                                                                  \
        }                                                                                      \
    }

// Bytes of input ahead of the encoder that it asks the cache for: the stall
// while the kernel clears each fresh output page otherwise leaves the
// hardware prefetcher behind. A prefetch never faults, so past the end is
// harmless.
const size_t EncodePrefetchDistance = 2048;

JX_SSE_KERNEL size_t encodeSse(const unsigned char *in, size_t length, char *out)
{
    size_t p = 0;
    for (; length - p >= 52; p += 48, out += 64) {
        _mm_prefetch(reinterpret_cast<const char *>(in + p) + EncodePrefetchDistance, _MM_HINT_T0);
        for (int i = 0; i < 4; ++i) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + p + 12 * i));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * i), lettersSse(splitSse(v)));
        }
    }
    return p + encodeBlocksSse(in + p, length - p, out);
}

JX_DEFINE_DECODE_LINES(decodeSse, JX_SSE_KERNEL, decodeRunSse, 16, decodeBlockSse)

// Whole groups in plain code until out is aligned to Align: a wide store
// across two cache lines costs twice. Returns the bytes taken.
inline size_t encodeUntilAligned(const unsigned char *in, size_t length, char *out, quintptr align)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t p = 0;
    for (; length - p >= 3 && (quintptr(out) & (align - 1)); p += 3, out += 4) {
        const unsigned v = unsigned(in[p]) << 16 | unsigned(in[p + 1]) << 8 | in[p + 2];
        out[0] = letters[v >> 18];
        out[1] = letters[(v >> 12) & 63];
        out[2] = letters[(v >> 6) & 63];
        out[3] = letters[v & 63];
    }
    return p;
}

// Each 3-byte group already spread over its 32-bit lane as in splitSse.
JX_AVX2_TARGET inline __m256i splitSpreadAvx2(__m256i in)
{
    const __m256i high = _mm256_mulhi_epu16(_mm256_and_si256(in, _mm256_set1_epi32(0x0fc0fc00)),
                                            _mm256_set1_epi32(0x04000040));
    const __m256i low = _mm256_mullo_epi16(_mm256_and_si256(in, _mm256_set1_epi32(0x003f03f0)),
                                           _mm256_set1_epi32(0x01000010));
    return _mm256_or_si256(high, low);
}

JX_AVX2_TARGET inline __m256i splitAvx2(__m256i in)
{
    return splitSpreadAvx2(_mm256_shuffle_epi8(in, _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,
                                                                    1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10)));
}

JX_AVX2_TARGET inline __m256i lettersAvx2(__m256i indices)
{
    __m256i range = _mm256_subs_epu8(indices, _mm256_set1_epi8(51));
    range = _mm256_or_si256(range, _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(26), indices),
                                                    _mm256_set1_epi8(13)));
    const __m256i offsets = _mm256_setr_epi8(
            'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
            '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,
            'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
            '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    return _mm256_add_epi8(indices, _mm256_shuffle_epi8(offsets, range));
}

JX_AVX2_KERNEL size_t encodeAvx2(const unsigned char *in, size_t length, char *out)
{
    size_t p = length >= 256 ? encodeUntilAligned(in, length, out, 32) : 0;
    out += p / 3 * 4;
    // 24 bytes a round, each lane taking 12 of the 16 it reads.
    if (p < 4 && length - p >= 28) {
        const __m256i v = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + p))),
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + p + 12)), 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), lettersAvx2(splitAvx2(v)));
        p += 24;
        out += 32;
    }
    // Then one load from 4 bytes back, so that the low lane's 12 bytes stand
    // at its top: the shuffle picks them from there.
    const __m256i spread = _mm256_setr_epi8(5, 4, 6, 5, 8, 7, 9, 8, 11, 10, 12, 11, 14, 13, 15, 14,
                                            1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    const auto block = [&](size_t at, char *to) JX_AVX2_TARGET {
        const __m256i v = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + at - 4)), spread);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to), lettersAvx2(splitSpreadAvx2(v)));
    };
    for (; p >= 4 && length - p >= 52; p += 48, out += 64) {
        _mm_prefetch(reinterpret_cast<const char *>(in + p) + EncodePrefetchDistance, _MM_HINT_T0);
        block(p, out);
        block(p + 24, out + 32);
    }
    for (; p >= 4 && length - p >= 28; p += 24, out += 32)
        block(p, out);
    return p + encodeBlocksSse(in + p, length - p, out);
}

// Non-zero in each byte of v that is not an alphabet character.
JX_AVX2_TARGET inline __m256i invalidAvx2(__m256i v)
{
    const __m256i lowTable = _mm256_setr_epi8(
            0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A,
            0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i highTable = _mm256_setr_epi8(
            0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
            0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(v, 4), nibble);
    return _mm256_and_si256(_mm256_shuffle_epi8(lowTable, _mm256_and_si256(v, nibble)),
                            _mm256_shuffle_epi8(highTable, high));
}

// 32 alphabet characters to 24 bytes, writing 32.
JX_AVX2_TARGET inline void storeDecodedAvx2(__m256i v, char *out)
{
    const __m256i offsets = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,
                                             0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(v, 4), _mm256_set1_epi8(0x0f));
    const __m256i slash = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('/'));
    const __m256i values = _mm256_add_epi8(v, _mm256_shuffle_epi8(offsets, _mm256_add_epi8(slash, high)));
    const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    const __m256i packed = _mm256_shuffle_epi8(groups, _mm256_setr_epi8(
            2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
            2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
    // The two lanes' 12 bytes side by side.
    const __m256i joined = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), joined);
}

JX_AVX2_TARGET inline unsigned decodeBlockAvx2(const unsigned char *in, char *out)
{
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
    const unsigned invalid = unsigned(_mm256_movemask_epi8(_mm256_cmpgt_epi8(invalidAvx2(v), _mm256_setzero_si256())));
    if (!invalid)
        storeDecodedAvx2(v, out);
    return invalid;
}

// Four blocks a step with one test for all of them, while every character
// is in the alphabet: a long line spends no branch per block. Writes
// nothing of a step that holds anything else, and returns where it stopped.
JX_AVX2_TARGET inline size_t decodeFoursAvx2(const unsigned char *in, size_t length, char *out)
{
    size_t p = 0;
    for (; length - p >= 128; p += 128, out += 96) {
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + p));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + p + 32));
        const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + p + 64));
        const __m256i v3 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + p + 96));
        const __m256i invalid = _mm256_or_si256(_mm256_or_si256(invalidAvx2(v0), invalidAvx2(v1)),
                                                _mm256_or_si256(invalidAvx2(v2), invalidAvx2(v3)));
        if (!_mm256_testz_si256(invalid, invalid))
            break;
        storeDecodedAvx2(v0, out);
        storeDecodedAvx2(v1, out + 24);
        storeDecodedAvx2(v2, out + 48);
        storeDecodedAvx2(v3, out + 72);
    }
    return p;
}

JX_DEFINE_DECODE_RUN(decodeRunAvx2, JX_AVX2_TARGET, 32, decodeBlockAvx2)

// A run too short for the wide blocks may still fill narrow ones.
JX_AVX2_TARGET inline size_t decodeRunWideAndNarrow(const unsigned char *in, size_t length, char *out)
{
    size_t p = decodeFoursAvx2(in, length, out);
    p += decodeRunAvx2(in + p, length - p, out + p / 4 * 3);
    return p + decodeRunSse(in + p, length - p, out + p / 4 * 3);
}

JX_DEFINE_DECODE_LINES(decodeAvx2, JX_AVX2_KERNEL, decodeRunWideAndNarrow, 32, decodeBlockAvx2)

// GCC 12's AVX-512 headers seed their results with a self-initialised
// value and then warn about it wherever they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The 512-bit paths. Both take 48 bytes to 64 characters a block; with
// VBMI the byte lookups are single permutes over the whole register, without
// it the 128-bit lanes work as in the AVX2 path and a dword permute moves
// the lanes' 12-byte pieces in and out.
#define JX_AVX512BW_TARGET __attribute__((target("avx512f,avx512bw,avx512vl"), always_inline))
#define JX_AVX512BW_KERNEL __attribute__((target("avx512f,avx512bw,avx512vl")))
#define JX_AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi"), always_inline))
#define JX_AVX512_KERNEL __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))

JX_AVX512_TARGET inline __m512i encodeBlockVbmi(const unsigned char *in)
{
    // Each group's bytes as 1 0 2 1 in its dword, so that one multishift
    // picks the four 6-bit fields; the permute ignores the two bits above.
    const __m512i spread = _mm512_set_epi8(
            46, 47, 45, 46, 43, 44, 42, 43, 40, 41, 39, 40, 37, 38, 36, 37,
            34, 35, 33, 34, 31, 32, 30, 31, 28, 29, 27, 28, 25, 26, 24, 25,
            22, 23, 21, 22, 19, 20, 18, 19, 16, 17, 15, 16, 13, 14, 12, 13,
            10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
    const __m512i letters = _mm512_loadu_si512(
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    const __m512i v = _mm512_permutexvar_epi8(spread, _mm512_loadu_si512(in));
    const __m512i indices = _mm512_multishift_epi64_epi8(_mm512_set1_epi64(0x3036242a1016040a), v);
    return _mm512_permutexvar_epi8(indices, letters);
}

JX_AVX512_KERNEL size_t encodeVbmi(const unsigned char *in, size_t length, char *out)
{
    size_t p = length >= 512 ? encodeUntilAligned(in, length, out, 64) : 0;
    out += p / 3 * 4;
    // Each load reads 64 bytes and codes 48.
    for (; length - p >= 112; p += 96, out += 128) {
        _mm_prefetch(reinterpret_cast<const char *>(in + p) + EncodePrefetchDistance, _MM_HINT_T0);
        _mm512_storeu_si512(out, encodeBlockVbmi(in + p));
        _mm512_storeu_si512(out + 64, encodeBlockVbmi(in + p + 48));
    }
    for (; length - p >= 64; p += 48, out += 64)
        _mm512_storeu_si512(out, encodeBlockVbmi(in + p));
    return p + encodeBlocksSse(in + p, length - p, out);
}

JX_AVX512BW_TARGET inline __m512i encodeBlockBw(const unsigned char *in)
{
    // Lane k gets the 16 bytes from 12 k: its 12 in the places splitSse
    // takes them from.
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9, 9, 10, 11, 12);
    const __m512i v = _mm512_shuffle_epi8(_mm512_permutexvar_epi32(lanes, _mm512_loadu_si512(in)),
                                          _mm512_broadcast_i32x4(_mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7,
                                                                               10, 9, 11, 10)));
    const __m512i high = _mm512_mulhi_epu16(_mm512_and_si512(v, _mm512_set1_epi32(0x0fc0fc00)),
                                            _mm512_set1_epi32(0x04000040));
    const __m512i low = _mm512_mullo_epi16(_mm512_and_si512(v, _mm512_set1_epi32(0x003f03f0)),
                                           _mm512_set1_epi32(0x01000010));
    const __m512i indices = _mm512_or_si512(high, low);
    __m512i range = _mm512_subs_epu8(indices, _mm512_set1_epi8(51));
    range = _mm512_mask_mov_epi8(range, _mm512_cmplt_epu8_mask(indices, _mm512_set1_epi8(26)), _mm512_set1_epi8(13));
    const __m512i offsets = _mm512_broadcast_i32x4(_mm_setr_epi8(
            'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
            '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0));
    return _mm512_add_epi8(indices, _mm512_shuffle_epi8(offsets, range));
}

JX_AVX512BW_KERNEL size_t encodeBw(const unsigned char *in, size_t length, char *out)
{
    size_t p = length >= 512 ? encodeUntilAligned(in, length, out, 64) : 0;
    out += p / 3 * 4;
    for (; length - p >= 112; p += 96, out += 128) {
        _mm_prefetch(reinterpret_cast<const char *>(in + p) + EncodePrefetchDistance, _MM_HINT_T0);
        _mm512_storeu_si512(out, encodeBlockBw(in + p));
        _mm512_storeu_si512(out + 64, encodeBlockBw(in + p + 48));
    }
    for (; length - p >= 64; p += 48, out += 64)
        _mm512_storeu_si512(out, encodeBlockBw(in + p));
    return p + encodeBlocksSse(in + p, length - p, out);
}

// 64 values 0..63, one per byte, to 48 bytes in 16 dwords of 3 at the bottom
// of each dword, in the order the bytes go out.
JX_AVX512BW_TARGET inline __m512i packGroups512(__m512i values)
{
    const __m512i pairs = _mm512_maddubs_epi16(values, _mm512_set1_epi32(0x01400140));
    return _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00011000));
}

// 64 characters to 48 bytes (writing 64) when all are in the alphabet; the
// mask of those that are not.
JX_AVX512_TARGET inline quint64 decodeBlockVbmi(const unsigned char *in, char *out)
{
    // Value of each of the 128 ASCII characters, 0x80 where it is not in
    // the alphabet; the characters above 127 keep their own high bit.
    alignas(64) static const signed char table[128] = {
        -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128,
        -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128,
        -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, 62, -128, -128, -128, 63,
        52, 53, 54, 55, 56, 57, 58, 59, 60, 61, -128, -128, -128, -128, -128, -128,
        -128, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
        15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, -128, -128, -128, -128, -128,
        -128, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,
        41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, -128, -128, -128, -128, -128};
    const __m512i v = _mm512_loadu_si512(in);
    const __m512i values = _mm512_permutex2var_epi8(_mm512_load_si512(table), v, _mm512_load_si512(table + 64));
    const quint64 invalid = _mm512_movepi8_mask(_mm512_or_si512(v, values));
    if (invalid)
        return invalid;
    const __m512i gather = _mm512_set_epi8(
            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
            60, 61, 62, 56, 57, 58, 52, 53, 54, 48, 49, 50, 44, 45, 46, 40,
            41, 42, 36, 37, 38, 32, 33, 34, 28, 29, 30, 24, 25, 26, 20, 21,
            22, 16, 17, 18, 12, 13, 14, 8, 9, 10, 4, 5, 6, 0, 1, 2);
    _mm512_storeu_si512(out, _mm512_permutexvar_epi8(gather, packGroups512(values)));
    return 0;
}

JX_AVX512BW_TARGET inline quint64 decodeBlockBw(const unsigned char *in, char *out)
{
    const __m512i lowTable = _mm512_broadcast_i32x4(_mm_setr_epi8(
            0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A));
    const __m512i highTable = _mm512_broadcast_i32x4(_mm_setr_epi8(
            0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10));
    const __m512i offsets = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0));
    const __m512i nibble = _mm512_set1_epi8(0x0f);
    const __m512i v = _mm512_loadu_si512(in);
    const __m512i high = _mm512_and_si512(_mm512_srli_epi32(v, 4), nibble);
    const __m512i classes = _mm512_and_si512(_mm512_shuffle_epi8(lowTable, _mm512_and_si512(v, nibble)),
                                             _mm512_shuffle_epi8(highTable, high));
    const quint64 invalid = _mm512_test_epi8_mask(classes, classes);
    if (invalid)
        return invalid;
    const __m512i slash = _mm512_movm_epi8(_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('/')));
    const __m512i values = _mm512_add_epi8(v, _mm512_shuffle_epi8(offsets, _mm512_add_epi8(slash, high)));
    const __m512i packed = _mm512_shuffle_epi8(packGroups512(values), _mm512_broadcast_i32x4(_mm_setr_epi8(
            2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1)));
    const __m512i joined = _mm512_permutexvar_epi32(
            _mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 15, 15, 15, 15), packed);
    _mm512_storeu_si512(out, joined);
    return 0;
}

JX_DEFINE_DECODE_RUN(decodeRunVbmi, JX_AVX512_TARGET, 64, decodeBlockVbmi)
JX_DEFINE_DECODE_RUN(decodeRunBw, JX_AVX512BW_TARGET, 64, decodeBlockBw)

JX_AVX512_TARGET inline size_t decodeRunVbmiAndNarrow(const unsigned char *in, size_t length, char *out)
{
    const size_t p = decodeRunVbmi(in, length, out);
    return p + decodeRunSse(in + p, length - p, out + p / 4 * 3);
}

JX_AVX512BW_TARGET inline size_t decodeRunBwAndNarrow(const unsigned char *in, size_t length, char *out)
{
    const size_t p = decodeRunBw(in, length, out);
    return p + decodeRunSse(in + p, length - p, out + p / 4 * 3);
}

JX_DEFINE_DECODE_LINES(decodeVbmi, JX_AVX512_KERNEL, decodeRunVbmiAndNarrow, 64, decodeBlockVbmi)
JX_DEFINE_DECODE_LINES(decodeBw, JX_AVX512BW_KERNEL, decodeRunBwAndNarrow, 64, decodeBlockBw)

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

} // namespace
#endif

const Base64Kernels &base64Kernels()
{
    static const Base64Kernels kernels = [] {
        Base64Kernels k{nullptr, nullptr};
#ifdef JX_BASE64_X86
        switch (activeIsa()) {
        case Isa::Avx512:
            k = {encodeVbmi, decodeVbmi};
            break;
        case Isa::Avx512Bw:
            k = {encodeBw, decodeBw};
            break;
        case Isa::Avx2:
            k = {encodeAvx2, decodeAvx2};
            break;
        case Isa::Ssse3:
            k = {encodeSse, decodeSse};
            break;
        case Isa::Scalar:
            break;
        }
#endif
        return k;
    }();
    return kernels;
}

} // namespace JxCodecs
