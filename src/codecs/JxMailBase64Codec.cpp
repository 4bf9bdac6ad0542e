// SPDX-License-Identifier: MIT
#include "JxMailBase64Codec.h"
#include "JxBase64Simd_p.h"
#include "JxMailCodecOutput_p.h"

#include <QDebug>
#include <algorithm>
#include <cstring>
#include <limits>

namespace {

using JxCodecs::ChunkOutput;

constexpr char Base64Characters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char *const Base64Values = Base64Characters;

enum : unsigned char { PaddingValue = 64, SkippedValue = 255 };
// Set in a quad entry for anything that is not an alphabet character, so that
// one test on four ORed entries tells whether the fast path may take them.
const quint32 NotAlphabet = 0x80000000u;

struct Base64Tables
{
    char pairs[4096 * 2];    // 12 bits of input -> their two characters
    unsigned char values[256];
    quint32 quads[4][256];   // a character's value at its place in a 24-bit group
};

constexpr Base64Tables makeTables()
{
    Base64Tables t{};
    for (int i = 0; i < 4096; ++i) {
        t.pairs[2 * i] = Base64Characters[i >> 6];
        t.pairs[2 * i + 1] = Base64Characters[i & 63];
    }
    for (int c = 0; c < 256; ++c)
        t.values[c] = SkippedValue;
    for (int v = 0; v < 64; ++v)
        t.values[static_cast<unsigned char>(Base64Characters[v])] = static_cast<unsigned char>(v);
    t.values[static_cast<unsigned char>('=')] = PaddingValue;
    for (int c = 0; c < 256; ++c) {
        const unsigned v = t.values[c];
        for (int place = 0; place < 4; ++place)
            t.quads[place][c] = v < 64 ? quint32(v) << (18 - 6 * place) : NotAlphabet;
    }
    return t;
}

constexpr Base64Tables s_tables = makeTables();

inline char *encodeTriple(char *o, const unsigned char *p)
{
    const unsigned v = unsigned(p[0]) << 16 | unsigned(p[1]) << 8 | p[2];
    std::memcpy(o, s_tables.pairs + 2 * (v >> 12), 2);
    std::memcpy(o + 2, s_tables.pairs + 2 * (v & 0xFFF), 2);
    return o + 4;
}

// Whole groups, 4 characters for each 3 bytes; returns the new end.
char *encodeGroups(const unsigned char *p, size_t groups, char *o)
{
    const unsigned char *const end = p + 3 * groups;
    if (const auto encodeKernel = JxCodecs::base64Kernels().encode) {
        const size_t taken = encodeKernel(p, 3 * groups, o);
        p += taken;
        o += taken / 3 * 4;
    }
    for (; p < end; p += 3)
        o = encodeTriple(o, p);
    return o;
}

// The last group of 1 or 2 bytes, padded; returns the new end.
char *encodeLastGroup(char *o, const unsigned char *group, int fill)
{
    const unsigned char b0 = group[0];
    const unsigned char b1 = fill > 1 ? group[1] : 0;
    o[0] = Base64Values[b0 >> 2];
    o[1] = Base64Values[((b0 & 3) << 4) | (b1 >> 4)];
    o[2] = fill > 1 ? Base64Values[(b1 & 15) << 2] : '=';
    o[3] = '=';
    return o + 4;
}

// The caller's buffer as the decoder's output. Where less room is left than
// a reserve asks for (the vector code writes a little past its bytes), the
// output goes to a spare buffer first and is copied as far as it fits; what
// does not fit is an overflow.
class CallerOutput
{
public:
    CallerOutput(char *begin, qsizetype size) : m_begin(begin), m_end(begin), m_limit(begin + size) {}

