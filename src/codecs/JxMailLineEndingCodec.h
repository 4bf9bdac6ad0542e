// SPDX-License-Identifier: MIT
#ifndef JXMAILLINEENDINGCODEC_H
#define JXMAILLINEENDINGCODEC_H

#include "JxMailCodec.h"

// Canonical line endings: CR, LF and CR LF become CR LF when encoding and
// LF when decoding.
class JXCRASHRPT_EXPORT JxMailLineEndingCodec : public JxMailCodec
{
public:
    JxMailLineEndingCodec();
    QString name() const override;

    void encodeChunk(QDataStream &out, const unsigned char *input, int length, bool finalChunk) override;
    void decodeChunk(QDataStream &out, const char *input, int length, bool finalChunk) override;

private:
    char m_lastChar;
};

#endif
