#include "JxMailCodec.h"
#include "JxMailCodecOutput_p.h"

#include <QDataStream>
#include <QDebug>
#include <QTextCodec>
#include <QTextStream>
#include <memory>
#ifdef __linux__
#endif

const int MaxCharacters = 8192;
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


// Output device of the byte-array forms: appends to a byte array that grows
// by doubling, so that the stream's writes are plain copies.
class ByteArrayWriter : public QIODevice
{
public:
    ByteArrayWriter(QByteArray &target, qsizetype expectedSize) : m_target(target)
    {
        m_target.clear();
        grow(expectedSize);
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }

    // Gives back what the doubling reserved beyond the output.
    void finish()
    {
        close();
        if (m_target.capacity() - m_target.size() > m_target.size() / 8 + 4096)
            m_target.squeeze();
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 length) override
    {
        const qsizetype needed = m_target.size() + qsizetype(length);
        if (needed > m_target.capacity())
            grow(qMax(needed, 2 * m_target.capacity()));
        m_target.append(data, qsizetype(length));
        return length;
    }

private:
    void grow(qsizetype capacity)
    {
        m_target.reserve(capacity);
        JxCodecs::adviseHugePages(m_target);
    }

    QByteArray &m_target;
};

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
    // Most encodings grow their input by a third or a half.
    ByteArrayWriter writer(result, input.size() + input.size() / 2 + 64);
    {
        QDataStream in(input);
        QDataStream out(&writer);
        encode(out, in);
    }
    writer.finish();
    return result;
}

QByteArray JxMailCodec::decode(const QByteArray &input)
{
    QByteArray result;
    // Decoding does not grow its input.
    ByteArrayWriter writer(result, input.size() + 64);
    {
        QDataStream in(input);
        QDataStream out(&writer);
        decode(out, in);
    }
    writer.finish();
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
