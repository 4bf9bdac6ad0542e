// SPDX-License-Identifier: MIT
#include "JxMailQuotedPrintableCodec.h"
#include "JxCodecIsa_p.h"
#include "JxMailCodecOutput_p.h"

#include <QDebug>
#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define JX_QP_AVX512 1
#include <immintrin.h>
#endif

namespace {

using JxCodecs::ChunkOutput;

constexpr char QuotedPrintableCharacters[] = "0123456789ABCDEF";
constexpr const char *QuotedPrintableValues = QuotedPrintableCharacters;

const char NoEscapePending = 127;
const char EqualsPending = '=';

// Encoder classes. Space is a literal that may have to become an escape at
// the end of a line.
enum : unsigned char { Plain, Space, Escape, LineBreak };
// Decoder classes.
enum : unsigned char { Literal, Equals, Newline, Underscore };

// A byte as the encoder writes it when it stands inside a line.
struct EncodeForm
{
    char text[4];
    int width;
};

struct QpTables
{
    unsigned char encode[2][2][256]; // [content][conformance][byte]
    EncodeForm forms[2][256];        // [conformance][byte]: a literal or an escape
    EncodeForm escapes[256];
    unsigned char decode[2][2][256];
    unsigned char hexValues[256];
};

constexpr bool isAlnum(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

constexpr QpTables makeTables()
{
    QpTables t{};
    for (int content = 0; content < 2; ++content) {
        for (int conformance = 0; conformance < 2; ++conformance) {
            for (int c = 0; c < 256; ++c) {
                bool literal = false;
                if (conformance == JxMailQuotedPrintableCodec::Rfc2047)
                    literal = isAlnum(c) || c == '!' || c == '*' || c == '+' || c == '-' || c == '/' || c == ' ';
                else
                    literal = !(c > 126 || c == '=' || (c < 32 && c != '\t' && c != '\f'));
                unsigned char e = literal ? ((c == ' ' || c == '\t') ? Space : Plain) : Escape;
                unsigned char d = c == '=' ? Equals : Literal;
                if (content == JxMailQuotedPrintableCodec::Text && (c == '\r' || c == '\n')) {
                    e = LineBreak;
                    d = Newline;
                }
                if (conformance == JxMailQuotedPrintableCodec::Rfc2047 && c == '_')
                    d = Underscore;
                t.encode[content][conformance][c] = e;
                t.decode[content][conformance][c] = d;
            }
        }
    }
    for (int c = 0; c < 256; ++c) {
        const EncodeForm escape = {{'=', QuotedPrintableValues[c >> 4], QuotedPrintableValues[c & 15], 0}, 3};
        t.escapes[c] = escape;
        // Binary content has every class but line breaks.
        for (int conformance = 0; conformance < 2; ++conformance) {
            const bool escaped = t.encode[JxMailQuotedPrintableCodec::Binary][conformance][c] == Escape;
            const char literal = conformance == JxMailQuotedPrintableCodec::Rfc2047 && c == ' ' ? '_' : char(c);
            t.forms[conformance][c] = escaped ? escape : EncodeForm{{literal, 0, 0, 0}, 1};
        }
    }
    for (int c = 0; c < 256; ++c) {
        if (c >= '0' && c <= '9')
            t.hexValues[c] = static_cast<unsigned char>(c - '0');
        else if (c >= 'A' && c <= 'F')
            t.hexValues[c] = static_cast<unsigned char>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            t.hexValues[c] = static_cast<unsigned char>(c - 'a' + 10);
        else
            t.hexValues[c] = 0; // malformed escapes read as 0 rather than stop
    }
    return t;
}

constexpr QpTables s_tables = makeTables();

inline unsigned char hexValue(char c)
{
    return s_tables.hexValues[static_cast<unsigned char>(c)];
}

// Worst case for one input byte: soft break, escape, soft break.
const int MaxOutputPerByte = 7;

#ifdef __SSE2__
// Body-rule literals (printable ASCII but "=", tab, form feed) in a vector.
inline __m128i literalBytes(__m128i v)
{
    // Bytes of 128 and above are negative here and fail the first test.
    const __m128i printable = _mm_andnot_si128(
            _mm_cmpeq_epi8(v, _mm_set1_epi8('=')),
            _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(31)), _mm_cmplt_epi8(v, _mm_set1_epi8(127))));
    return _mm_or_si128(printable, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')),
                                                _mm_cmpeq_epi8(v, _mm_set1_epi8('\f'))));
}
#endif

