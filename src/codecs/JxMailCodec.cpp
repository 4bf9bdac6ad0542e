// SPDX-License-Identifier: MIT
#include "JxMailCodec.h"
#include "JxBase64Simd_p.h"
#include "JxMailBase64Codec.h"
#include "JxMailCodecOutput_p.h"
#include "JxMailPassThroughCodec.h"

#include <QDataStream>
#include <QDebug>
#include <QTextCodec>
#include <QTextStream>
#include <memory>
#include <typeinfo>

const int MaxCharacters = 8192;
const int WholeGroupsChunk = 3 << 20;
const int Base64MaxLineLength = 76;
const int QuotedPrintableMaxLineLength = 74;

namespace {

void enumerateCodecs()
{
    static bool enumerated = false;
    if (enumerated)
        return;
    qWarning() << "Available codecs:";
    const QList<QByteArray> names = QTextCodec::availableCodecs();
    for (const QByteArray &name : names)
        qWarning() << "  " << name;
    enumerated = true;
}

QTextCodec *codecForName(const QByteArray &charset, bool translateAscii)
{
    QByteArray name = charset.toLower();
    if (name.isEmpty())
        return nullptr;
    if (translateAscii && name.contains("ascii")) {
        // Mail software labels Latin-1 text as ASCII often enough.
        name = "ISO-8859-1";
    } else {
        const int star = name.indexOf('*');
        if (star != -1)
            name.truncate(star); // RFC 2231 language suffix
    }
    if (QTextCodec *codec = QTextCodec::codecForName(name))
        return codec;
    qWarning() << "QMailCodec::codecForName - Unable to find codec for charset" << name;
    enumerateCodecs();
    return nullptr;
}

// Feeds the raw bytes of in to coder in chunks of MaxCharacters. A read that
// fails ends the input; the coder still hears of the end so that it can
// finish what it holds.
template <typename Coder>
void runChunks(QDataStream &in, Coder coder)
{
    std::unique_ptr<char[]> buffer(new char[MaxCharacters]);
    bool endPending = false;
    while (!in.atEnd()) {
        const int length = in.readRawData(buffer.get(), MaxCharacters);
        if (length <= 0)
            break;
        const bool finalChunk = in.atEnd();
        coder(buffer.get(), length, finalChunk);
        endPending = !finalChunk;
    }
    if (endPending)
        coder(buffer.get(), 0, true);
}


// The byte-array forms hand the input to the coder in the same chunks as
// the streams do, but straight from the array; where the chunks cannot
// change a byte of the output, in larger ones.
template <typename Coder>
void runChunks(const QByteArray &input, JxCodecs::ByteArraySink &sink, Coder coder, int chunkSize = MaxCharacters)
{
    const char *p = input.constData();
    for (qsizetype left = input.size(); left > 0;) {
        const int length = int(qMin<qsizetype>(left, chunkSize));
        left -= length;
        sink.setInput(input.size() - left, input.size());
        coder(p, length, left == 0);
        p += length;
    }
}

// What the result array is sized to up front: exact for Base64 of bytes
// (base64Binary), an upper bound or a guess elsewhere; the array grows when
// it is short.
qsizetype expectedSize(const JxMailCodec &codec, bool encoding, qsizetype n, bool base64Binary)
{
    if (base64Binary)
        return (n + 2) / 3 * 4;
    const std::type_info &type = typeid(codec);
    if (type == typeid(JxMailBase64Codec) && !encoding)
        return n / 4 * 3 + 3 + JxCodecs::Base64DecodeSlack;
    if (type == typeid(JxMailPassThroughCodec))
        return n;
    if (encoding)
        return n + n / 2 + 64;
    return n + 64;
}

} // namespace

JxMailCodec::~JxMailCodec() = default;

void JxMailCodec::encode(QDataStream &out, QTextStream &in, const QString &charset)
{
    QTextCodec *codec = codecForName(charset.toLatin1(), true);
    if (!codec)
        return;

    // A surrogate pair cut by the chunk boundary is held back and sent with
    // the next chunk: converted apart, its halves would become two
    // replacement characters.
    QString heldBack;
    bool endPending = false;
    while (!in.atEnd()) {
        QString text = in.read(MaxCharacters);
        if (text.isEmpty())
            break;
        const bool finalChunk = in.atEnd();
        if (!heldBack.isEmpty()) {
            text.prepend(heldBack);
            heldBack.clear();
        }
        if (!finalChunk && text.at(text.size() - 1).isHighSurrogate()) {
            heldBack = text.right(1);
            text.chop(1);
        }
        const QByteArray bytes = codec->fromUnicode(text);
        encodeChunk(out, reinterpret_cast<const unsigned char *>(bytes.constData()), int(bytes.size()), finalChunk);
        endPending = !finalChunk;
    }
    if (endPending) {
        const QByteArray bytes = heldBack.isEmpty() ? QByteArray() : codec->fromUnicode(heldBack);
        encodeChunk(out, reinterpret_cast<const unsigned char *>(bytes.constData()), int(bytes.size()), true);
    }
}

