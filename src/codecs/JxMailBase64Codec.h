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

#endif
