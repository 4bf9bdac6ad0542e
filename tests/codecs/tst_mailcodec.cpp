// SPDX-License-Identifier: MIT
// The codec framework: chunking, the string, byte-array and stream forms,
// character sets, and the two simple codecs.
#include "CodecDriver.h"

#include <JxMailLineEndingCodec.h>
#include <JxMailPassThroughCodec.h>
#include <JxMailBase64Codec.h>
#include <JxMailQuotedPrintableCodec.h>

#include <QBuffer>
#include <QTest>
#include <QTextCodec>
#include <QTextStream>

using Calls = QList<QPair<int, bool>>;
// The macro takes a single argument, and the comma inside QPair<int, bool> would split it; the
// alias avoids that. The declaration lets a test data column hold the list.
Q_DECLARE_METATYPE(Calls)

namespace {

// Records how the framework cuts its input.
class RecordingCodec : public JxMailCodec
{
public:
    QString name() const override { return QStringLiteral("Recording"); }
    void encodeChunk(QDataStream &out, const unsigned char *input, int length, bool finalChunk) override
    {
        // The call is logged and the input passed on unchanged, so a test can check the cutting
        // and the completeness of the output together.
        calls.append({length, finalChunk});
        // writeRawData adds no length prefix; streaming a QByteArray with << would put its size in
        // front of the bytes.
        out.writeRawData(reinterpret_cast<const char *>(input), length);
    }
    void decodeChunk(QDataStream &out, const char *input, int length, bool finalChunk) override
    {
        calls.append({length, finalChunk});
        out.writeRawData(input, length);
    }
    // Grows over the object's whole life and is never cleared here, so each direction under test
    // needs a codec of its own.
    Calls calls;
};

// A device that hands out some bytes and then fails every read without ever
// reaching its end, as a broken pipe or a failing disk may.
class FailingDevice : public QIODevice
{
public:
    // Opened at once, because a stream can only read from an open device. Unbuffered keeps
    // QIODevice from reading ahead, so the codec's own reads reach readData.
    explicit FailingDevice(int goodBytes) : m_goodBytes(goodBytes) { open(ReadOnly | Unbuffered); }
    bool isSequential() const override { return true; }
    // Never reports the end, so a loop that looks only at atEnd() would go on forever once reads
    // start to fail.
    bool atEnd() const override { return false; }
    // Claims a megabyte whatever is left, so the failure cannot be foreseen from the byte count.
    qint64 bytesAvailable() const override { return 1 << 20; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_goodBytes == 0)
            return -1;
        // Reads may be short: with 100 good bytes a request for 8192 returns 100, and the next
        // returns -1. The minimum also keeps m_goodBytes from going negative.
        const qint64 n = qMin<qint64>(maxSize, m_goodBytes);
        memset(data, 'x', size_t(n));
        m_goodBytes -= int(n);
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    int m_goodBytes;
};

// Stops at the first NUL, so rows with a NUL in their data build the QByteArray with an explicit
// length instead.
QByteArray bytes(const char *text) { return QByteArray(text); }

} // namespace

class tst_MailCodec : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QTest::failOnWarning(QRegularExpression(".*")); }

    void chunking_data();
    void chunking();
    void readErrorEndsInput();
    void names_data();
    void names();
    void passThrough();
    void lineEndings_data();
    void lineEndings();
    void lineBreakAcrossChunks_data();
    void lineBreakAcrossChunks();
    void charsets_data();
    void charsets();
    void charsetDecodeAcrossChunks();
    void emptyCharset();
    void unknownCharsetsListOnce();
    void copy();
};

void tst_MailCodec::chunking_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<Calls>("expected");
    // With no call there is no final chunk either: a codec must not count on a final call for
    // empty input.
    QTest::newRow("empty: no call") << 0 << Calls{};
    QTest::newRow("1") << 1 << Calls{{1, true}};
    QTest::newRow("8191") << 8191 << Calls{{8191, true}};
    // An exact multiple ends with a full final chunk, not with an empty one after it.
    QTest::newRow("8192: one final chunk") << 8192 << Calls{{8192, true}};
    QTest::newRow("8193") << 8193 << Calls{{8192, false}, {1, true}};
    QTest::newRow("16385") << 16385 << Calls{{8192, false}, {8192, false}, {1, true}};
}