// Of the 16 bytes at p: which are body-rule literals, and whether a line
// break is among them.
struct BlockClasses
{
    unsigned literals;
    bool breaks;
};

inline BlockClasses classifyBlock(const unsigned char *p, bool text)
{
#ifdef __SSE2__
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i breaks = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
    return {unsigned(_mm_movemask_epi8(literalBytes(v))), text && _mm_movemask_epi8(breaks) != 0};
#else
    Q_UNUSED(p);
    Q_UNUSED(text);
    return {0, true};
#endif
}

// The end of the run of body-rule literals (printable ASCII but "=", tab,
// form feed) in [p, end).
const unsigned char *findLiteralsEnd(const unsigned char *p, const unsigned char *end, const unsigned char *classes)
{
#ifdef __SSE2__
    while (end - p >= 16) {
        const __m128i literal = literalBytes(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
        const unsigned others = ~unsigned(_mm_movemask_epi8(literal)) & 0xFFFFu;
        if (others)
            return p + __builtin_ctz(others);
        p += 16;
    }
#endif
    while (p < end && classes[*p] <= Space)
        ++p;
    return p;
}

// Copies the run of characters that stand for themselves from p, up to the
// next "=" (and CR, LF or "_" where they mean something) or end; returns
// where it stopped. Writes up to 16 bytes past the run.
inline const char *copyLiterals(const char *p, const char *end, char *&o, bool lineBreaks, bool underscore,
                                const unsigned char *classes, bool vectors)
{
    // Escapes often come one after another: no vector for an empty run.
    if (p < end && classes[static_cast<unsigned char>(*p)] != Literal)
        return p;
#ifdef __SSE2__
    // On the plain path the loop below does it all.
    const char *const vectorEnd = vectors ? end : p;
    const __m128i equals = _mm_set1_epi8('=');
    // Unused needles repeat "=".
    const __m128i cr = _mm_set1_epi8(lineBreaks ? '\r' : '=');
    const __m128i lf = _mm_set1_epi8(lineBreaks ? '\n' : '=');
    const __m128i low = _mm_set1_epi8(underscore ? '_' : '=');
    while (vectorEnd - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o), v);
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, equals), _mm_cmpeq_epi8(v, cr)),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, low)));
        const int mask = _mm_movemask_epi8(hit);
        if (mask) {
            const int n = __builtin_ctz(unsigned(mask));
            o += n;
            return p + n;
        }
        p += 16;
        o += 16;
    }
#else
    Q_UNUSED(lineBreaks);
    Q_UNUSED(underscore);
    Q_UNUSED(vectors);
#endif
    while (p < end && classes[static_cast<unsigned char>(*p)] == Literal)
        *o++ = *p++;
    return p;
}