void JxMailCodec::decode(QTextStream &out, QDataStream &in, const QString &charset)
{
    QTextCodec *codec = codecForName(charset.toLatin1(), true);
    if (!codec)
        return;

    // Converted to text once at the end, so that a multi-byte character
    // split between chunks comes out whole.
    QByteArray decoded;
    {
        QDataStream decodedStream(&decoded, QIODevice::WriteOnly);
        runChunks(in, [&](const char *chunk, int length, bool finalChunk) {
            decoded.reserve(decoded.size() + 2 * MaxCharacters);
            decodeChunk(decodedStream, chunk, length, finalChunk);
        });
    }
    out << codec->toUnicode(decoded);
    out.flush();
}

void JxMailCodec::encode(QDataStream &out, QDataStream &in)
{
    runChunks(in, [&](const char *chunk, int length, bool finalChunk) {
        encodeChunk(out, reinterpret_cast<const unsigned char *>(chunk), length, finalChunk);
    });
}

void JxMailCodec::decode(QDataStream &out, QDataStream &in)
{
    runChunks(in, [&](const char *chunk, int length, bool finalChunk) {
        decodeChunk(out, chunk, length, finalChunk);
    });
}

QByteArray JxMailCodec::encode(const QString &input, const QString &charset)
{
    QByteArray result;
    {
        QString text = input;
        QTextStream in(&text, QIODevice::ReadOnly);
        QDataStream out(&result, QIODevice::WriteOnly);
        encode(out, in, charset);
    }
    return result;
}

QByteArray JxMailCodec::encode(const QByteArray &input)
{
    QByteArray result;
    // Only for the codec's own type is the size known to the byte: a
    // subclass may write anything.
    const bool exact = typeid(*this) == typeid(JxMailBase64Codec)
        && static_cast<const JxMailBase64Codec *>(this)->m_content == JxMailBase64Codec::Binary;
    JxCodecs::ByteArraySink sink(result, expectedSize(*this, true, input.size(), exact), exact);
    {
        QDataStream out(&sink);
        // Bytes encode in groups of 3 whatever the chunks, and each chunk
        // costs a start and a tail of scalar code: whole groups, many at once.
        runChunks(input, sink, [&](const char *chunk, int length, bool finalChunk) {
            encodeChunk(out, reinterpret_cast<const unsigned char *>(chunk), length, finalChunk);
        }, exact ? WholeGroupsChunk : MaxCharacters);
    }
    sink.finish();
    return result;
}

QByteArray JxMailCodec::decode(const QByteArray &input)
{
    QByteArray result;
    JxCodecs::ByteArraySink sink(result, expectedSize(*this, false, input.size(), false));
    // Base64 decodes the same whatever the chunks (its state carries every
    // byte over), and each chunk costs a start and a tail of scalar code.
    const bool base64 = typeid(*this) == typeid(JxMailBase64Codec);
    {
        QDataStream out(&sink);
        runChunks(input, sink, [&](const char *chunk, int length, bool finalChunk) {
            decodeChunk(out, chunk, length, finalChunk);
        }, base64 ? WholeGroupsChunk : MaxCharacters);
    }
    sink.finish();
    return result;
}

QString JxMailCodec::decode(const QByteArray &input, const QString &charset)
{
    QString result;
    {
        QDataStream in(input);
        QTextStream out(&result, QIODevice::WriteOnly);
        decode(out, in, charset);
    }
    return result;
}

void JxMailCodec::copy(QDataStream &out, QDataStream &in)
{
    runChunks(in, [&](const char *chunk, int length, bool) {
        JxCodecs::writeStream(out, chunk, length);
    });
}

void JxMailCodec::copy(QTextStream &out, QTextStream &in)
{
    while (!in.atEnd()) {
        const QString text = in.read(MaxCharacters);
        if (text.isEmpty())
            break;
        out << text;
    }
}
