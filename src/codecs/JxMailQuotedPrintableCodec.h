// SPDX-License-Identifier: MIT
#ifndef JXMAILQUOTEDPRINTABLECODEC_H
#define JXMAILQUOTEDPRINTABLECODEC_H

#include "JxMailCodec.h"

// Quoted-printable after RFC 2045 (bodies) or RFC 2047 (encoded words).
class JXCRASHRPT_EXPORT JxMailQuotedPrintableCodec : public JxMailCodec
{
public:
    enum ContentType { Text = 0, Binary = 1 };
    enum ConformanceType { Rfc2045 = 0, Rfc2047 = 1 };

    JxMailQuotedPrintableCodec(ContentType content, ConformanceType conformance,
                               int maximumLineLength = -1);
    QString name() const override;

    void encodeChunk(QDataStream &out, const unsigned char *input, int length, bool finalChunk) override;
    void decodeChunk(QDataStream &out, const char *input, int length, bool finalChunk) override;

private:
    ContentType m_content;
    ConformanceType m_conformance;
    int m_maximumLineLength;
    int m_columnsLeft;
    char m_encodeLastChar;
    char m_decodePendingEscape;
    char m_decodeLastChar;
    // Binary decoding: a soft line break "=" CR ended a chunk, so an LF that
    // starts the next one belongs to it.
    bool m_decodeSoftBreakCr;
    // White space that ended a chunk: whether a line break follows, and so
    // whether it must be escaped, is up to the next chunk.
    char m_encodeHeldSpace;
};

#endif
