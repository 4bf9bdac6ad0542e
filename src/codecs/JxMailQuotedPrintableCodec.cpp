#include "JxMailQuotedPrintableCodec.h"
#include "JxMailCodecOutput_p.h"

#include <QDebug>
#include <algorithm>
#include <cstring>

namespace {

using JxCodecs::ChunkOutput;

constexpr char QuotedPrintableCharacters[] = "0123456789ABCDEF";
const char *const QuotedPrintableValues = QuotedPrintableCharacters;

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
        const EncodeForm escape = {{'=', QuotedPrintableCharacters[c >> 4], QuotedPrintableCharacters[c & 15], 0}, 3};
        t.escapes[c] = escape;
        // Binary content has every class but line breaks.
        for (int conformance = 0; conformance < 2; ++conformance) {
            const bool escaped = t.encode[JxMailQuotedPrintableCodec::Binary][conformance][c] == Escape;
            t.forms[conformance][c] = escaped ? escape : EncodeForm{{char(c), 0, 0, 0}, 1};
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

// The end of the run of body-rule literals (printable ASCII but "=", tab,
// form feed) in [p, end).
const unsigned char *findLiteralsEnd(const unsigned char *p, const unsigned char *end, const unsigned char *classes)
{
#ifdef __SSE2__
    const __m128i below = _mm_set1_epi8(31);
    const __m128i above = _mm_set1_epi8(127);
    const __m128i equals = _mm_set1_epi8('=');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i formFeed = _mm_set1_epi8('\f');
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        // Bytes of 128 and above are negative here and fail the first test.
        const __m128i printable = _mm_andnot_si128(_mm_cmpeq_epi8(v, equals),
                                                   _mm_and_si128(_mm_cmpgt_epi8(v, below), _mm_cmplt_epi8(v, above)));
        const __m128i literal = _mm_or_si128(printable, _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, formFeed)));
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

// The next byte in [p, end) that the decoder must look at: "=", and CR, LF
// or "_" where they are special.
const char *findSpecial(const char *p, const char *end, bool lineBreaks, bool underscore, const unsigned char *classes)
{
#ifdef __SSE2__
    const __m128i equals = _mm_set1_epi8('=');
    // Unused needles repeat "=".
    const __m128i cr = _mm_set1_epi8(lineBreaks ? '\r' : '=');
    const __m128i lf = _mm_set1_epi8(lineBreaks ? '\n' : '=');
    const __m128i low = _mm_set1_epi8(underscore ? '_' : '=');
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, equals), _mm_cmpeq_epi8(v, cr)),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, low)));
        const int mask = _mm_movemask_epi8(hit);
        if (mask)
            return p + __builtin_ctz(unsigned(mask));
        p += 16;
    }
#else
    Q_UNUSED(lineBreaks);
    Q_UNUSED(underscore);
#endif
    while (p < end && classes[static_cast<unsigned char>(*p)] == Literal)
        ++p;
    return p;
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
    const int maximum = m_maximumLineLength;
    int left = m_columnsLeft;
    char last = m_encodeLastChar;

    ChunkOutput output(out);
    char *o = output.reserve(MaxOutputPerByte);

    // One byte with every rule. White space that would end a line, before a
    // hard line break or at the end of the input, is escaped: decoders
    // delete trailing white space.
    auto step = [&](unsigned char c, bool endsLine, bool lastOfInput) {
        const unsigned char kind = classes[c];
        if (kind == LineBreak) {
            if (!(c == '\n' && last == '\r')) {
                *o++ = '\r';
                *o++ = '\n';
            }
            left = maximum;
            last = char(c);
            return;
        }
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
        last = char(c);
    };

    int i = 0;
    if (m_encodeHeldSpace) {
        if (length == 0 && !finalChunk)
            return;
        const unsigned char c = static_cast<unsigned char>(m_encodeHeldSpace);
        m_encodeHeldSpace = 0;
        step(c, length == 0 || classes[input[0]] == LineBreak, length == 0);
    }

    while (i < length) {
        o = output.reserve(o, MaxOutputPerByte);
        const unsigned char c = input[i];
        const unsigned char kind = classes[c];
        // Inside a line, with a byte to look ahead at: the common case.
        if (left > 6 && i + 1 < length && kind != LineBreak) {
            if (!rfc2047 && kind != Escape) {
                // A run of literals is copied whole, up to the last three
                // columns, and without white space that a line break follows.
                const int limit = std::min({length - 1 - i, left - 3, output.room() - MaxOutputPerByte});
                const unsigned char *const from = input + i;
                const unsigned char *runEnd = limit > 0 ? findLiteralsEnd(from, from + limit, classes) : from;
                if (runEnd > from && classes[runEnd[-1]] == Space && classes[*runEnd] == LineBreak)
                    --runEnd;
                const int n = int(runEnd - from);
                if (n > 0) {
                    std::memcpy(o, from, size_t(n));
                    o += n;
                    left -= n;
                    i += n;
                    last = char(runEnd[-1]);
                    continue;
                }
            } else if (kind != Space) {
                // A literal or an escape: its form and width from the table.
                const EncodeForm &form = forms[c];
                std::memcpy(o, form.text, 4);
                o += form.width;
                left -= form.width;
                last = char(c);
                ++i;
                continue;
            }
        }
        if (i + 1 == length && !finalChunk && kind == Space && !rfc2047) {
            // Whether it ends a line is up to the next chunk.
            m_encodeHeldSpace = char(c);
            break;
        }
        const bool haveNext = i + 1 < length;
        step(c, haveNext ? classes[input[i + 1]] == LineBreak : finalChunk, finalChunk && !haveNext);
        ++i;
    }
    output.advanceTo(o);
    m_columnsLeft = left;
    m_encodeLastChar = last;
}

void JxMailQuotedPrintableCodec::decodeChunk(QDataStream &out, const char *input, int length, bool finalChunk)
{
    const unsigned char *const classes = s_tables.decode[m_content == Binary][m_conformance == Rfc2047];
    const bool text = m_content == Text;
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
        o = output.reserve(o, 4);
        // Runs of literal characters, up to the next character that means
        // something.
        const char *p = input + i;
        const char *const runEnd = p + std::min<long>(length - i, output.room() - 1);
        const char *const runStart = p;
        p = findSpecial(p, runEnd, text, m_conformance == Rfc2047, classes);
        if (p > runStart) {
            std::memcpy(o, runStart, size_t(p - runStart));
            o += p - runStart;
            last = p[-1];
        }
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
