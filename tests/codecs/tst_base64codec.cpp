// SPDX-License-Identifier: MIT
// Base64: the alphabet and padding, text against binary content, chunk
// boundaries, and agreement with QByteArray's own Base64.
#include "CodecDriver.h"
#include "CodecReference.h"

#include <JxCodecIsa_p.h>
#include <JxMailBase64Codec.h>

#include <QRandomGenerator>
#include <QTest>
#include <limits>

Q_DECLARE_METATYPE(JxMailBase64Codec::ContentType)

namespace {

QByteArray randomBytes(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (char &b : bytes)
        b = char(random.bounded(256));
    return bytes;
}

// Lone CR, lone LF and CR LF each become CR LF.
QByteArray canonical(const QByteArray &in)
{
    QByteArray out;
    char last = 0;
    for (char c : in) {
        if (c == '\r' || c == '\n') {
            if (!(c == '\n' && last == '\r'))
                out += "\r\n";
        } else {
            out += c;
        }
        last = c;
    }
    return out;
}

} // namespace

class tst_Base64Codec : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QTest::failOnWarning(QRegularExpression(".*")); }

    void encode_data();
    void encode();
    void decode_data();
    void decode();
    void oneUnbrokenLine();
    void lineBreakAcrossChunks();
    void incompleteGroupWarns();
    void chunkBoundaries_data();
    void chunkBoundaries();
    void everyCut_data();
    void everyCut();
    void everyByteInABlock_data();
    void everyByteInABlock();
    void wrappedLines_data();
    void wrappedLines();
    void forcedPath();
    void callerBufferEveryLength();
    void callerBufferLikeTheCodec_data();
    void callerBufferLikeTheCodec();
    void callerBufferErrors();
};

void tst_Base64Codec::encode_data()
{
    QTest::addColumn<JxMailBase64Codec::ContentType>("content");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    const auto B = JxMailBase64Codec::Binary;
    const auto T = JxMailBase64Codec::Text;
    QTest::newRow("three bytes") << B << QByteArray("abc") << QByteArray("YWJj");
    QTest::newRow("two bytes: one =") << B << QByteArray("ab") << QByteArray("YWI=");
    QTest::newRow("one byte: ==") << B << QByteArray("a") << QByteArray("YQ==");
    QTest::newRow("empty") << B << QByteArray() << QByteArray();
    QTest::newRow("all 6-bit values") << B << QByteArray::fromHex("00108310518720928b30d38f41149351559761969b71d79f8218a39259a7a29aabb2dbafc31cb3d35db7e39ebbf3dfbf")
                                      << QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    QTest::newRow("binary keeps LF") << B << QByteArray("a\nb") << QByteArray("YQpi");
    QTest::newRow("text: LF as CR LF") << T << QByteArray("a\nb") << QByteArray("YQ0KYg==");
    QTest::newRow("text: CR LF stays") << T << QByteArray("a\r\nb") << QByteArray("YQ0KYg==");
    QTest::newRow("text: lone CR") << T << QByteArray("a\rb") << QByteArray("YQ0KYg==");
    QTest::newRow("text: two breaks") << T << QByteArray("a\rx\nb") << QByteArray("a\r\nx\r\nb").toBase64();
    QTest::newRow("text: no breaks is binary") << T << QByteArray("abc") << QByteArray("YWJj");
}

void tst_Base64Codec::encode()
{
    QFETCH(JxMailBase64Codec::ContentType, content);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(JxMailBase64Codec(content).encode(input), expected);
}

