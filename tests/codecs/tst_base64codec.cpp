// Base64: the alphabet and padding, text against binary content, chunk
// boundaries, and agreement with QByteArray's own Base64.
#include "CodecDriver.h"

#include <JxMailBase64Codec.h>

#include <QRandomGenerator>
#include <QTest>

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
    for (int size : {8191, 8192, 8193, 3 * 8192, 3 * 8192 + 2, 100003})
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
    QTest::newRow("binary") << JxMailBase64Codec::Binary << QByteArray("a\r\nbc\rd\n\nefgh");
    QTest::newRow("text") << JxMailBase64Codec::Text << QByteArray("a\r\nbc\rd\n\nefgh");
}

// State carried between chunks: any single cut gives the uncut result.
void tst_Base64Codec::everyCut()
{
    QFETCH(JxMailBase64Codec::ContentType, content);
    QFETCH(QByteArray, plain);
    auto make = [content] { return std::make_unique<JxMailBase64Codec>(content); };
    QByteArray whole;
    QCOMPARE(firstDifferingCut(make, Direction::Encode, plain, &whole), QList<int>());
    const QByteArray coded = "YQ0K Ym\r\nMNZA0K\nDQplZmdo YQ==YWI=";
    QCOMPARE(firstDifferingCut(make, Direction::Decode, coded, &whole), QList<int>());
}

QTEST_GUILESS_MAIN(tst_Base64Codec)
#include "tst_base64codec.moc"
