// SPDX-License-Identifier: MIT
// Quoted-printable: literals and escapes, line lengths and soft breaks, the
// last three columns, encoded words, and state carried across chunks.
#include "CodecDriver.h"

#include <JxMailQuotedPrintableCodec.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

using QP = JxMailQuotedPrintableCodec;
// QFETCH and addColumn carry these enums through QVariant, which needs them declared as metatypes
// at global scope.
Q_DECLARE_METATYPE(QP::ContentType)
Q_DECLARE_METATYPE(QP::ConformanceType)

namespace {

// Fills n columns with a literal, so that a row can place the byte under test at an exact column.
QByteArray x(int n) { return QByteArray(n, 'x'); }

} // namespace

class tst_QuotedPrintableCodec : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QTest::failOnWarning(QRegularExpression(".*")); }

    void encode_data();
    void encode();
    void decode_data();
    void decode();
    void unfinishedEscapeWarns_data();
    void unfinishedEscapeWarns();
    void everyCut_data();
    void everyCut();
    void roundTrip_data();
    void roundTrip();
    void caseFiles_data();
    void caseFiles();
};

void tst_QuotedPrintableCodec::encode_data()
{
    QTest::addColumn<QP::ContentType>("content");
    QTest::addColumn<QP::ConformanceType>("conformance");
    // -1 selects the default length, under which the rows below expect up to 74 characters before
    // the = of a soft break.
    QTest::addColumn<int>("lineLength");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    const auto T = QP::Text, B = QP::Binary;
    const auto R45 = QP::Rfc2045, R47 = QP::Rfc2047;

    QTest::newRow("= escaped") << T << R45 << -1 << QByteArray("a=b") << QByteArray("a=3Db");
    QTest::newRow("8-bit escaped") << T << R45 << -1 << QByteArray("\xe9") << QByteArray("=E9");
    QTest::newRow("~ literal, DEL escaped") << T << R45 << -1 << QByteArray("~\x7f") << QByteArray("~=7F");
    // The explicit length keeps the NUL; without it the literal would make an empty array.
    QTest::newRow("NUL escaped") << T << R45 << -1 << QByteArray("\0", 1) << QByteArray("=00");
    QTest::newRow("tab, form feed, space literal") << T << R45 << -1 << QByteArray("a\tb\fc d") << QByteArray("a\tb\fc d");
    QTest::newRow("binary escapes CR LF") << B << R45 << -1 << QByteArray("a\r\n") << QByteArray("a=0D=0A");
    QTest::newRow("text keeps CR LF") << T << R45 << -1 << QByteArray("a\r\n") << QByteArray("a\r\n");
    QTest::newRow("text: LF is a hard break") << T << R45 << -1 << QByteArray("a\nb") << QByteArray("a\r\nb");
    QTest::newRow("text: lone CR") << T << R45 << -1 << QByteArray("a\rb") << QByteArray("a\r\nb");
    QTest::newRow("text: LF CR is two breaks") << T << R45 << -1 << QByteArray("a\n\rb") << QByteArray("a\r\n\r\nb");
    // Decoders delete white space that ends a line, so it is escaped.
    QTest::newRow("text: space before a break escaped") << T << R45 << -1 << QByteArray("a \n") << QByteArray("a=20\r\n");
    // Only the last white space is escaped. The space before it now stands ahead of =09 and no
    // longer ends the line.
    QTest::newRow("text: tab before CR LF escaped") << T << R45 << -1 << QByteArray("a \t\r\nb") << QByteArray("a =09\r\nb");
    QTest::newRow("white space at the end escaped") << B << R45 << -1 << QByteArray("a \t") << QByteArray("a =09");
    // In binary content the CR becomes =0D, so the space is followed by a visible character and
    // needs no escape.
    QTest::newRow("binary: space before CR stays") << B << R45 << -1 << QByteArray("a \r") << QByteArray("a =0D");
    QTest::newRow("2047: space before a break is _") << T << R47 << -1 << QByteArray("a \n") << QByteArray("a_\r\n");
    // The space has to become =20, which needs three columns where two are left, so the soft break
    // comes first.
    QTest::newRow("space before a break, 2 left") << T << R45 << -1 << x(72) + " \n" << x(72) + "=\n=20\r\n";

    // A soft break is = and a bare LF, while a hard break is CR LF; the expected strings keep the
    // two apart.
    QTest::newRow("80 x: soft break after 74") << T << R45 << -1 << x(80) << x(74) + "=\n" + x(6);
    // The soft break is written only when something more has to go on the line, so a line that is
    // exactly full ends without one.
    QTest::newRow("74 x final: no break at the end") << T << R45 << -1 << x(74) << x(74);
    QTest::newRow("75 x") << T << R45 << -1 << x(75) << x(74) + "=\n" + "x";
    QTest::newRow("148 x") << T << R45 << -1 << x(148) << x(74) + "=\n" + x(74);
    // A hard break also counts as something more: the full line gets its soft break first, and the
    // CR LF then ends an empty line.
    QTest::newRow("full line then hard break") << T << R45 << -1 << x(74) + "\n" << x(74) + "=\n\r\n";
    QTest::newRow("hard break resets the line") << T << R45 << -1 << x(70) + "\n" + x(74) << x(70) + "\r\n" + x(74);
    QTest::newRow("line length 10") << T << R45 << 10 << QByteArray("abcdefghijkl") << QByteArray("abcdefghij=\nkl");
    // An escape is never split: with 72 columns used, =3D would end at 75, so it moves to the next
    // line whole.
    QTest::newRow("escape that does not fit") << T << R45 << -1 << x(72) + "=" << x(72) + "=\n=3D";
    // 71 columns and three for the escape make exactly 74, which still fits.
    QTest::newRow("escape that just fits, final") << T << R45 << -1 << x(71) + "=" << x(71) + "=3D";
    QTest::newRow("escape that just fits, more follows") << T << R45 << -1 << x(71) + "=y" << x(71) + "=3D=\ny";

    // The last three columns: no line may end in white space.
    QTest::newRow("space, 4 columns left: literal") << T << R45 << -1 << x(70) + " y" << x(70) + " y";
    // At three columns left the space is escaped even though a letter follows; =20 fills the line
    // to 74 and the y needs a soft break.
    QTest::newRow("space, 3 left: =20") << T << R45 << -1 << x(71) + " y" << x(71) + "=20=\ny";
    // Two columns cannot hold =20, so the space moves to the next line, where it may stay literal
    // because the y follows it.
    QTest::newRow("space, 2 left: next line") << T << R45 << -1 << x(72) + " y" << x(72) + "=\n y";
    QTest::newRow("space, 1 left: next line") << T << R45 << -1 << x(73) + " y" << x(73) + "=\n y";
    QTest::newRow("tab, 3 left: =09") << T << R45 << -1 << x(71) + "\ty" << x(71) + "=09=\ny";
    QTest::newRow("tab, 2 left: next line") << T << R45 << -1 << x(72) + "\ty" << x(72) + "=\n\ty";

    // The underscore stands for a space in this form, so a real one has to be escaped as =5F or it
    // would decode as a space.
    QTest::newRow("2047: space _ and ?") << T << R47 << -1 << QByteArray("a b_c?") << QByteArray("a_b=5Fc=3F");
    QTest::newRow("2047: its literals") << T << R47 << -1 << QByteArray("Az09!*+-/") << QByteArray("Az09!*+-/");
    QTest::newRow("2047: others escaped") << T << R47 << -1 << QByteArray("(x)\t.") << QByteArray("=28x=29=09=2E");
    // Compare the tab with 2 left above: here a tab is not a literal, so it is escaped even at the
    // start of the new line.
    QTest::newRow("2047: tab escaped after a break") << T << R47 << -1 << x(72) + "\t" << x(72) + "=\n=09";
    // With three columns left the space takes the same =20 as in the other conformance, not the
    // shorter underscore.
    QTest::newRow("2047: space, 3 left: =20") << T << R47 << -1 << x(71) + " y" << x(71) + "=20=\ny";
    QTest::newRow("2047: space, 2 left: _ on the next line") << T << R47 << -1 << x(72) + " y" << x(72) + "=\n_y";
    QTest::newRow("2047 binary: CR LF escaped") << B << R47 << -1 << QByteArray("\r\n") << QByteArray("=0D=0A");
    QTest::newRow("empty") << T << R45 << -1 << QByteArray() << QByteArray();
}