#ifdef JX_QP_AVX512
// GCC 12's AVX-512 headers seed their results with a self-initialised value
// and then warn about it wherever they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Binary content escapes most bytes, so that a run of literals is short:
// with AVX-512 VBMI2 whole blocks of literals and escapes are decoded at
// once, 64 characters in each. A block ends before the first character the
// plain code must see: a soft line break, an escape that runs into another
// or past the block, a line break of text content, "_" of RFC 2047. Writes
// up to 64 bytes at o however few it decodes; returns where it stopped.
__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2")))
const char *decodeBlocksVbmi2(const char *p, const char *end, char *&o, const char *outLimit, bool lineBreaks,
                              bool underscore, char &last)
{
    alignas(64) static const unsigned char hex[128] = {
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0,
        0, 10, 11, 12, 13, 14, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 10, 11, 12, 13, 14, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const __m512i hexLow = _mm512_load_si512(hex);
    const __m512i hexHigh = _mm512_load_si512(hex + 64);
    const __m512i index = _mm512_set_epi8(
            63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41, 40, 39, 38,
            37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12,
            11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i next1 = _mm512_add_epi8(index, _mm512_set1_epi8(1));
    const __m512i next2 = _mm512_add_epi8(index, _mm512_set1_epi8(2));
    while (end - p >= 64 && outLimit - o >= 64) {
        const __m512i v = _mm512_loadu_si512(p);
        const quint64 equals = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('='));
        const quint64 breaks = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r'))
                | _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n'));
        quint64 special = lineBreaks ? breaks : 0;
        if (underscore)
            special |= _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('_'));
        // Escapes the plain code takes: one whose first digit is a line
        // break (a soft break), one with "=" among its digits, and one whose
        // digits are past the block.
        const quint64 badEscapes = equals & ((equals >> 1) | (equals >> 2) | (breaks >> 1) | (quint64(3) << 62));
        const quint64 digits = (equals << 1) | (equals << 2);
        const quint64 stop = badEscapes | (special & ~digits);
        const int cut = stop ? __builtin_ctzll(stop) : 64;
        if (cut == 0)
            break;
        const quint64 taken = cut == 64 ? ~quint64(0) : (quint64(1) << cut) - 1;
        // The digits' values as the plain code reads them (0 for what is
        // not a hex digit), and each escape's byte where its "=" stands.
        const __m512i values = _mm512_maskz_permutex2var_epi8(~_mm512_movepi8_mask(v), hexLow, v, hexHigh);
        const __m512i bytes = _mm512_or_si512(
                _mm512_slli_epi16(_mm512_permutexvar_epi8(next1, values), 4), _mm512_permutexvar_epi8(next2, values));
        const __m512i decoded = _mm512_mask_blend_epi8(equals, v, bytes);
        const quint64 keep = ~digits & taken;
        _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, decoded));
        o += __builtin_popcountll(keep);
        // The plain code's last character after an escape is its first
        // digit.
        last = (digits & (quint64(1) << (cut - 1))) && (equals & (quint64(1) << (cut - 3))) ? p[cut - 2] : p[cut - 1];
        p += cut;
        if (cut < 64)
            break;
    }
    return p;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// A byte's form from the table; the fourth byte written is room to spare.
inline char *writeForm(char *o, int &left, const EncodeForm &form)
{
    std::memcpy(o, form.text, 4);
    left -= form.width;
    return o + form.width;
}

// The encoder's place on its output line, passed by value so that the hot
// loop keeps it in registers.
struct EncoderLine
{
    char *o;
    int left;
    char last;
};

// One byte with every rule. White space that would end a line, before a
// hard line break or at the end of the input, is escaped: decoders delete
// trailing white space.
EncoderLine encodeByte(EncoderLine line, unsigned char c, const unsigned char *classes, int maximum, bool rfc2047,
                       bool endsLine, bool lastOfInput)
{
    char *o = line.o;
    const unsigned char kind = classes[c];
    if (kind == LineBreak) {
        if (!(c == '\n' && line.last == '\r')) {
            *o++ = '\r';
            *o++ = '\n';
        }
        return {o, maximum, char(c)};
    }
    int left = line.left;
    bool literal = kind != Escape;
    const bool keepEscape = kind == Space && endsLine && !rfc2047;
    // No line may end in white space: a space or tab in the last three
    // columns is escaped.
    if (kind == Space && (keepEscape || left <= 3))
        literal = false;
    int width = literal ? 1 : 3;
    if (width > left) {
        *o++ = '=';
        *o++ = '\n';
        left = maximum;
        if (kind == Space && !keepEscape) {
            literal = true;
            width = 1;
        }
    }
    if (literal) {
        *o++ = (rfc2047 && c == ' ') ? '_' : char(c);
    } else {
        std::memcpy(o, s_tables.escapes[c].text, 4);
        o += 3;
    }
    left -= width;
    if (left == 0 && !lastOfInput) {
        *o++ = '=';
        *o++ = '\n';
        left = maximum;
    }
    return {o, left, char(c)};
}

} // namespace

JxMailQuotedPrintableCodec::JxMailQuotedPrintableCodec(ContentType content, ConformanceType conformance,
                                                       int maximumLineLength)
    : m_content(content),
      m_conformance(conformance),
      m_maximumLineLength(maximumLineLength < 1 ? QuotedPrintableMaxLineLength : maximumLineLength),
      m_columnsLeft(m_maximumLineLength),
      m_encodeLastChar(0),
      m_decodePendingEscape(NoEscapePending),
      m_decodeLastChar(0),
      m_decodeSoftBreakCr(false),
      m_encodeHeldSpace(0)
{
}