void tst_Base64Codec::decode_data()
{
    QTest::addColumn<JxMailBase64Codec::ContentType>("content");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    const auto B = JxMailBase64Codec::Binary;
    const auto T = JxMailBase64Codec::Text;
    QTest::newRow("space and line break inside") << B << QByteArray("YW Jj\r\n") << QByteArray("abc");
    QTest::newRow("other characters skipped") << B << QByteArray("Y-W*J\tj\x80!") << QByteArray("abc");
    QTest::newRow("one =") << B << QByteArray("YWI=") << QByteArray("ab");
    QTest::newRow("==") << B << QByteArray("YQ==") << QByteArray("a");
    QTest::newRow("binary keeps CR LF") << B << QByteArray("YQ0KYg==") << QByteArray("a\r\nb");
    QTest::newRow("text: CR LF as LF") << T << QByteArray("YQ0KYg==") << QByteArray("a\nb");
    QTest::newRow("text: lone CR as LF") << T << QByteArray("a\rb").toBase64() << QByteArray("a\nb");
    QTest::newRow("text: LF CR as two") << T << QByteArray("a\n\rb").toBase64() << QByteArray("a\n\nb");
    // Padding counts per group: joined texts decode as each would alone.
    QTest::newRow("joined padded texts") << B << QByteArray("YQ==YWI=YWJj") << QByteArray("aababc");
    QTest::newRow("four = give nothing") << B << QByteArray("====YWJj") << QByteArray("abc");
    QTest::newRow("empty") << B << QByteArray() << QByteArray();
}

void tst_Base64Codec::decode()
{
    QFETCH(JxMailBase64Codec::ContentType, content);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(JxMailBase64Codec(content).decode(input), expected);
}

// The upload relies on plain Base64 on one line, whatever the line length.
void tst_Base64Codec::oneUnbrokenLine()
{
    const QByteArray input = randomBytes(100, 1);
    for (int lineLength : {-1, 0, 4, 76}) {
        const QByteArray encoded = JxMailBase64Codec(JxMailBase64Codec::Binary, lineLength).encode(input);
        QCOMPARE(encoded.size(), 136);
        QVERIFY(encoded.endsWith("=="));
        QVERIFY(!encoded.contains('\r') && !encoded.contains('\n'));
        QCOMPARE(encoded, input.toBase64());
    }
}

// A CR that ends one chunk and an LF that starts the next are one break.
void tst_Base64Codec::lineBreakAcrossChunks()
{
    QByteArray input(8200, 'x');
    input[8191] = '\r';
    input[8192] = '\n';
    QCOMPARE(JxMailBase64Codec(JxMailBase64Codec::Text).encode(input), input.toBase64());

    JxMailBase64Codec driven(JxMailBase64Codec::Text);
    QCOMPARE(runChunks(driven, Direction::Encode, "a\r\nb", {2}), QByteArray("YQ0KYg=="));
    JxMailBase64Codec decoder(JxMailBase64Codec::Text);
    // "ab" CR | LF "c": the CR and the LF are decoded from different chunks.
    QCOMPARE(QByteArray("ab\r\nc").toBase64(), QByteArray("YWINCmM="));
    QCOMPARE(runChunks(decoder, Direction::Decode, "YWINCmM=", {4}), QByteArray("ab\nc"));
}

void tst_Base64Codec::incompleteGroupWarns()
{
    QTest::ignoreMessage(QtWarningMsg, "Huh? bytes remaining: 3");
    QCOMPARE(JxMailBase64Codec(JxMailBase64Codec::Binary).decode(QByteArray("YWJ")), QByteArray());
    QTest::ignoreMessage(QtWarningMsg, "Huh? bytes remaining: 1");
    QCOMPARE(JxMailBase64Codec(JxMailBase64Codec::Binary).decode(QByteArray("YWJjZ")), QByteArray("abc"));
    // Not final yet: nothing to say.
    JxMailBase64Codec codec(JxMailBase64Codec::Binary);
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    codec.decodeChunk(stream, "YWJ", 3, false);
    codec.decodeChunk(stream, "j", 1, true);
    QCOMPARE(out, QByteArray("abc"));
}

void tst_Base64Codec::chunkBoundaries_data()
{
    QTest::addColumn<int>("size");
    // The last: past the whole-group chunks of the byte-array encode, with a
    // result large enough for huge pages.
    for (int size : {8191, 8192, 8193, 3 * 8192, 3 * 8192 + 2, 100003, (3 << 20) + 1})
        QTest::addRow("%d bytes", size) << size;
}

