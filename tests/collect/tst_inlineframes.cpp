// SPDX-License-Identifier: MIT
// Functions inlined at an address, against binutils' addr2line -i -f -C
// and elfutils' eu-addr2line: the addresses are where a program built -O2 -g
// calls a probe from inlined code.
#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>

#include "JxCrashRun.h"
#include "JxFrameEnricher_p.h"

namespace {

using Entries = QList<JxInlineEntry>;

QString shown(const Entries &entries)
{
    QStringList lines;
    for (const JxInlineEntry &e : entries)
        lines << e.function + QLatin1Char(' ') + e.file + QLatin1Char(':') + QString::number(e.line);
    return lines.join(QLatin1Char('\n'));
}

// Pairs of lines, a function and "file:line", with what each tool adds
// after the line (a column, a discriminator) and eu-addr2line's "inlined
// at" note dropped.
Entries parseTool(const QByteArray &out)
{
    const QStringList lines = QString::fromLocal8Bit(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    static const QRegularExpression place(QStringLiteral("^(.*):(\\d+)(:\\d+)?( \\(discriminator \\d+\\))?$"));
    Entries entries;
    for (int i = 0; i + 1 < lines.size(); i += 2) {
        const QRegularExpressionMatch m = place.match(lines[i + 1]);
        entries.append({lines[i].section(QStringLiteral(" inlined at "), 0, 0), m.captured(1), m.captured(2).toInt()});
    }
    return entries;
}

Entries tool(const QString &program, quint64 address)
{
    return parseTool(jxRunTool(program, {QStringLiteral("-i"), QStringLiteral("-f"), QStringLiteral("-C"), QStringLiteral("-e"),
                                         QStringLiteral(JX_INLINE_PROGRAM_PATH), QString::number(address, 16)})
                         .out);
}

} // namespace

class tst_InlineFrames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void againstAddr2line_data();
    void againstAddr2line();
    void symbolizerShowsThem();

private:
    QMap<int, quint64> m_returns; // probe tag: return address, as an offset into the program
};

void tst_InlineFrames::initTestCase()
{
    const JxCrashRun::Result run = jxRunTool(QStringLiteral(JX_INLINE_PROGRAM_PATH), {});
    QVERIFY2(run.finished && run.exitCode == 0, describe(run).constData());
    for (const QByteArray &line : run.out.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 2)
            m_returns.insert(fields[0].toInt(), fields[1].toULongLong(nullptr, 16));
    }
    QCOMPARE(m_returns.size(), 6);
}

void tst_InlineFrames::againstAddr2line_data()
{
    QTest::addColumn<int>("tag");
    QTest::addColumn<int>("depth"); // entries, the frame's own included
    QTest::newRow("not inlined") << 0 << 1;
    QTest::newRow("static helper") << 1 << 2;
    QTest::newRow("template") << 2 << 2;
    QTest::newRow("lambda") << 3 << 2;
    QTest::newRow("header function") << 4 << 2;
    QTest::newRow("header in template in lambda in static helper") << 5 << 5;
}

void tst_InlineFrames::againstAddr2line()
{
    QFETCH(int, tag);
    QFETCH(int, depth);
    const quint64 returnAddress = m_returns.value(tag);
    // Looked up where the call is, as for every frame but the faulting one.
    const quint64 call = returnAddress - 1;

    const std::unique_ptr<JxFrameEnricher> enricher = JxFrameEnricher::offline({});
    QVERIFY(enricher->addModule(QStringLiteral("program"), QStringLiteral(JX_INLINE_PROGRAM_PATH), 0));
    const JxFrameDetail detail = enricher->resolve({returnAddress}).constFirst();
    Entries ours = detail.inlined.isEmpty() ? Entries{{QString(), detail.file, detail.line}} : detail.inlined;
    // The frame's own function is the symbol's.
    ours.last().function = detail.function;
    if (!detail.inlined.isEmpty())
        QCOMPARE(shown({{QString(), detail.file, detail.line}}), shown({{QString(), ours[0].file, ours[0].line}}));

    const Entries binutils = tool(QStringLiteral("addr2line"), call);
    const Entries elfutils = tool(QStringLiteral("eu-addr2line"), call);
    QCOMPARE(binutils.size(), depth);
    Entries expected = binutils;
    // binutils names the innermost function after the symbol table when its
    // debug information has no linkage name (a static function, a lambda),
    // which hides the very function the address is in; that name is taken
    // from eu-addr2line, which reads it from the debug information.
    if (depth > 1 && binutils.first().function == binutils.last().function && elfutils.size() == depth)
        expected.first().function = elfutils.first().function;
    QVERIFY2(ours == expected, qPrintable(shown(ours) + QStringLiteral("\n-- expected\n") + shown(expected)));
    if (elfutils.size() == depth)
        for (int i = 0; i < depth; ++i)
            if (elfutils[i] == binutils[i])
                QCOMPARE(shown({ours[i]}), shown({elfutils[i]}));
}

