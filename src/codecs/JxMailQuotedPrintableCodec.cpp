#include "JxMailQuotedPrintableCodec.h"
#include "JxMailCodecOutput_p.h"

#include <QDebug>
#include <algorithm>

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

struct QpTables
{
    unsigned char encode[2][2][256]; // [content][conformance][byte]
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
      m_decodeSoftBreakCr(false)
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
    const bool rfc2047 = m_conformance == Rfc2047;
    const int maximum = m_maximumLineLength;
    int left = m_columnsLeft;
    char last = m_encodeLastChar;

    ChunkOutput output(out);
    char *o = output.cursor();
    char *const oEnd = o + output.room();
    for (int i = 0; i < length; ++i) {
        if (oEnd - o < MaxOutputPerByte) {
            output.advanceTo(o);
            output.flush();
            o = output.cursor();
        }
        const unsigned char c = input[i];
        const unsigned char kind = classes[c];
        if (kind == Plain && left > 1) {
            *o++ = char(c);
            --left;
            last = char(c);
            continue;
        }
        if (kind == LineBreak) {
            if (!(c == '\n' && last == '\r')) {
                *o++ = '\r';
                *o++ = '\n';
            }
            left = maximum;
            last = char(c);
            continue;
        }
        bool literal = kind != Escape;
        // No line may end in white space: a space or tab in the last three
        // columns is escaped.
        if (kind == Space && left <= 3)
            literal = false;
        int width = literal ? 1 : 3;
        if (width > left) {
            *o++ = '=';
            *o++ = '\n';
            left = maximum;
            if (kind == Space) {
                literal = true;
                width = 1;
            }
        }
        if (literal) {
            *o++ = (rfc2047 && c == ' ') ? '_' : char(c);
        } else {
            o[0] = '=';
            o[1] = QuotedPrintableValues[c >> 4];
            o[2] = QuotedPrintableValues[c & 15];
            o += 3;
        }
        left -= width;
        if (left == 0 && !(finalChunk && i == length - 1)) {
            *o++ = '=';
            *o++ = '\n';
            left = maximum;
        }
        last = char(c);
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
    char *o = output.cursor();
    char *const oEnd = o + output.room();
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
        if (oEnd - o < 4) {
            output.advanceTo(o);
            output.flush();
            o = output.cursor();
        }
        // Runs of literal characters.
        const char *p = input + i;
        const char *const runEnd = p + std::min<long>(length - i, oEnd - o - 1);
        const char *const runStart = p;
        while (p < runEnd && classes[static_cast<unsigned char>(*p)] == Literal)
            *o++ = *p++;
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