// Against QByteArray's Base64, in both directions and both content types.
void tst_Base64Codec::chunkBoundaries()
{
    QFETCH(int, size);
    const QByteArray input = randomBytes(size, quint32(size));
    const QByteArray encoded = input.toBase64();
    QCOMPARE(JxMailBase64Codec(JxMailBase64Codec::Binary).encode(input), encoded);
    QCOMPARE(JxMailBase64Codec(JxMailBase64Codec::Binary).decode(encoded), input);

    // Mail-style lines of 76 characters decode the same.
    QByteArray wrapped;
    for (int at = 0; at < encoded.size(); at += 76)
        wrapped += encoded.mid(at, 76) + "\r\n";
    QCOMPARE(JxMailBase64Codec(JxMailBase64Codec::Binary).decode(wrapped), input);

    // Text content is binary content with canonical line breaks.
    QCOMPARE(JxMailBase64Codec(JxMailBase64Codec::Text).encode(input), canonical(input).toBase64());
    QCOMPARE(JxMailBase64Codec(JxMailBase64Codec::Text).decode(canonical(input).toBase64()),
             QByteArray(canonical(input)).replace("\r\n", "\n"));
}

void tst_Base64Codec::everyCut_data()
{
    QTest::addColumn<JxMailBase64Codec::ContentType>("content");
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("coded");
    const QByteArray plain = "a\r\nbc\rd\n\nefgh";
    const QByteArray coded = "YQ0K Ym\r\nMNZA0K\nDQplZmdo YQ==YWI=";
    // Long enough for the vector code on both sides of every cut: lines of
    // 76 with CR LF, a short line, stray padding and a junk byte.
    const QByteArray encoded = (canonical(plain).repeated(12) + randomBytes(150, 3)).toBase64();
    const QByteArray wrapped = encoded.left(76) + "\r\n" + encoded.mid(76, 76) + "\r\n" + encoded.mid(152, 20)
            + "\n=" + encoded.mid(172, 80) + '\xe9' + encoded.mid(252);
    QTest::newRow("binary") << JxMailBase64Codec::Binary << plain << coded;
    QTest::newRow("text") << JxMailBase64Codec::Text << plain << coded;
    QTest::newRow("binary, long") << JxMailBase64Codec::Binary << plain.repeated(20) << wrapped;
    QTest::newRow("text, long") << JxMailBase64Codec::Text << plain.repeated(20) << wrapped;
}

// State carried between chunks: any single cut gives the uncut result.
void tst_Base64Codec::everyCut()
{
    QFETCH(JxMailBase64Codec::ContentType, content);
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, coded);
    auto make = [content] { return std::make_unique<JxMailBase64Codec>(content); };
    QByteArray whole;
    QCOMPARE(firstDifferingCut(make, Direction::Encode, plain, &whole), QList<int>());
    QCOMPARE(firstDifferingCut(make, Direction::Decode, coded, &whole), QList<int>());
}

void tst_Base64Codec::everyByteInABlock_data()
{
    QTest::addColumn<JxMailBase64Codec::ContentType>("content");
    QTest::newRow("binary") << JxMailBase64Codec::Binary;
    QTest::newRow("text") << JxMailBase64Codec::Text;
}

// The vector code's alphabet test: each of the 256 byte values at each place
// of a text long enough for its widest blocks, against the plain decoder.
void tst_Base64Codec::everyByteInABlock()
{
    QFETCH(JxMailBase64Codec::ContentType, content);
    const bool text = content == JxMailBase64Codec::Text;
    const QByteArray valid = (randomBytes(70, 11) + "\r\n").toBase64();
    QCOMPARE(valid.size(), 96);
    for (int place = 0; place < valid.size(); ++place) {
        for (int byte = 0; byte < 256; ++byte) {
            QByteArray coded = valid;
            coded[place] = char(byte);
            Reference::Base64 reference(text);
            const QByteArray expected = reference.decode(coded, true);
            if (reference.warnings)
                QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Huh\\? bytes remaining: [123]$"));
            JxMailBase64Codec codec(content);
            QVERIFY2(codec.decode(coded) == expected, qPrintable(QStringLiteral("byte %1 at %2").arg(byte).arg(place)));
        }
    }
}