void tst_QuotedPrintableCodec::encode()
{
    QFETCH(QP::ContentType, content);
    QFETCH(QP::ConformanceType, conformance);
    QFETCH(int, lineLength);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    // A new codec for each row starts at column 0, so no line position is left over from another
    // row.
    QCOMPARE(QP(content, conformance, lineLength).encode(input), expected);
}

void tst_QuotedPrintableCodec::decode_data()
{
    QTest::addColumn<QP::ContentType>("content");
    QTest::addColumn<QP::ConformanceType>("conformance");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    const auto T = QP::Text, B = QP::Binary;
    const auto R45 = QP::Rfc2045, R47 = QP::Rfc2047;

    QTest::newRow("escape") << T << R45 << QByteArray("a=3Db") << QByteArray("a=b");
    QTest::newRow("lower-case digits") << T << R45 << QByteArray("=e9=E9") << QByteArray("\xe9\xe9");
    // Each digit is judged by itself: in =G1 the bad high digit gives 0x01, in =1G the bad low
    // digit gives 0x10. The escape is still three characters long.
    QTest::newRow("non-hex digit counts as 0") << T << R45 << QByteArray("=G1=1G") << QByteArray("\x01\x10");
    QTest::newRow("soft break = LF") << T << R45 << QByteArray("a=\nb") << QByteArray("ab");
    QTest::newRow("text: soft break = CR LF") << T << R45 << QByteArray("a=\r\nb") << QByteArray("ab");
    QTest::newRow("binary: soft break = CR LF") << B << R45 << QByteArray("a=\r\nb") << QByteArray("ab");
    // A bare CR also ends a soft break, and the b after it is kept; an LF in that place would have
    // belonged to the break, as in the row above.
    QTest::newRow("binary: soft break = CR") << B << R45 << QByteArray("a=\rb") << QByteArray("ab");
    // The first LF completes the soft break; the second is content and is kept.
    QTest::newRow("binary: soft break then a line break") << B << R45 << QByteArray("a=\n\nb") << QByteArray("a\nb");
    QTest::newRow("text: CR LF as LF") << T << R45 << QByteArray("a\r\nb") << QByteArray("a\nb");
    QTest::newRow("text: lone CR as LF") << T << R45 << QByteArray("a\rb") << QByteArray("a\nb");
    QTest::newRow("binary: CR LF kept") << B << R45 << QByteArray("a\r\nb") << QByteArray("a\r\nb");
    // The CR comes from an escape, so it does not pair with the LF after it. Line ends are folded
    // in the coded text, not in the decoded bytes.
    QTest::newRow("escaped CR is a byte") << T << R45 << QByteArray("=0D\n") << QByteArray("\r\n");
    QTest::newRow("2047: _ is space") << T << R47 << QByteArray("a_b") << QByteArray("a b");
    QTest::newRow("2045: _ is _") << T << R45 << QByteArray("a_b") << QByteArray("a_b");
    QTest::newRow("empty") << T << R45 << QByteArray() << QByteArray();
}

