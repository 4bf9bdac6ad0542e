// SPDX-License-Identifier: MIT
// The codecs' fast paths against the plain reference versions, on random
// inputs of many sizes, cut into chunks at random places.
#include "CodecDriver.h"
#include "CodecReference.h"

#include <JxMailBase64Codec.h>
#include <JxMailLineEndingCodec.h>
#include <JxMailQuotedPrintableCodec.h>

#include <QRandomGenerator>
#include <QTest>

namespace {

// Alphabets that make the interesting bytes common.
const QByteArray s_textish = QByteArray("aZ09 \t\r\n=_?~!*", 14) + char(0) + char(0x7F) + char(0xE9) + char(0xFF);
// Padding, white space and the bytes - and *, which are outside the Base64 alphabet, stand among
// real digits, so random strings break up quartets in many places.
const QByteArray s_base64ish = "ABCXYZabcxyz0189+/= \r\n\t-*";
// Hex digits make up most of this set, so a random = often starts a valid escape. G and x give
// escapes with a bad digit, CR and LF give soft breaks.
const QByteArray s_qpish = "=0123456789ABCDEFabcdefG_ \r\n\tx";

// An empty alphabet stands for all 256 byte values; otherwise each byte is drawn from the
// alphabet.
QByteArray randomBytes(QRandomGenerator &random, int size, const QByteArray &alphabet)
{
    // The array may start uninitialized because the loop writes each of its bytes; size 0 gives an
    // empty array.
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        bytes[i] = alphabet.isEmpty() ? char(random.bounded(256))
                                       : alphabet[random.bounded(int(alphabet.size()))];
    }
    return bytes;
}

// Gives zero to five cut positions from 0 to size, both included. Duplicates and cuts at either
// end are kept; they make empty chunks, over which a codec has to keep its state.
QList<int> randomCuts(QRandomGenerator &random, int size)
{
    QList<int> cuts;
    const int count = random.bounded(6);
    for (int i = 0; i < count; ++i)
        cuts.append(random.bounded(size + 1));
    // referenceChunks reads the cuts as ascending ends. Out of order, a smaller cut after a larger
    // one would shrink to an empty piece.
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}

// Feeds the reference in the same pieces.
template <typename Step>
QByteArray referenceChunks(const QByteArray &input, const QList<int> &cuts, Step step)
{
    QByteArray result;
    int start = 0;
    // The end of the input closes the last piece, so step runs at least once and sees its final
    // flag even for empty input.
    QList<int> ends = cuts;
    ends.append(int(input.size()));
    for (int i = 0; i < ends.size(); ++i) {
        // Clamping keeps the pieces in order and inside the input. With cuts {3, 3} and 5 bytes
        // the pieces are bytes 0 to 2, an empty one, and bytes 3 to 4.
        const int end = qBound(start, ends[i], int(input.size()));
        // The final flag goes by index, not by position: after a cut at input.size() an empty
        // piece still follows, and only that one is final.
        result += step(input.mid(start, end - start), i == ends.size() - 1);
        start = end;
    }
    return result;
}

// Sizes on both sides of a limit matter most here: 75 to 77 around a line's length, 8191 to 8193
// and 16385 around the chunks of the byte-array forms.
const int s_sizes[] = {0, 1, 2, 3, 4, 5, 7, 63, 64, 75, 76, 77, 100, 1000, 8191, 8192, 8193, 16385, 30000};
// -1 selects the codec's default. Lengths 1 and 2 are shorter than a three-character escape, so
// they test a line that cannot hold one.
const int s_lineLengths[] = {-1, 1, 2, 3, 4, 5, 10, 74, 76};

} // namespace

class tst_CodecDifferential : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QTest::failOnWarning(QRegularExpression(".*")); }

    void chunked_data();
    void chunked();
    void byteArrayForms_data();
    void byteArrayForms();
};

// chunked() reads its settings out of these strings: "text" anywhere means text content, a "2047"
// ending means that conformance, and a name that is neither "lineending" nor starts with "base64"
// is taken as quoted-printable. A new row has to follow that pattern.
void tst_CodecDifferential::chunked_data()
{
    QTest::addColumn<QString>("codec");
    QTest::newRow("line endings") << "lineending";
    QTest::newRow("base64 binary") << "base64-binary";
    QTest::newRow("base64 text") << "base64-text";
    QTest::newRow("qp text rfc2045") << "qp-text-2045";
    QTest::newRow("qp binary rfc2045") << "qp-binary-2045";
    QTest::newRow("qp text rfc2047") << "qp-text-2047";
    QTest::newRow("qp binary rfc2047") << "qp-binary-2047";
}

