// SPDX-License-Identifier: MIT
#ifndef JXMAILPASSTHROUGHCODEC_H
#define JXMAILPASSTHROUGHCODEC_H

#include "JxMailCodec.h"

// Bytes unchanged in both directions.
class JXCRASHRPT_EXPORT JxMailPassThroughCodec : public JxMailCodec
{
public:
    QString name() const override;

    // Input may be split at any byte, since no chunk depends on an earlier one.
    void encodeChunk(QDataStream &out, const unsigned char *input, int length, bool finalChunk) override;
    // Shares no state with encodeChunk, so calls may interleave.
    void decodeChunk(QDataStream &out, const char *input, int length, bool finalChunk) override;
};

#endif