void tst_QuotedPrintableCodec::decode()
{
    QFETCH(QP::ContentType, content);
    QFETCH(QP::ConformanceType, conformance);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(QP(content, conformance).decode(input), expected);
}

// The rest column holds what completes the escape: "a=4" with "1", and "a=" with "41", both spell
// =41, the letter A.
void tst_QuotedPrintableCodec::unfinishedEscapeWarns_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QByteArray>("rest");
    QTest::newRow("one digit") << QByteArray("a=4") << QByteArray("a") << QByteArray("1");
    QTest::newRow("no digit") << QByteArray("a=") << QByteArray("a") << QByteArray("41");
}

void tst_QuotedPrintableCodec::unfinishedEscapeWarns()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QFETCH(QByteArray, rest);
    // Announced once, for the one-shot decode only: there the input really ends inside the escape,
    // and the incomplete part adds nothing to the output.
    QTest::ignoreMessage(QtWarningMsg, "Huh? unfinished escape sequence...");
    QCOMPARE(QP(QP::Text, QP::Rfc2045).decode(input), expected);

    // Cut off only by a chunk boundary, it is finished by the next chunk.
    QP codec(QP::Text, QP::Rfc2045);
    // The cut at input.size() falls inside the escape, so the codec has to carry the = and a
    // possible first digit into the second chunk.
    QCOMPARE(runChunks(codec, Direction::Decode, input + rest, {int(input.size())}), expected + "A");
}

void tst_QuotedPrintableCodec::everyCut_data()
{
    QTest::addColumn<QP::ContentType>("content");
    QTest::addColumn<QP::ConformanceType>("conformance");
    QTest::newRow("text 2045") << QP::Text << QP::Rfc2045;
    QTest::newRow("binary 2045") << QP::Binary << QP::Rfc2045;
    QTest::newRow("text 2047") << QP::Text << QP::Rfc2047;
    QTest::newRow("binary 2047") << QP::Binary << QP::Rfc2047;
}