// Both directions of one codec, many inputs and cuttings each.
void tst_CodecDifferential::chunked()
{
    QFETCH(QString, codec);
    // Seeding from the name gives each row its own sequence. The rounds share one generator, so
    // adding or moving a draw changes all the inputs after it.
    QRandomGenerator random(qHash(codec));
    const bool text = codec.contains("text");
    const bool rfc2047 = codec.endsWith("2047");

    for (int round = 0; round < 400; ++round) {
        // The first 19 rounds walk through s_sizes; later ones take a random size from 0 to 2999.
        const int size = round < int(std::size(s_sizes)) ? s_sizes[round] : random.bounded(3000);
        const QList<int> cuts = randomCuts(random, size);
        const int lineLength = s_lineLengths[random.bounded(int(std::size(s_lineLengths)))];
        const QByteArray plain = randomBytes(random, size, round % 3 == 0 ? QByteArray() : s_textish);
        const QString where = QStringLiteral("%1 round %2 size %3 cuts %4 line %5")
                .arg(codec).arg(round).arg(size).arg(cuts.size()).arg(lineLength);

        if (codec == "lineending") {
            // Codecs and references are built anew each round, so a CR held at the end of one
            // input cannot affect the next. Within a round the lambdas capture the reference by
            // reference, which carries its state from piece to piece.
            JxMailLineEndingCodec encoder, decoder;
            Reference::LineEnding refEncoder, refDecoder;
            QCOMPARE(runChunks(encoder, Direction::Encode, plain, cuts),
                     referenceChunks(plain, cuts, [&](const QByteArray &in, bool) { return refEncoder.run(in, "\r\n"); }));
            QCOMPARE(runChunks(decoder, Direction::Decode, plain, cuts),
                     referenceChunks(plain, cuts, [&](const QByteArray &in, bool) { return refDecoder.run(in, "\n"); }));
        } else if (codec.startsWith("base64")) {
            const auto content = text ? JxMailBase64Codec::Text : JxMailBase64Codec::Binary;
            JxMailBase64Codec encoder(content, lineLength);
            // The reference is given no line length, so this comparison requires the same output
            // from the encoder whatever lineLength was drawn.
            Reference::Base64 refEncoder(text);
            const QByteArray encoded = runChunks(encoder, Direction::Encode, plain, cuts);
            QVERIFY2(encoded == referenceChunks(plain, cuts, [&](const QByteArray &in, bool f) { return refEncoder.encode(in, f); }),
                     qPrintable(where));

            // Decoding: well-formed text, wrapped as mail wraps it, and text
            // with junk and stray padding.
            QByteArray coded = round % 2 ? encoded : randomBytes(random, size, s_base64ish);
            // These rounds are odd, so coded already holds the encoder's output. Even rounds
            // decode junk, rounds 1, 5, 9 decode unwrapped text, and rounds 3, 7, 11 the wrapped
            // form made here.
            if (round % 4 == 3) {
                // 76, 64 and 4 are multiples of four and break lines between quartets; 75 puts
                // line breaks inside them.
                const int widths[] = {76, 64, 75, 4};
                const int width = widths[random.bounded(4)];
                const QByteArray lineBreak = random.bounded(2) ? "\r\n" : "\n";
                QByteArray wrapped;
                // The last line gets a break too, even when short: 100 characters at width 75 give
                // lines of 75 and 25, each with its break.
                for (int at = 0; at < encoded.size(); at += width)
                    wrapped += encoded.mid(at, width) + lineBreak;
                coded = wrapped;
            }
            JxMailBase64Codec decoder(content, lineLength);
            Reference::Base64 refDecoder(text);
            // The cuts were drawn for plain. Encoded text is longer, so the last chunk takes all
            // that lies past the final cut. The reference also has to run first, because its
            // warning count sets how many messages are announced below.
            const QByteArray expected = referenceChunks(coded, cuts, [&](const QByteArray &in, bool f) { return refDecoder.decode(in, f); });
            for (int w = 0; w < refDecoder.warnings; ++w)
                QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Huh\\? bytes remaining: [123]$"));
            QVERIFY2(runChunks(decoder, Direction::Decode, coded, cuts) == expected, qPrintable(where));
        } else {
            const auto content = text ? JxMailQuotedPrintableCodec::Text : JxMailQuotedPrintableCodec::Binary;
            const auto conformance = rfc2047 ? JxMailQuotedPrintableCodec::Rfc2047 : JxMailQuotedPrintableCodec::Rfc2045;
            JxMailQuotedPrintableCodec encoder(content, conformance, lineLength);
            Reference::QuotedPrintable refEncoder(text, rfc2047, lineLength);
            const QByteArray encoded = runChunks(encoder, Direction::Encode, plain, cuts);
            QVERIFY2(encoded == referenceChunks(plain, cuts, [&](const QByteArray &in, bool f) { return refEncoder.encode(in, f); }),
                     qPrintable(where));

            const QByteArray coded = round % 2 ? encoded : randomBytes(random, size, s_qpish);
            JxMailQuotedPrintableCodec decoder(content, conformance, lineLength);
            Reference::QuotedPrintable refDecoder(text, rfc2047, lineLength);
            const QByteArray expected = referenceChunks(coded, cuts, [&](const QByteArray &in, bool f) { return refDecoder.decode(in, f); });
            // The message is announced at most once, whatever the count, and before the decoder
            // runs. An announced message that never comes fails the test.
            if (refDecoder.warnings)
                QTest::ignoreMessage(QtWarningMsg, "Huh? unfinished escape sequence...");
            QVERIFY2(runChunks(decoder, Direction::Decode, coded, cuts) == expected, qPrintable(where));
        }
    }
}