// Bytes and text are cut the same way, in either direction.
void tst_MailCodec::chunking()
{
    QFETCH(int, size);
    QFETCH(Calls, expected);
    // An ASCII letter is one byte in UTF-8 and one QChar, so the same expected calls hold for the
    // byte and the text forms.
    const QByteArray input(size, 'q');

    RecordingCodec encoder;
    QCOMPARE(encoder.encode(input), input);
    QCOMPARE(encoder.calls, expected);

    RecordingCodec decoder;
    QCOMPARE(decoder.decode(input), input);
    QCOMPARE(decoder.calls, expected);

    RecordingCodec textEncoder;
    QCOMPARE(textEncoder.encode(QString::fromLatin1(input), "UTF-8"), input);
    QCOMPARE(textEncoder.calls, expected);

    RecordingCodec textDecoder;
    QCOMPARE(textDecoder.decode(input, "UTF-8"), QString::fromLatin1(input));
    QCOMPARE(textDecoder.calls, expected);
}

// What was read is coded and the coder hears of the end; no negative length
// reaches it, and the loop does not spin on the failing device.
void tst_MailCodec::readErrorEndsInput()
{
    FailingDevice device(100);
    QDataStream in(&device);
    QByteArray result;
    QDataStream out(&result, QIODevice::WriteOnly);
    RecordingCodec codec;
    codec.encode(out, in);
    // The end shows up as an extra empty final call, because the 100 bytes were passed on before
    // the failure was known. The extra parentheses keep the macro from splitting the list at its
    // commas.
    QCOMPARE(codec.calls, (Calls{{100, false}, {0, true}}));
    QCOMPARE(result, QByteArray(100, 'x'));

    // A Base64 encoder so cut off still pads what it holds.
    FailingDevice device2(4);
    QDataStream in2(&device2);
    QByteArray result2;
    QDataStream out2(&result2, QIODevice::WriteOnly);
    JxMailBase64Codec base64(JxMailBase64Codec::Binary);
    base64.encode(out2, in2);
    // Of the four x bytes, three become eHh4 and one is held back. Only the empty final call makes
    // the encoder write it, as eA==.
    QCOMPARE(result2, QByteArray("eHh4eA=="));
}

// The names are fixed as plain strings, not derived from the classes: two of them begin with
// QMail. Code that compares names depends on the exact spelling.
void tst_MailCodec::names_data()
{
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");
    QTest::newRow("pass-through") << JxMailPassThroughCodec().name() << "QMailPassThroughCodec";
    QTest::newRow("line endings") << JxMailLineEndingCodec().name() << "JxMailLineEndingCodec";
    QTest::newRow("base64") << JxMailBase64Codec(JxMailBase64Codec::Text).name() << "JxMailBase64Codec";
    QTest::newRow("quoted-printable")
            << JxMailQuotedPrintableCodec(JxMailQuotedPrintableCodec::Text, JxMailQuotedPrintableCodec::Rfc2045).name()
            << "QMailQuotedPrintableCodec";
}

void tst_MailCodec::names()
{
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual, expected);
}

void tst_MailCodec::passThrough()
{
    QByteArray input;
    // 7 has no common factor with 256, so any 256 steps in a row give all byte values, NUL
    // included. The length of 8193 adds a second chunk of one byte.
    for (int i = 0; i < 8193; ++i)
        input += char(i * 7);
    QCOMPARE(JxMailPassThroughCodec().encode(input), input);
    QCOMPARE(JxMailPassThroughCodec().decode(input), input);
    QCOMPARE(JxMailPassThroughCodec().encode(QByteArray()), QByteArray());
}