QString JxMailQuotedPrintableCodec::name() const
{
    return QStringLiteral("QMailQuotedPrintableCodec");
}

void JxMailQuotedPrintableCodec::encodeChunk(QDataStream &out, const unsigned char *input, int length,
                                             bool finalChunk)
{
    const unsigned char *const classes = s_tables.encode[m_content == Binary][m_conformance == Rfc2047];
    const EncodeForm *const forms = s_tables.forms[m_conformance == Rfc2047];
    const bool rfc2047 = m_conformance == Rfc2047;
    const bool text = m_content == Text;
    // The plain path, when forced, takes every byte through the table.
    const bool vectors = JxCodecs::activeIsa() != JxCodecs::Isa::Scalar;
    const int maximum = m_maximumLineLength;
    EncoderLine line{nullptr, m_columnsLeft, m_encodeLastChar};

    ChunkOutput output(out);
    line.o = output.reserve(MaxOutputPerByte);

    int i = 0;
    if (m_encodeHeldSpace) {
        if (length == 0 && !finalChunk)
            return;
        const unsigned char c = static_cast<unsigned char>(m_encodeHeldSpace);
        m_encodeHeldSpace = 0;
        line = encodeByte(line, c, classes, maximum, rfc2047,
                          length == 0 || classes[input[0]] == LineBreak, length == 0);
    }

    while (i < length) {
        char *o = output.reserve(line.o, 64);
        int left = line.left;
        // Bytes enough for the room at hand, so that the loop below need not
        // look at it; one byte is kept back to look ahead at.
        const int batchEnd = i + std::min(length - i, std::max(1, (output.room() - 16) / MaxOutputPerByte));
        const int fastEnd = std::min(batchEnd, length - 1);
        const int start = i;
        // Inside a line: every byte but a line break, and white space that
        // one follows, has one form, written from the table.
        // The plain path on text: mostly literals, so a test on each byte
        // is well predicted, and cheaper than the table.
        while (!vectors && text && i < fastEnd && left > 6) {
            const unsigned char c = input[i];
            const unsigned char kind = classes[c];
            if (kind == Plain) {
                *o++ = char(c);
                --left;
                ++i;
                continue;
            }
            if (kind == LineBreak || (kind == Space && !rfc2047 && classes[input[i + 1]] == LineBreak))
                break;
            o = writeForm(o, left, forms[c]);
            ++i;
        }
        while ((vectors || !text) && i < fastEnd && left > 6) {
            const BlockClasses block = vectors && fastEnd - i > 16 ? classifyBlock(input + i, text) : BlockClasses{0, true};
            if (!block.breaks && !(text && classes[input[i + 16]] == LineBreak)) {
                if (!rfc2047 && block.literals == 0xFFFF && left > 19) {
                    // A run of literals is copied whole, up to the last three
                    // columns, and without white space that a line break
                    // follows.
                    const int limit = std::min(fastEnd - i, left - 3);
                    const unsigned char *const from = input + i;
                    const unsigned char *runEnd = findLiteralsEnd(from, from + limit, classes);
                    if (classes[runEnd[-1]] == Space && classes[*runEnd] == LineBreak)
                        --runEnd;
                    const int n = int(runEnd - from);
                    std::memcpy(o, from, size_t(n));
                    o += n;
                    left -= n;
                    i += n;
                    continue;
                }
                // No line break near: each byte's form from the table, with
                // no test on the byte.
                const int blockEnd = i + 16;
                while (i < blockEnd && left > 6) {
                    o = writeForm(o, left, forms[input[i]]);
                    ++i;
                }
                continue;
            }
            const unsigned char c = input[i];
            const unsigned char kind = classes[c];
            if (kind == LineBreak || (kind == Space && !rfc2047 && classes[input[i + 1]] == LineBreak))
                break;
            o = writeForm(o, left, forms[c]);
            ++i;
        }
        line.o = o;
        line.left = left;
        if (i > start)
            line.last = char(input[i - 1]);
        if (i == batchEnd)
            continue;

        const unsigned char c = input[i];
        if (i + 1 == length && !finalChunk && classes[c] == Space && !rfc2047) {
            // Whether it ends a line is up to the next chunk.
            m_encodeHeldSpace = char(c);
            break;
        }
        const bool haveNext = i + 1 < length;
        line = encodeByte(line, c, classes, maximum, rfc2047,
                          haveNext ? classes[input[i + 1]] == LineBreak : finalChunk, finalChunk && !haveNext);
        ++i;
    }
    output.advanceTo(line.o);
    m_columnsLeft = line.left;
    m_encodeLastChar = line.last;
}