void tst_Base64Codec::wrappedLines_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QByteArray>("lineBreak");
    QTest::newRow("76, CR LF") << 76 << QByteArray("\r\n");
    QTest::newRow("76, LF") << 76 << QByteArray("\n");
    QTest::newRow("64, LF") << 64 << QByteArray("\n");
    QTest::newRow("75: groups across lines") << 75 << QByteArray("\r\n");
    QTest::newRow("20, CR LF") << 20 << QByteArray("\r\n");
    QTest::newRow("4, space") << 4 << QByteArray(" ");
    QTest::newRow("1, LF") << 1 << QByteArray("\n");
    QTest::newRow("300, CR LF") << 300 << QByteArray("\r\n");
}

// Base64 wrapped as mail software wraps it decodes as one line does, across
// the byte-array form's chunk boundaries.
void tst_Base64Codec::wrappedLines()
{
    QFETCH(int, width);
    QFETCH(QByteArray, lineBreak);
    const QByteArray input = randomBytes(40000, quint32(width));
    const QByteArray encoded = input.toBase64();
    QByteArray wrapped;
    for (int at = 0; at < encoded.size(); at += width)
        wrapped += encoded.mid(at, width) + lineBreak;
    QCOMPARE(JxMailBase64Codec(JxMailBase64Codec::Binary).decode(wrapped), input);
    QCOMPARE(JxMailBase64Codec(JxMailBase64Codec::Text).decode(wrapped),
             JxMailBase64Codec(JxMailBase64Codec::Text).decode(encoded));
}

// The path JX_CODEC_ISA asks for is the one that runs, where the processor
// has it; the codec tests run once per path.
void tst_Base64Codec::forcedPath()
{
    const QByteArray forced = qgetenv("JX_CODEC_ISA");
    const JxCodecs::Isa active = JxCodecs::activeIsa();
    qInfo("instruction set path: %s", JxCodecs::isaName(active));
    if (forced.isEmpty())
        QSKIP("no path forced");
    bool known = false;
    for (JxCodecs::Isa isa : {JxCodecs::Isa::Scalar, JxCodecs::Isa::Ssse3, JxCodecs::Isa::Avx2,
                              JxCodecs::Isa::Avx512Bw, JxCodecs::Isa::Avx512}) {
        if (forced != JxCodecs::isaName(isa))
            continue;
        known = true;
        if (!JxCodecs::isaAvailable(isa))
            QSKIP("the processor lacks this path");
        QCOMPARE(active, isa);
    }
    QVERIFY2(known, forced.constData());
}

namespace {

// A buffer of size bytes with guard bytes after it, to catch vector stores
// that run past the end they were given.
struct GuardedBuffer
{
    explicit GuardedBuffer(qsizetype size) : bytes(size + Guard, '\xa5'), size(size) {}
    char *data() { return bytes.data(); }
    bool guardIntact() const { return bytes.mid(size) == QByteArray(Guard, '\xa5'); }
    QByteArray written(qsizetype n) const { return bytes.left(n); }

    enum { Guard = 80 };
    QByteArray bytes;
    qsizetype size;
};

} // namespace

// Every length through the vector blocks (48 and 96 bytes a round, 64
// characters a block) and the alignment prologue, from every offset in a
// cache line, into buffers of exactly the size needed.
void tst_Base64Codec::callerBufferEveryLength()
{
    const QByteArray source = randomBytes(700 + 64, 5);
    for (int length = 0; length <= 700; ++length) {
        const int offset = length % 64;
        const QByteArray plain = source.mid(offset, length);
        const QByteArray encoded = plain.toBase64();
        const qsizetype encodedSize = crBase64EncodedSize(length);
        QCOMPARE(encodedSize, encoded.size());
        GuardedBuffer text(encodedSize);
        QCOMPARE(crBase64Encode(source.constData() + offset, length, text.data(), encodedSize), encodedSize);
        QVERIFY2(text.written(encodedSize) == encoded && text.guardIntact(), qPrintable(QString::number(length)));

        GuardedBuffer bytes(length);
        QCOMPARE(crBase64Decode(encoded.constData(), encoded.size(), bytes.data(), length), qsizetype(length));
        QVERIFY2(bytes.written(length) == plain && bytes.guardIntact(), qPrintable(QString::number(length)));
        QVERIFY(crBase64DecodedMaxSize(encoded.size()) >= length);
    }
}

