// SPDX-License-Identifier: MIT
// The upload body's escaped Base64: what each writer gives, where the exact
// one stops, and the length counted before writing, on the instruction set
// path the run forces.
#include <JxCodecIsa_p.h>
#include <JxFormBase64_p.h>

#include <QRandomGenerator>
#include <QTest>

class tst_FormBase64 : public QObject
{
    Q_OBJECT

private slots:
    void writersAgree_data();
    void writersAgree();
};

void tst_FormBase64::writersAgree_data()
{
    QTest::addColumn<QByteArray>("in");
    // Around the groups, the vector steps and the 6 KiB blocks, and the
    // exact writer's split of its last 48 to 50 bytes, which must cover what
    // the part before leaves past its end.
    const int block = 6144;
    QRandomGenerator random(3964);
    for (const int size : {0, 1, 2, 3, 4, 31, 32, 33, 47, 48, 49, 50, 51, 52, 53, 72, 74, block - 1, block, block + 1, block + 2,
                           block + 3, block + 47, block + 48, block + 49, 2 * block + 1, 100002}) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char &c : bytes)
            c = char(random.generate());
        QTest::addRow("%d random bytes", size) << bytes;
    }
    // Every character escaped: the body at its longest, and every vector
    // step's last store reaching furthest past it; the part before the
    // exact writer's last bytes ending on a whole step.
    for (const int size : {72, block + 48, 3 * block + 4})
        QTest::addRow("only + and /, %d bytes", size) << QByteArray(size - 1, char(0xFB)) + "\xFF";
}

void tst_FormBase64::writersAgree()
{
    QFETCH(QByteArray, in);
    const QByteArray expected = in.toBase64().replace('+', "%252B").replace('/', "%252F").replace('=', "%3D");
    const size_t length = size_t(in.size());
    const char unwritten = '\xa5';

    QByteArray roomy(qsizetype(JxCodecs::formBase64Bound(length)), unwritten);
    const size_t n = JxCodecs::formBase64(in.constData(), length, roomy.data());
    QCOMPARE(roomy.left(qsizetype(n)), expected);

    // Beside the exact writer another thread writes the next part of the
    // body: nothing past its end may change.
    QByteArray exact(expected.size() + qsizetype(JxCodecs::FormBase64Slack), unwritten);
    QCOMPARE(JxCodecs::formBase64Exact(in.constData(), length, exact.data()), size_t(expected.size()));
    QCOMPARE(exact.left(expected.size()), expected);
    QCOMPARE(exact.mid(expected.size()), QByteArray(qsizetype(JxCodecs::FormBase64Slack), unwritten));

    QCOMPARE(JxCodecs::formBase64Length(in.constData(), length), size_t(expected.size()));
}

QTEST_APPLESS_MAIN(tst_FormBase64)
#include "tst_formbase64.moc"
