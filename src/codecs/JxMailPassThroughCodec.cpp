// SPDX-License-Identifier: MIT
#include "JxMailPassThroughCodec.h"
#include "JxMailCodecOutput_p.h"

QString JxMailPassThroughCodec::name() const
{
    return QStringLiteral("QMailPassThroughCodec");
}

// The final-chunk flag goes unused: no byte is held back between calls, so there is no tail to
// flush.
void JxMailPassThroughCodec::encodeChunk(QDataStream &out, const unsigned char *input, int length, bool)
{
    // The cast changes the pointer type, not the bytes.
    JxCodecs::writeStream(out, reinterpret_cast<const char *>(input), length);
}

void JxMailPassThroughCodec::decodeChunk(QDataStream &out, const char *input, int length, bool)
{
    JxCodecs::writeStream(out, input, length);
}