void tst_Base64Codec::callerBufferLikeTheCodec_data()
{
    QTest::addColumn<QByteArray>("coded");
    const QByteArray encoded = randomBytes(3000, 8).toBase64();
    QByteArray wrapped;
    for (int at = 0; at < encoded.size(); at += 76)
        wrapped += encoded.mid(at, 76) + "\r\n";
    QByteArray junk = encoded;
    for (int at = 7; at < junk.size(); at += 301)
        junk[at] = char(at & 1 ? 0xe9 : '*');
    QTest::newRow("76 columns, CR LF") << wrapped;
    QTest::newRow("junk bytes") << junk;
    QTest::newRow("joined padded texts") << QByteArray("YQ==YWI=YWJj").repeated(40);
    QTest::newRow("incomplete last group") << encoded + "YWJ";
    QTest::newRow("only junk") << QByteArray("\r\n*-!").repeated(30);
}

// Decoding into the caller's buffer gives the codec's bytes, with a buffer
// of exactly their size as with one of the most they could be.
void tst_Base64Codec::callerBufferLikeTheCodec()
{
    QFETCH(QByteArray, coded);
    if (coded.endsWith("YWJ"))
        QTest::ignoreMessage(QtWarningMsg, "Huh? bytes remaining: 3");
    const QByteArray expected = JxMailBase64Codec(JxMailBase64Codec::Binary).decode(coded);
    for (const qsizetype size : {crBase64DecodedMaxSize(coded.size()), expected.size()}) {
        GuardedBuffer out(size);
        QCOMPARE(crBase64Decode(coded.constData(), coded.size(), out.data(), size), expected.size());
        QCOMPARE(out.written(expected.size()), expected);
        QVERIFY(out.guardIntact());
    }
}

void tst_Base64Codec::callerBufferErrors()
{
    const QByteArray plain = randomBytes(1000, 9);
    const QByteArray encoded = plain.toBase64();
    char buffer[2000];
    QCOMPARE(crBase64EncodedSize(-1), qsizetype(-1));
    QCOMPARE(crBase64EncodedSize(std::numeric_limits<qsizetype>::max()), qsizetype(-1));
    QCOMPARE(crBase64DecodedMaxSize(-1), qsizetype(-1));
    QCOMPARE(crBase64EncodedSize(0), qsizetype(0));
    QCOMPARE(crBase64Encode(nullptr, 0, nullptr, 0), qsizetype(0));
    QCOMPARE(crBase64Decode(nullptr, 0, nullptr, 0), qsizetype(0));
    QCOMPARE(crBase64Encode(nullptr, 3, buffer, 4), qsizetype(-1));
    QCOMPARE(crBase64Encode(plain.constData(), 3, nullptr, 4), qsizetype(-1));
    QCOMPARE(crBase64Encode(plain.constData(), -1, buffer, 4), qsizetype(-1));
    QCOMPARE(crBase64Decode(nullptr, 4, buffer, 3), qsizetype(-1));
    QCOMPARE(crBase64Decode(encoded.constData(), 4, nullptr, 3), qsizetype(-1));
    QCOMPARE(crBase64Decode(encoded.constData(), 4, buffer, -1), qsizetype(-1));

    // Short by one: the encoder writes nothing, the decoder fails without
    // writing past the end.
    GuardedBuffer text(encoded.size() - 1);
    QCOMPARE(crBase64Encode(plain.constData(), plain.size(), text.data(), text.size), qsizetype(-1));
    QCOMPARE(text.bytes, QByteArray(text.bytes.size(), '\xa5'));
    for (const qsizetype size : {qsizetype(0), qsizetype(1), qsizetype(plain.size() - 1)}) {
        GuardedBuffer bytes(size);
        QCOMPARE(crBase64Decode(encoded.constData(), encoded.size(), bytes.data(), size), qsizetype(-1));
        QVERIFY(bytes.guardIntact());
    }
}

QTEST_GUILESS_MAIN(tst_Base64Codec)
#include "tst_base64codec.moc"