// Each row serves both directions: encoding turns any kind of break into CR LF, decoding turns it
// into LF.
void tst_MailCodec::lineEndings_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("encoded");
    QTest::addColumn<QByteArray>("decoded");
    QTest::newRow("lone CR") << bytes("a\rb") << bytes("a\r\nb") << bytes("a\nb");
    QTest::newRow("CR LF") << bytes("a\r\nb") << bytes("a\r\nb") << bytes("a\nb");
    QTest::newRow("lone LF") << bytes("a\nb") << bytes("a\r\nb") << bytes("a\nb");
    QTest::newRow("LF CR is two breaks") << bytes("a\n\rb") << bytes("a\r\n\r\nb") << bytes("a\n\nb");
    // The first CR is not followed by LF and counts as a break by itself; the second forms one
    // break with the LF.
    QTest::newRow("CR CR LF") << bytes("\r\r\n") << bytes("\r\n\r\n") << bytes("\n\n");
    QTest::newRow("no breaks, NUL kept") << QByteArray("x\0y", 3) << QByteArray("x\0y", 3) << QByteArray("x\0y", 3);
    QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray();
}

void tst_MailCodec::lineEndings()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, encoded);
    QFETCH(QByteArray, decoded);
    // A temporary codec for each call keeps a trailing CR of one input from swallowing a leading
    // LF of another.
    QCOMPARE(JxMailLineEndingCodec().encode(input), encoded);
    QCOMPARE(JxMailLineEndingCodec().decode(input), decoded);
}

void tst_MailCodec::lineBreakAcrossChunks_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("CR ends the first chunk") << 8193;
    QTest::newRow("CR LF well inside") << 8194;
}

// CR as the last byte of a chunk and LF as the first of the next: one break.
void tst_MailCodec::lineBreakAcrossChunks()
{
    QFETCH(int, size);
    QByteArray input(size, 'a');
    // Offset 8191 is the last byte of the first chunk and 8192 the first of the second, in both
    // rows. The size decides only what follows the LF: nothing for 8193, one more letter for 8194.
    input[8191] = '\r';
    input[8192] = '\n';
    QByteArray encoded = input;
    QByteArray decoded = input;
    // The input already has CR LF, so encoding leaves it alone, while decoding drops just the CR.
    decoded.remove(8191, 1);
    QCOMPARE(JxMailLineEndingCodec().encode(input), encoded);
    QCOMPARE(JxMailLineEndingCodec().decode(input), decoded);
}

void tst_MailCodec::charsets_data()
{
    QTest::addColumn<QString>("charset");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("US-ASCII means Latin-1") << "US-ASCII" << QString::fromUtf8("caf\u00e9") << bytes("caf\xe9");
    QTest::newRow("ascii anywhere in the name") << "x-ascii-ish" << QString::fromUtf8("\u00e9") << bytes("\xe9");
    QTest::newRow("language suffix cut at *") << "utf-8*en" << QString::fromUtf8("\u00e9") << bytes("\xc3\xa9");
    QTest::newRow("upper case") << "UTF-8" << QString::fromUtf8("\u00e9") << bytes("\xc3\xa9");
    QTest::newRow("ISO-8859-2") << "ISO-8859-2" << QString::fromUtf8("\u0142") << bytes("\xb3");
    QTest::newRow("windows-1252") << "windows-1252" << QString::fromUtf8("\u20ac") << bytes("\x80");
    // A surrogate pair cut by the chunk boundary comes out whole.
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    // The high surrogate is QChar 8191, the last of the first chunk. Decoding meets the same split
    // in bytes: F0 ends the first chunk and the other three bytes open the next.
    QTest::newRow("pair across chunks") << "UTF-8" << QString(8191, 'a') + emoji + "b"
                                        << QByteArray(8191, 'a') + "\xf0\x9f\x98\x80" + "b";
}