    char *reserve(int n)
    {
        m_spilled = m_limit - m_end < n;
        return m_spilled ? m_spare : m_end;
    }
    int room() const { return m_spilled ? SpareRoom : int(qMin<qsizetype>(m_limit - m_end, 1 << 30)); }
    void advanceTo(char *end)
    {
        if (!m_spilled) {
            m_end = end;
            return;
        }
        const qsizetype n = end - m_spare;
        const qsizetype fits = qMin(n, m_limit - m_end);
        if (fits > 0)
            std::memcpy(m_end, m_spare, size_t(fits));
        m_end += fits;
        m_overflow |= fits < n;
    }
    qsizetype written() const { return m_overflow ? -1 : m_end - m_begin; }

private:
    // The room the decoder is told of, with the vector code's slack on top.
    enum { SpareRoom = 64 };
    char *const m_begin;
    char *m_end;
    char *const m_limit;
    bool m_spilled = false;
    bool m_overflow = false;
    char m_spare[SpareRoom + 64];
};

// Adds bytes to the encode group, writing every full group.
void encodeBytes(ChunkOutput &output, unsigned char *group, int &fill, const unsigned char *p, int length)
{
    const unsigned char *const end = p + length;
    if (fill > 0) {
        while (fill < 3 && p < end)
            group[fill++] = *p++;
        if (fill < 3)
            return;
        output.advanceTo(encodeTriple(output.reserve(4), group));
        fill = 0;
    }
    while (end - p >= 3) {
        char *o = output.reserve(4);
        const long groups = std::min<long>((end - p) / 3, output.room() / 4);
        output.advanceTo(encodeGroups(p, size_t(groups), o));
        p += 3 * groups;
    }
    while (p < end)
        group[fill++] = *p++;
}

template <bool TextContent>
inline char *writeDecoded(char *o, unsigned char b, char &lastChar)
{
    if (TextContent) {
        if (b == '\r' || b == '\n') {
            if (!(b == '\n' && lastChar == '\r'))
                *o++ = '\n';
        } else {
            *o++ = char(b);
        }
        lastChar = char(b);
    } else {
        *o++ = char(b);
    }
    return o;
}

// The line-break rule of text content over bytes decoded in place; it only
// ever shortens them. Returns the new end.
char *applyLineBreaks(char *begin, char *end, char &lastChar)
{
    char *w = begin;
    const char *r = begin;
    while (r < end) {
        const char *const brk = JxCodecs::findLineBreak(r, end);
        if (brk > r) {
            if (w != r)
                std::memmove(w, r, size_t(brk - r));
            w += brk - r;
            lastChar = brk[-1];
        }
        if (brk == end)
            break;
        // Read before the write: w may stand on it.
        const char c = *brk;
        if (!(c == '\n' && lastChar == '\r'))
            *w++ = '\n';
        lastChar = c;
        r = brk + 1;
    }
    return w;
}

template <bool TextContent, typename Output>
void decodeCharacters(Output &output, const unsigned char *s, int length, unsigned char *group,
                      int &fill, int &padding, char &lastChar)
{
    const auto decodeKernel = JxCodecs::base64Kernels().decode;
    int i = 0;
    while (i < length) {
        if (fill == 0) {
            // Whole groups of four alphabet characters, the common case.
            char *o = output.reserve(3 + JxCodecs::Base64DecodeSlack);
            if (decodeKernel && length - i >= 16) {
                const size_t room = size_t(output.room() - JxCodecs::Base64DecodeSlack) / 3 * 4;
                size_t written = 0;
                const size_t taken = decodeKernel(s + i, std::min(size_t(length - i), room), o, &written);
                char *const decodedEnd = o + written;
                o = TextContent ? applyLineBreaks(o, decodedEnd, lastChar) : decodedEnd;
                i += int(taken);
                output.advanceTo(o);
                o = output.reserve(3);
            }
            const long groups = std::min<long>((length - i) / 4, output.room() / 3);
            const unsigned char *p = s + i;
            const unsigned char *const groupsEnd = p + 4 * groups;
            while (p < groupsEnd) {
                const quint32 x = s_tables.quads[0][p[0]] | s_tables.quads[1][p[1]]
                        | s_tables.quads[2][p[2]] | s_tables.quads[3][p[3]];
                if (x & NotAlphabet)
                    break;
                o = writeDecoded<TextContent>(o, (x >> 16) & 0xFF, lastChar);
                o = writeDecoded<TextContent>(o, (x >> 8) & 0xFF, lastChar);
                o = writeDecoded<TextContent>(o, x & 0xFF, lastChar);
                p += 4;
            }
            output.advanceTo(o);
            i = int(p - s);
            if (i >= length)
                break;
            if (p == groupsEnd && groups > 0)
                continue; // the buffer was full
        }

        const unsigned char v = s_tables.values[s[i++]];
        if (v == SkippedValue) {
            // A line break is two skipped characters; take them together.
            while (i < length && s_tables.values[s[i]] == SkippedValue)
                ++i;
            continue;
        }
        if (v == PaddingValue)
            ++padding;
        group[fill++] = v;
        if (fill < 4)
            continue;
        const unsigned char bytes[3] = {
            static_cast<unsigned char>((group[0] << 2) | ((group[1] >> 4) & 3)),
            static_cast<unsigned char>((group[1] << 4) | ((group[2] >> 2) & 15)),
            static_cast<unsigned char>((group[2] << 6) | (group[3] & 63)),
        };
        // Padding is counted per group, so that Base64 texts joined one
        // after another decode as each would alone.
        const int count = std::max(0, 3 - padding);
        char *o = output.reserve(3);
        for (int k = 0; k < count; ++k)
            o = writeDecoded<TextContent>(o, bytes[k], lastChar);
        output.advanceTo(o);
        fill = 0;
        padding = 0;
    }
}

} // namespace

