// SPDX-License-Identifier: MIT
#ifndef JXMAILBASE64CODEC_H
#define JXMAILBASE64CODEC_H

#include "JxMailCodec.h"

// Base64 with the standard alphabet and "=" padding. The encoder writes one
// unbroken line.
class JXCRASHRPT_EXPORT JxMailBase64Codec : public JxMailCodec
{
public:
    enum ContentType { Text = 0, Binary = 1 };

    JxMailBase64Codec(ContentType content, int maximumLineLength = -1);
    QString name() const override;

    void encodeChunk(QDataStream &out, const unsigned char *input, int length, bool finalChunk) override;
    void decodeChunk(QDataStream &out, const char *input, int length, bool finalChunk) override;

private:
    // The byte-array forms size their result by the content type.
    friend class JxMailCodec;

    ContentType m_content;
    int m_maximumLineLength;
    unsigned char m_encodeGroup[3];
    int m_encodeGroupFill;
    // Unused by the one-line encoder; part of the exported layout.
    [[maybe_unused]] int m_lineAllowance;
    unsigned char m_decodeGroup[4];
    int m_decodeGroupFill;
    int m_paddingCount;
    char m_lastChar;
};

// Base64 of bytes into a buffer the caller owns, for callers that reuse one
// buffer and so pay for its pages once. Both give the bytes of
// JxMailBase64Codec(Binary): one unbroken line, "=" padded. No terminating
// NUL is written, and input and output must not overlap. Every error returns
// -1: a negative size, a null pointer with a size above 0, or a size past
// what qsizetype holds.

// Characters the encoding of inputSize bytes takes.
JXCRASHRPT_EXPORT qsizetype crBase64EncodedSize(qsizetype inputSize);
// Writes crBase64EncodedSize(inputSize) characters and returns that count;
// -1, with nothing written, when outputSize is smaller.
JXCRASHRPT_EXPORT qsizetype crBase64Encode(const char *input, qsizetype inputSize, char *output,
                                           qsizetype outputSize);
// The most bytes inputSize characters can decode to: with outputSize at
// least this, crBase64Decode cannot run out of room.
JXCRASHRPT_EXPORT qsizetype crBase64DecodedMaxSize(qsizetype inputSize);
// Decodes as JxMailBase64Codec(Binary).decode() does: characters outside
// the alphabet (line breaks, spaces) are skipped, padding ends each group
// on its own, and an incomplete group at the end gives nothing (without the
// codec's warning). Returns the bytes written; -1 when they would not fit in
// outputSize, in which case the first outputSize bytes may have been written.
JXCRASHRPT_EXPORT qsizetype crBase64Decode(const char *input, qsizetype inputSize, char *output,
                                           qsizetype outputSize);

#endif