// A crash log whose frames lie in the program: the inlined functions as
// "[inlined]" lines before their frame, and as Inline children of it.
void tst_InlineFrames::symbolizerShowsThem()
{
    const quint64 base = 0x7f0000000000;
    const QString program = QFileInfo(QStringLiteral(JX_INLINE_PROGRAM_PATH)).absoluteFilePath();
    QTemporaryDir dir;
    QFile log(dir.filePath(QStringLiteral("crashinfo.xml")));
    QVERIFY(log.open(QIODevice::WriteOnly));
    QString frames;
    for (const int tag : {5, 0})
        frames += QStringLiteral("<Frame ModuleName=\"%1\" Function=\"\" Offset=\"%2\" Address=\"0x%3\"/>")
                      .arg(program).arg(m_returns[tag]).arg(base + m_returns[tag], 0, 16);
    log.write(QStringLiteral("<?xml version=\"1.0\"?>\n<Exception><CallStack>%1</CallStack><Modules>"
                             "<Module Path=\"%2\" BuildId=\"%3\" Base=\"0x%4\" Size=\"1048576\"/></Modules></Exception>\n")
                  .arg(frames, program, JxFrameEnricher::buildIdOfFile(program))
                  .arg(base, 0, 16)
                  .toUtf8());
    log.close();
    const QString folder = QFileInfo(program).absolutePath();

    const QString text = QString::fromUtf8(
        jxRunTool(QStringLiteral(JX_SYMBOLIZE_PATH), {QStringLiteral("--debug-dir"), folder, log.fileName()}).out);
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 6);
    QVERIFY2(lines[0].startsWith(QStringLiteral("#0 [inlined] jxHeaderNested(int) (")), qPrintable(text));
    // The header's probe call, wherever it stands in the file.
    const QStringList header = QString::fromUtf8(jxReadFile(QStringLiteral(JX_INLINE_PROGRAM_HEADER))).split(QLatin1Char('\n'));
    const qsizetype probe = header.indexOf(QStringLiteral("    jxProbe(5);")) + 1;
    QVERIFY2(lines[0].endsWith(QStringLiteral("jxinlineprogram.h:%1)").arg(probe)), qPrintable(text));
    QVERIFY2(lines[3].startsWith(QStringLiteral("#0 [inlined] nestedHelper (")), qPrintable(text));
    QVERIFY2(lines[4].startsWith(QStringLiteral("#0 main (")), qPrintable(text));
    QVERIFY2(lines[5].startsWith(QStringLiteral("#1 main (")), qPrintable(text));

    const QByteArray xml = jxRunTool(QStringLiteral(JX_SYMBOLIZE_PATH),
                                     {QStringLiteral("--xml"), QStringLiteral("--debug-dir"), folder, log.fileName()})
                               .out;
    QXmlStreamReader reader(xml);
    QStringList seen; // element names under CallStack, with an Inline's function
    while (!reader.atEnd())
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() != QLatin1String("CallStack")
            && reader.name() != QLatin1String("Exception") && reader.name() != QLatin1String("Modules")
            && reader.name() != QLatin1String("Module"))
            seen << reader.name().toString() + QLatin1Char(' ') + reader.attributes().value(QLatin1String("Function")).toString();
    QVERIFY(!reader.hasError());
    QCOMPARE(seen, (QStringList{QStringLiteral("Frame main"), QStringLiteral("Inline jxHeaderNested(int)"),
                                QStringLiteral("Inline int templatedOuter<int>(int)"), QStringLiteral("Inline operator()"),
                                QStringLiteral("Inline nestedHelper"), QStringLiteral("Frame main")}));
}

QTEST_GUILESS_MAIN(tst_InlineFrames)
#include "tst_inlineframes.moc"