// Escapes, soft breaks and line breaks split between two chunks come out as
// when they lie within one.
void tst_QuotedPrintableCodec::everyCut()
{
    QFETCH(QP::ContentType, content);
    QFETCH(QP::ConformanceType, conformance);
    QByteArray whole;

    // Holds an escape, soft breaks with LF, CR LF and CR, lower-case digits, an underscore and all
    // three kinds of line break, so that cuts fall inside each of them.
    const QByteArray coded = "a=3Db=\nc=\r\nd=e9\r\n_x\ry\n\n=\r\r\nz";
    // A factory is passed rather than a codec because codecs keep state between chunks; each trial
    // needs a fresh one.
    auto decoder = [=] { return std::make_unique<QP>(content, conformance); };
    QCOMPARE(firstDifferingCut(decoder, Direction::Decode, coded, &whole), QList<int>());

    const QByteArray plain = "ab= \t\r\n\xe9 cd\r\ref \n\ngh  ij ";
    // With a line length of 5 soft breaks come often, so cuts also test the column count and white
    // space held near a line's end.
    auto encoder = [=] { return std::make_unique<QP>(content, conformance, 5); };
    QCOMPARE(firstDifferingCut(encoder, Direction::Encode, plain, &whole), QList<int>());
}

void tst_QuotedPrintableCodec::roundTrip_data()
{
    QTest::addColumn<QP::ContentType>("content");
    QTest::addColumn<QP::ConformanceType>("conformance");
    QTest::addColumn<int>("lineLength");
    QTest::newRow("binary 2045") << QP::Binary << QP::Rfc2045 << -1;
    QTest::newRow("binary 2047") << QP::Binary << QP::Rfc2047 << -1;
    // Three columns are just enough for one escape, so each escape fills a line by itself.
    QTest::newRow("binary 2045, short lines") << QP::Binary << QP::Rfc2045 << 3;
    QTest::newRow("text 2045") << QP::Text << QP::Rfc2045 << -1;
}

// What the encoder writes, the decoder reads back: all bytes in binary
// content, text with LF line ends in text content. Crosses chunk boundaries.
void tst_QuotedPrintableCodec::roundTrip()
{
    QFETCH(QP::ContentType, content);
    QFETCH(QP::ConformanceType, conformance);
    QFETCH(int, lineLength);
    // The fixed seed gives the same input on each run.
    QRandomGenerator random(7);
    QByteArray input(30000, Qt::Uninitialized);
    // CR is left out because text decoding turns every break into LF, so a CR could not come back.
    // Space and tab are in, to land before breaks and line ends.
    const QByteArray textChars = "abc xyz\t=_.\n\xe9";
    for (char &c : input)
        c = content == QP::Binary ? char(random.bounded(256)) : textChars[random.bounded(int(textChars.size()))];
    const QByteArray encoded = QP(content, conformance, lineLength).encode(input);
    QCOMPARE(QP(content, conformance, lineLength).decode(encoded), input);
    // Mail software deletes white space at the end of a line; none is there.
    const QRegularExpression trailingWhite("[ \t](\r?\n|$)");
    // On failure the message is the offset of the first match. The encoder escapes 8-bit bytes, so
    // the output is ASCII and the offset in the converted string is also the byte offset.
    QVERIFY2(!trailingWhite.match(encoded).hasMatch(),
             qPrintable(QString::number(trailingWhite.match(encoded).capturedStart())));
}

void tst_QuotedPrintableCodec::caseFiles_data()
{
    QTest::addColumn<QString>("inputPath");
    const QString folder = QFINDTESTDATA("data/quotedprintable");
    // A missing folder fails here; otherwise the test would have no rows and check nothing.
    QVERIFY(!folder.isEmpty());
    const QDir dir(folder);
    const QStringList names = dir.entryList(QDir::Files, QDir::Name);
    for (const QString &name : names) {
        // Any file without the suffix becomes a case, so a stray file in the folder fails for want
        // of its .expected partner.
        if (!name.endsWith(".expected"))
            QTest::newRow(qPrintable(name)) << dir.filePath(name);
    }
}

// Each input file with LF line ends, and its encoding (Text, RFC 2045) as
// <name>.expected; decoding the latter gives the input back.
void tst_QuotedPrintableCodec::caseFiles()
{
    QFETCH(QString, inputPath);
    QFile inputFile(inputPath);
    QFile expectedFile(inputPath + ".expected");
    // Both files are opened without QIODevice::Text, so their line ends are not translated and the
    // CR LF in the expected file is compared byte for byte.
    QVERIFY(inputFile.open(QIODevice::ReadOnly));
    QVERIFY2(expectedFile.open(QIODevice::ReadOnly), "every case has its .expected file");
    const QByteArray input = inputFile.readAll();
    const QByteArray expected = expectedFile.readAll();
    QCOMPARE(QP(QP::Text, QP::Rfc2045).encode(input), expected);
    // This holds only for inputs whose breaks are all LF: a CR LF in the input would encode well
    // but come back as LF.
    QCOMPARE(QP(QP::Text, QP::Rfc2045).decode(expected), input);
}

QTEST_GUILESS_MAIN(tst_QuotedPrintableCodec)
#include "tst_quotedprintablecodec.moc"
