// SPDX-License-Identifier: MIT
#ifndef JXMAILCODEC_H
#define JXMAILCODEC_H

#include <QByteArray>
#include <QString>
#include "jxcrashrpt_export.h"

class QDataStream;
class QTextStream;

// Chunk size of every codec: bytes (or characters) read per chunk.
JXCRASHRPT_EXPORT extern const int MaxCharacters;
JXCRASHRPT_EXPORT extern const int Base64MaxLineLength;
JXCRASHRPT_EXPORT extern const int QuotedPrintableMaxLineLength;

// Base of the mail transfer codecs. Input runs through the subclass's chunk
// coders in chunks of MaxCharacters; an instance keeps state between chunks
// and serves one stream in one direction.
class JXCRASHRPT_EXPORT JxMailCodec
{
public:
    virtual ~JxMailCodec();
    virtual QString name() const = 0;

    virtual void encode(QDataStream &out, QTextStream &in, const QString &charset);
    virtual void decode(QTextStream &out, QDataStream &in, const QString &charset);
    virtual void encode(QDataStream &out, QDataStream &in);
    virtual void decode(QDataStream &out, QDataStream &in);

    QByteArray encode(const QString &input, const QString &charset);
    QByteArray encode(const QByteArray &input);
    QByteArray decode(const QByteArray &input);
    QString decode(const QByteArray &input, const QString &charset);

    static void copy(QDataStream &out, QDataStream &in);
    static void copy(QTextStream &out, QTextStream &in);

public:
    // Chunk coders: the next piece of the input, and whether it is the last.
    // State that must carry over to the next chunk stays in the instance.
    virtual void encodeChunk(QDataStream &out, const unsigned char *input, int length, bool finalChunk) = 0;
    virtual void decodeChunk(QDataStream &out, const char *input, int length, bool finalChunk) = 0;
};

#endif