void JxMailQuotedPrintableCodec::decodeChunk(QDataStream &out, const char *input, int length, bool finalChunk)
{
    const unsigned char *const classes = s_tables.decode[m_content == Binary][m_conformance == Rfc2047];
    const bool text = m_content == Text;
    const bool vectors = JxCodecs::activeIsa() != JxCodecs::Isa::Scalar;
#ifdef JX_QP_AVX512
    static const bool blocks = JxCodecs::activeIsa() == JxCodecs::Isa::Avx512 && __builtin_cpu_supports("avx512vbmi2");
#endif
    char last = m_decodeLastChar;
    char pending = m_decodePendingEscape;

    ChunkOutput output(out);
    char *o = output.reserve(4);
    int i = 0;

    if (m_decodeSoftBreakCr && length > 0) {
        m_decodeSoftBreakCr = false;
        if (input[0] == '\n') {
            last = '\n';
            i = 1;
        }
    }
    if (pending != NoEscapePending && i < length) {
        if (pending == EqualsPending) {
            const char c = input[i++];
            last = c;
            if (c == '\r' || c == '\n') {
                pending = NoEscapePending; // the rest of a soft line break
                if (!text && c == '\r') {
                    if (i < length) {
                        if (input[i] == '\n')
                            last = input[i++];
                    } else {
                        m_decodeSoftBreakCr = true;
                    }
                }
            } else {
                pending = char(hexValue(c));
            }
        }
        if (pending != NoEscapePending && i < length) {
            *o++ = char(pending * 16 + hexValue(input[i++]));
            pending = NoEscapePending;
        }
    }

    while (i < length) {
        o = output.reserve(o, 64);
        // Runs of literal characters, up to the next character that means
        // something.
        const char *p = input + i;
        const char *const runEnd = p + std::min<long>(length - i, output.room() - 32);
#ifdef JX_QP_AVX512
        if (blocks)
            p = decodeBlocksVbmi2(p, runEnd, o, o + output.room(), text, m_conformance == Rfc2047, last);
#endif
        const char *const runStart = p;
        p = copyLiterals(p, runEnd, o, text, m_conformance == Rfc2047, classes, vectors);
        if (p > runStart)
            last = p[-1];
        i = int(p - input);
        if (i >= length)
            break;
        const char c = *p;
        switch (classes[static_cast<unsigned char>(c)]) {
        case Literal:
            continue; // the buffer was full
        case Equals: {
            if (i == length - 1) {
                pending = EqualsPending;
                last = c;
                ++i;
                break;
            }
            const char next = input[i + 1];
            last = next;
            if (next == '\r' || next == '\n') {
                i += 2;
                // "=" CR LF is one soft line break in binary content too.
                if (!text && next == '\r') {
                    if (i < length) {
                        if (input[i] == '\n')
                            last = input[i++];
                    } else {
                        m_decodeSoftBreakCr = true;
                    }
                }
            } else if (i + 1 == length - 1) {
                pending = char(hexValue(next));
                i += 2;
            } else {
                *o++ = char(hexValue(next) * 16 + hexValue(input[i + 2]));
                i += 3;
            }
            break;
        }
        case Newline:
            if (!(c == '\n' && last == '\r'))
                *o++ = '\n';
            last = c;
            ++i;
            break;
        case Underscore:
            *o++ = ' ';
            last = c;
            ++i;
            break;
        }
    }
    output.advanceTo(o);
    m_decodeLastChar = last;
    m_decodePendingEscape = pending;

    if (finalChunk && pending != NoEscapePending)
        qWarning() << "Huh? unfinished escape sequence...";
}