void tst_CodecDifferential::byteArrayForms_data()
{
    QTest::addColumn<int>("size");
    for (int size : s_sizes)
        QTest::addRow("%d bytes", size) << size;
    // The + binds before the streaming <<, so the row holds 1048581: 128 chunks of 8192 bytes and
    // a last one of 5.
    QTest::newRow("a megabyte and a bit") << (1 << 20) + 5;
}

// The byte-array forms run in chunks of MaxCharacters and must give what the
// reference gives for the same chunks.
void tst_CodecDifferential::byteArrayForms()
{
    QFETCH(int, size);
    QRandomGenerator random(size);
    QList<int> cuts;
    // The comparison is strict, so a size that is an exact multiple gets no cut at its end and its
    // last full chunk is the final one, as in the codec.
    for (int at = MaxCharacters; at < size; at += MaxCharacters)
        cuts.append(at);

    for (const bool text : {false, true}) {
        const QByteArray plain = randomBytes(random, size, text ? s_textish : QByteArray());

        const auto base64Content = text ? JxMailBase64Codec::Text : JxMailBase64Codec::Binary;
        JxMailBase64Codec base64Encoder(base64Content);
        Reference::Base64 refBase64(text);
        const QByteArray base64 = base64Encoder.encode(plain);
        QCOMPARE(base64, referenceChunks(plain, cuts, [&](const QByteArray &in, bool f) { return refBase64.encode(in, f); }));
        // Binary output is also held against Qt's own encoder, which writes no line breaks by
        // default.
        if (!text)
            QCOMPARE(base64, plain.toBase64());
        // Decoding is cut by the coded length, not the plain one: 8192 binary bytes become 10924
        // characters, which need a cut where the plain input had none.
        QList<int> codedCuts;
        for (int at = MaxCharacters; at < base64.size(); at += MaxCharacters)
            codedCuts.append(at);
        JxMailBase64Codec base64Decoder(base64Content);
        Reference::Base64 refBase64Decoder(text);
        QCOMPARE(base64Decoder.decode(base64),
                 referenceChunks(base64, codedCuts, [&](const QByteArray &in, bool f) { return refBase64Decoder.decode(in, f); }));

        const auto qpContent = text ? JxMailQuotedPrintableCodec::Text : JxMailQuotedPrintableCodec::Binary;
        JxMailQuotedPrintableCodec qpEncoder(qpContent, JxMailQuotedPrintableCodec::Rfc2045);
        Reference::QuotedPrintable refQp(text, false, -1);
        const QByteArray qp = qpEncoder.encode(plain);
        QCOMPARE(qp, referenceChunks(plain, cuts, [&](const QByteArray &in, bool f) { return refQp.encode(in, f); }));
        // The list still holds the Base64 positions, which would cut the reference's input in the
        // wrong places.
        codedCuts.clear();
        for (int at = MaxCharacters; at < qp.size(); at += MaxCharacters)
            codedCuts.append(at);
        JxMailQuotedPrintableCodec qpDecoder(qpContent, JxMailQuotedPrintableCodec::Rfc2045);
        Reference::QuotedPrintable refQpDecoder(text, false, -1);
        QCOMPARE(qpDecoder.decode(qp),
                 referenceChunks(qp, codedCuts, [&](const QByteArray &in, bool f) { return refQpDecoder.decode(in, f); }));

        JxMailLineEndingCodec lineEncoder;
        Reference::LineEnding refLines;
        QCOMPARE(lineEncoder.encode(plain),
                 referenceChunks(plain, cuts, [&](const QByteArray &in, bool) { return refLines.run(in, "\r\n"); }));
    }
}

QTEST_GUILESS_MAIN(tst_CodecDifferential)
#include "tst_codecdifferential.moc"