void tst_MailCodec::charsets()
{
    QFETCH(QString, charset);
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    // The row is used in both directions, so its text has to survive the charset without loss.
    QCOMPARE(JxMailPassThroughCodec().encode(text, charset), expected);
    QCOMPARE(JxMailPassThroughCodec().decode(expected, charset), text);
}

// Text is made from the whole decoded output, so a character whose bytes
// fall into two chunks is not broken.
void tst_MailCodec::charsetDecodeAcrossChunks()
{
    // C3 is byte 8191 and A9 byte 8192, so converting each chunk separately would see two broken
    // halves.
    const QByteArray input = QByteArray(8191, 'a') + "\xc3\xa9";
    QCOMPARE(JxMailPassThroughCodec().decode(input, "UTF-8"), QString(8191, 'a') + QChar(0xe9));
    // The 8192 bytes become 10924 characters. The first 8192 of those decode to 6144 bytes, so the
    // letter comes out of the second chunk and the text is joined from both.
    const QByteArray base64 = (QByteArray(8190, 'b') + "\xc3\xa9").toBase64();
    QCOMPARE(JxMailBase64Codec(JxMailBase64Codec::Binary).decode(base64, "utf-8"),
             QString(8190, 'b') + QChar(0xe9));
}

// Without a charset name there is no fallback: both directions return an empty result and the
// input is dropped.
void tst_MailCodec::emptyCharset()
{
    QCOMPARE(JxMailPassThroughCodec().encode(QStringLiteral("abc"), QString()), QByteArray());
    QCOMPARE(JxMailPassThroughCodec().decode(QByteArray("abc"), QString()), QString());
}

// Each unknown name is reported; the list of known ones comes once.
void tst_MailCodec::unknownCharsetsListOnce()
{
    // The name is reported in lower case, though it is passed below as No-Such-Set. Messages have
    // to be announced before the call that writes them.
    QTest::ignoreMessage(QtWarningMsg,
                         "QMailCodec::codecForName - Unable to find codec for charset \"no-such-set\"");
    QTest::ignoreMessage(QtWarningMsg, "Available codecs:");
    // Each announcement covers one message, so one is needed for each codec in the list. An
    // unknown charset used by an earlier test would use up the single listing, and these would go
    // unmet.
    const qsizetype known = QTextCodec::availableCodecs().size();
    QVERIFY(known > 0);
    for (qsizetype i = 0; i < known; ++i)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^  +\".+\"$"));
    QCOMPARE(JxMailPassThroughCodec().encode(QStringLiteral("abc"), "No-Such-Set"), QByteArray());

    QTest::ignoreMessage(QtWarningMsg,
                         "QMailCodec::codecForName - Unable to find codec for charset \"other\"");
    // The suffix from * on is cut before the lookup, so the warning names only "other". No list is
    // announced this time.
    QCOMPARE(JxMailPassThroughCodec().decode(QByteArray("abc"), "other*de"), QString());
}

void tst_MailCodec::copy()
{
    QByteArray input;
    // 20000 bytes hold all byte values many times over and take more than two chunks of 8192.
    for (int i = 0; i < 20000; ++i)
        input += char(i);
    QDataStream in(input);
    QByteArray output;
    {
        QDataStream out(&output, QIODevice::WriteOnly);
        JxMailCodec::copy(out, in);
    }
    QCOMPARE(output, input);

    // U+0142 is outside Latin-1, so a copy that narrowed its characters would lose it; as the last
    // one it also shows that the tail is copied.
    QString text = QString(20000, 'z') + QChar(0x142);
    QTextStream textIn(&text, QIODevice::ReadOnly);
    QString copied;
    {
        // The inner scope destroys the output stream before copied is compared, so the result does
        // not depend on when the stream flushes.
        QTextStream textOut(&copied, QIODevice::WriteOnly);
        JxMailCodec::copy(textOut, textIn);
    }
    QCOMPARE(copied, text);
}

QTEST_GUILESS_MAIN(tst_MailCodec)
#include "tst_mailcodec.moc"