JxMailBase64Codec::JxMailBase64Codec(ContentType content, int maximumLineLength)
    : m_content(content),
      m_maximumLineLength(maximumLineLength < 1 ? Base64MaxLineLength : maximumLineLength),
      m_encodeGroup{0, 0, 0},
      m_encodeGroupFill(0),
      m_lineAllowance((m_maximumLineLength / 4) * 3),
      m_decodeGroup{0, 0, 0, 0},
      m_decodeGroupFill(0),
      m_paddingCount(0),
      m_lastChar(0)
{
}

QString JxMailBase64Codec::name() const
{
    return QStringLiteral("JxMailBase64Codec");
}

void JxMailBase64Codec::encodeChunk(QDataStream &out, const unsigned char *input, int length, bool finalChunk)
{
    ChunkOutput output(out);
    if (m_content == Binary) {
        encodeBytes(output, m_encodeGroup, m_encodeGroupFill, input, length);
    } else {
        static const unsigned char lineBreak[2] = {'\r', '\n'};
        const char *p = reinterpret_cast<const char *>(input);
        const char *const end = p + length;
        while (p < end) {
            const char *const brk = JxCodecs::findLineBreak(p, end);
            if (brk > p) {
                encodeBytes(output, m_encodeGroup, m_encodeGroupFill,
                            reinterpret_cast<const unsigned char *>(p), int(brk - p));
                m_lastChar = brk[-1];
            }
            if (brk == end)
                break;
            // The LF of a CR LF split between chunks was encoded with its CR.
            if (!(*brk == '\n' && m_lastChar == '\r'))
                encodeBytes(output, m_encodeGroup, m_encodeGroupFill, lineBreak, 2);
            m_lastChar = *brk;
            p = brk + 1;
        }
    }

    if (finalChunk && m_encodeGroupFill > 0) {
        output.advanceTo(encodeLastGroup(output.reserve(4), m_encodeGroup, m_encodeGroupFill));
        m_encodeGroupFill = 0;
    }
}

void JxMailBase64Codec::decodeChunk(QDataStream &out, const char *input, int length, bool finalChunk)
{
    ChunkOutput output(out);
    const unsigned char *s = reinterpret_cast<const unsigned char *>(input);
    if (m_content == Binary)
        decodeCharacters<false>(output, s, length, m_decodeGroup, m_decodeGroupFill, m_paddingCount, m_lastChar);
    else
        decodeCharacters<true>(output, s, length, m_decodeGroup, m_decodeGroupFill, m_paddingCount, m_lastChar);

    if (finalChunk && m_decodeGroupFill > 0) {
        qWarning() << "Huh? bytes remaining:" << m_decodeGroupFill;
        m_decodeGroupFill = 0;
        m_paddingCount = 0;
    }
}

qsizetype crBase64EncodedSize(qsizetype inputSize)
{
    if (inputSize < 0 || inputSize / 3 > std::numeric_limits<qsizetype>::max() / 4 - 1)
        return -1;
    return (inputSize + 2) / 3 * 4;
}

qsizetype crBase64Encode(const char *input, qsizetype inputSize, char *output, qsizetype outputSize)
{
    const qsizetype needed = crBase64EncodedSize(inputSize);
    if (needed < 0 || outputSize < needed || (inputSize > 0 && (!input || !output)))
        return -1;
    const auto *p = reinterpret_cast<const unsigned char *>(input);
    const qsizetype groups = inputSize / 3;
    char *o = encodeGroups(p, size_t(groups), output);
    if (const int rest = int(inputSize - 3 * groups))
        o = encodeLastGroup(o, p + 3 * groups, rest);
    return o - output;
}

qsizetype crBase64DecodedMaxSize(qsizetype inputSize)
{
    return inputSize < 0 ? -1 : inputSize / 4 * 3;
}

qsizetype crBase64Decode(const char *input, qsizetype inputSize, char *output, qsizetype outputSize)
{
    if (inputSize < 0 || outputSize < 0 || (inputSize > 0 && !input) || (outputSize > 0 && !output))
        return -1;
    CallerOutput out(output, outputSize);
    unsigned char group[4] = {0, 0, 0, 0};
    int fill = 0;
    int padding = 0;
    char lastChar = 0;
    const auto *s = reinterpret_cast<const unsigned char *>(input);
    // The decoder counts in int: pieces of a gigabyte, its state carried.
    for (qsizetype at = 0; at < inputSize;) {
        const int length = int(qMin<qsizetype>(inputSize - at, 1 << 30));
        decodeCharacters<false>(out, s + at, length, group, fill, padding, lastChar);
        if (out.written() < 0)
            return -1;
        at += length;
    }
    return out.written();
}
