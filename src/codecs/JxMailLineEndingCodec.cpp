// SPDX-License-Identifier: MIT
#include "JxMailLineEndingCodec.h"
#include "JxMailCodecOutput_p.h"

namespace {

// Copies the runs between line breaks and writes each break (CR, LF or the
// pair CR LF, which may straddle two chunks) as lineBreak.
void convertLineBreaks(QDataStream &out, const char *input, int length, char &lastChar,
                       const char *lineBreak, int lineBreakLength)
{
    JxCodecs::ChunkOutput output(out);
    const char *p = input;
    const char *const end = input + length;
    while (p < end) {
        const char *const brk = JxCodecs::findLineBreak(p, end);
        if (brk > p) {
            output.append(p, int(brk - p));
            lastChar = brk[-1];
        }
        if (brk == end)
            break;
        if (!(*brk == '\n' && lastChar == '\r'))
            output.append(lineBreak, lineBreakLength);
        lastChar = *brk;
        p = brk + 1;
    }
}

} // namespace

JxMailLineEndingCodec::JxMailLineEndingCodec() : m_lastChar(0) {}

QString JxMailLineEndingCodec::name() const
{
    return QStringLiteral("JxMailLineEndingCodec");
}

void JxMailLineEndingCodec::encodeChunk(QDataStream &out, const unsigned char *input, int length, bool)
{
    convertLineBreaks(out, reinterpret_cast<const char *>(input), length, m_lastChar, "\r\n", 2);
}

void JxMailLineEndingCodec::decodeChunk(QDataStream &out, const char *input, int length, bool)
{
    convertLineBreaks(out, input, length, m_lastChar, "\n", 1);
}
