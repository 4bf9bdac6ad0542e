// SPDX-License-Identifier: MIT
// What the debug information adds to the crash log of a host built like an
// application: functions the dynamic symbols lack, file and line, the
// modules with their build ids, and the same from a stripped host's report
// symbolised offline with the debug file kept at build time.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QXmlStreamReader>
#include <QtTest>
#include <cxxabi.h>

#include "CJxZipWriter_p.h"
#include "JxCrashLog.h"
#include "JxCrashRun.h"

namespace {

quint64 addressOf(const QXmlStreamAttributes &frame)
{
    return jxValue(frame, "Address").toULongLong(nullptr, 16);
}

// Function, file and line of every frame.
QStringList places(const JxCrashLog &log)
{
    QStringList result;
    for (const QXmlStreamAttributes &f : log.frames)
        result << jxValue(f, "Function") + QLatin1Char(' ') + QFileInfo(jxValue(f, "File")).fileName() + QLatin1Char(':')
                + jxValue(f, "Line");
    return result;
}

// The same from a symbolised log, where a frame's inlined functions are
// its Inline children, innermost first: the frame's place is the first's.
QStringList innermostPlaces(const QByteArray &log)
{
    QStringList result;
    QXmlStreamReader xml(log);
    bool first = false;
    bool inCallStack = false;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("CallStack"))
            inCallStack = false;
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("CallStack"))
            inCallStack = true;
        if (!inCallStack)
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        const QString place = QFileInfo(jxValue(a, "File")).fileName() + QLatin1Char(':') + jxValue(a, "Line");
        if (xml.name() == QLatin1String("Frame")) {
            result << jxValue(a, "Function") + QLatin1Char(' ') + place;
            first = true;
        } else if (xml.name() == QLatin1String("Inline") && first) {
            result.last() = result.last().section(QLatin1Char(' '), 0, -2) + QLatin1Char(' ') + place;
            first = false;
        }
    }
    return result;
}

struct Mapping
{
    quint64 start, end, offset;
    QString path;
};

QString demangled(const QByteArray &name)
{
    int status = 0;
    char *text = abi::__cxa_demangle(name.constData(), nullptr, nullptr, &status);
    if (!text)
        return QString::fromLocal8Bit(name);
    const QString result = QString::fromLocal8Bit(text);
    free(text);
    return result;
}

QByteArray output(const QString &program, const QStringList &args)
{
    return jxRunTool(program, args).out;
}

// The line of the host's source that carries the marker.
int markedLine()
{
    return jxMarkedLine(QStringLiteral(JX_SYMBOL_HOST_SOURCE), QStringLiteral("// the faulting statement"));
}

} // namespace

class tst_FrameEnrichment : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void staticFunctionAndTemplateWithLine();
    void frameAttributesAgainstTheProcess();
    void modules();
    void strippedHostSymbolisedOffline();
    void debugFileBesideStrippedHost_data();
    void debugFileBesideStrippedHost();
    void nonAsciiFolder();
    void unreadableInput_data();
    void unreadableInput();

private:
    // Runs host (a copy of the symbol host, or the built one) until it has
    // crashed and delivered; the crash log it left.
    JxCrashLog crash(JxCrashRun &run, const QString &host, QByteArray *raw = nullptr);

    JxCrashRun m_plainRun;
    JxCrashLog m_plain;
    QByteArray m_plainRaw;
};

JxCrashLog tst_FrameEnrichment::crash(JxCrashRun &run, const QString &host, QByteArray *raw)
{
    const JxCrashRun::Result result = run.run(host, {run.root()});
    if (!result.finished || result.crashed || result.exitCode != 0)
        qWarning("%s", describe(result).constData());
    QFile file(run.crashFolder() + QStringLiteral("/crashinfo.xml"));
    if (!file.open(QIODevice::ReadOnly))
        return JxCrashLog();
    const QByteArray text = file.readAll();
    if (raw)
        *raw = text;
    return JxCrashLog::parse(text);
}

void tst_FrameEnrichment::initTestCase()
{
    m_plain = crash(m_plainRun, QStringLiteral(JX_SYMBOL_HOST_PATH), &m_plainRaw);
    QVERIFY(m_plain.wellFormed);
    QVERIFY(m_plain.frames.size() > 4);
}

// The host exports nothing: both names come from the full symbol table.
void tst_FrameEnrichment::staticFunctionAndTemplateWithLine()
{
    const int visit = m_plain.findFrame(QStringLiteral("visit("));
    QVERIFY2(visit >= 0, qPrintable(places(m_plain).join(QLatin1Char('\n'))));
    const QXmlStreamAttributes &fault = m_plain.frames[visit];
    QCOMPARE(QFileInfo(jxValue(fault, "File")).fileName(), QStringLiteral("jxsymbolhost.cpp"));
    // The innermost line: the frame's own, or its first inlined call's.
    const QString innermost = innermostPlaces(m_plainRaw).value(visit);
    QVERIFY2(innermost.endsWith(QStringLiteral(" jxsymbolhost.cpp:%1").arg(markedLine())), qPrintable(innermost));
    const int walker = m_plain.findFrame(QStringLiteral("TreeWalker<Plain>::walk("));
    QVERIFY2(walker > visit, qPrintable(places(m_plain).join(QLatin1Char('\n'))));
    QCOMPARE(QFileInfo(jxValue(m_plain.frames[walker], "File")).fileName(), QStringLiteral("jxsymbolhost.cpp"));

    // File and Line come after the four attributes, which keep their order.
    const QStringList expected = {QStringLiteral("ModuleName"), QStringLiteral("Function"), QStringLiteral("Offset"),
                                  QStringLiteral("Address"), QStringLiteral("File"), QStringLiteral("Line")};
    QStringList names;
    for (const QXmlStreamAttribute &a : fault)
        names << a.name().toString();
    QCOMPARE(names, expected);
}

// Module, offset and address of each frame against what the crashing
// process's maps, dynamic linker and the modules' symbol tables say.
void tst_FrameEnrichment::frameAttributesAgainstTheProcess()
{
    QList<Mapping> maps;
    QFile mapsFile(m_plainRun.root() + QStringLiteral("/maps.txt"));
    QVERIFY(mapsFile.open(QIODevice::ReadOnly | QIODevice::Text));
    for (const QByteArray &line : mapsFile.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || !fields[5].startsWith('/'))
            continue;
        const QList<QByteArray> range = fields[0].split('-');
        maps.append({range[0].toULongLong(nullptr, 16), range[1].toULongLong(nullptr, 16), fields[2].toULongLong(nullptr, 16),
                     QString::fromLocal8Bit(line.mid(line.indexOf(" /") + 1))});
    }
    QHash<quint64, QList<QByteArray>> dladdr; // address: base, symbol address, symbol
    QFile dladdrFile(m_plainRun.root() + QStringLiteral("/dladdr.txt"));
    QVERIFY(dladdrFile.open(QIODevice::ReadOnly | QIODevice::Text));
    for (const QByteArray &line : dladdrFile.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 4)
            dladdr.insert(fields[0].toULongLong(nullptr, 16), fields.mid(1));
    }
    QCOMPARE(dladdr.size() > 0, true);

    // name: start and size from the module's own symbol table
    QHash<QString, QHash<QString, QPair<quint64, quint64>>> symbols;
    auto symbolsOf = [&symbols](const QString &module) -> const QHash<QString, QPair<quint64, quint64>> & {
        if (!symbols.contains(module)) {
            QHash<QString, QPair<quint64, quint64>> table;
            for (const QByteArray &line : output(QStringLiteral("nm"), {QStringLiteral("--defined-only"), QStringLiteral("-S"), module}).split('\n')) {
                const QList<QByteArray> f = line.split(' ');
                if (f.size() == 4)
                    table.insert(demangled(f[3]), {f[0].toULongLong(nullptr, 16), f[1].toULongLong(nullptr, 16)});
            }
            symbols.insert(module, table);
        }
        return symbols[module];
    };

    int checkedInHost = 0;
    for (const QXmlStreamAttributes &frame : std::as_const(m_plain.frames)) {
        const quint64 address = addressOf(frame);
        const QString context = jxValue(frame, "Function") + QLatin1Char('@') + jxValue(frame, "Address");
        // The module's base: where its file's start is mapped, below the
        // address (a file may be mapped more than once).
        QString path;
        quint64 base = 0;
        for (const Mapping &m : std::as_const(maps))
            if (address >= m.start && address < m.end)
                path = m.path;
        for (const Mapping &m : std::as_const(maps))
            if (m.path == path && m.offset == 0 && m.start <= address)
                base = qMax(base, m.start);
        QVERIFY2(!path.isEmpty(), qPrintable(context));
        QCOMPARE(QFileInfo(jxValue(frame, "ModuleName")).canonicalFilePath(), path);
        QVERIFY2(dladdr.contains(address), qPrintable(context));
        const QList<QByteArray> &linker = dladdr[address];
        QCOMPARE(linker[0].toULongLong(nullptr, 16), base);

        const QString function = jxValue(frame, "Function");
        const quint64 offset = jxValue(frame, "Offset").toULongLong();
        if (function.isEmpty()) {
            QCOMPARE(offset, address - base);
        } else if (linker[2] != "-" && demangled(linker[2]) == function) {
            QCOMPARE(offset, address - linker[1].toULongLong(nullptr, 16));
        } else {
            const auto table = symbolsOf(path);
            if (!table.contains(function))
                continue; // a stripped system library named from its debug files
            const QPair<quint64, quint64> symbol = table.value(function);
            QCOMPARE(offset, address - (base + symbol.first));
            QVERIFY2(offset <= symbol.second, qPrintable(context));
        }
        if (path == QFileInfo(QStringLiteral(JX_SYMBOL_HOST_PATH)).canonicalFilePath())
            ++checkedInHost;
    }
    QVERIFY(checkedInHost >= 3);
}

void tst_FrameEnrichment::modules()
{
    const QString host = QFileInfo(QStringLiteral(JX_SYMBOL_HOST_PATH)).canonicalFilePath();
    const QByteArray notes = output(QStringLiteral("readelf"), {QStringLiteral("-n"), host});
    const QRegularExpressionMatch id = QRegularExpression(QStringLiteral("Build ID: ([0-9a-f]+)")).match(QString::fromLatin1(notes));
    QVERIFY(id.hasMatch());

    QSet<QString> paths;
    const QXmlStreamAttributes *hostModule = nullptr;
    for (const QXmlStreamAttributes &module : std::as_const(m_plain.modules)) {
        QVERIFY2(!paths.contains(jxValue(module, "Path")), qPrintable(jxValue(module, "Path")));
        paths << jxValue(module, "Path");
        if (jxValue(module, "Path") == host)
            hostModule = &module;
    }
    QVERIFY(hostModule);
    QCOMPARE(jxValue(*hostModule, "BuildId"), id.captured(1));
    // Every frame lies in a module listed, between its base and its end.
    for (const QXmlStreamAttributes &frame : std::as_const(m_plain.frames)) {
        bool inside = false;
        for (const QXmlStreamAttributes &module : std::as_const(m_plain.modules)) {
            const quint64 base = jxValue(module, "Base").toULongLong(nullptr, 16);
            inside = inside || (addressOf(frame) >= base && addressOf(frame) - base < jxValue(module, "Size").toULongLong());
        }
        QVERIFY2(inside, qPrintable(jxValue(frame, "Address")));
    }
}

void tst_FrameEnrichment::strippedHostSymbolisedOffline()
{
    JxCrashRun run;
    QDir(run.root()).mkpath(QStringLiteral("bin"));
    QDir(run.root()).mkpath(QStringLiteral("symbols"));
    const QString host = run.root() + QStringLiteral("/bin/jxsymbolhost");
    const QString debugFile = run.root() + QStringLiteral("/symbols/jxsymbolhost.debug");
    QVERIFY(QFile::copy(QStringLiteral(JX_SYMBOL_HOST_PATH), host));
    QVERIFY(jxSucceeds(QStringLiteral("objcopy"), {QStringLiteral("--only-keep-debug"), host, debugFile}));
    QVERIFY(jxSucceeds(QStringLiteral("strip"), {QStringLiteral("--strip-all"), host}));

    // A crashing process fetches nothing over the network, not even when a
    // debug file server is configured and the host has no debug information.
    QTcpServer debugServer;
    QVERIFY(debugServer.listen(QHostAddress::LocalHost));
    run.setEnv(QStringLiteral("DEBUGINFOD_URLS"), QStringLiteral("http://127.0.0.1:%1/").arg(debugServer.serverPort()));

    QByteArray raw;
    const JxCrashLog stripped = crash(run, host, &raw);
    QVERIFY(stripped.wellFormed);
    QCOMPARE(stripped.findFrame(QStringLiteral("visit(")), -1); // nothing on this machine names it
    QVERIFY(!debugServer.waitForNewConnection(0));

    QFile log(run.root() + QStringLiteral("/crashinfo.xml"));
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.write(raw);
    log.close();
    const QString tool = QStringLiteral(JX_SYMBOLIZE_PATH);
    const QStringList args = {QStringLiteral("--debug-dir"), run.root() + QStringLiteral("/symbols"), log.fileName()};
    const QByteArray offlineXml = output(tool, QStringList{QStringLiteral("--xml")} + args);
    QVERIFY(JxCrashLog::parse(offlineXml).wellFormed);
    QCOMPARE(innermostPlaces(offlineXml), innermostPlaces(m_plainRaw));

    // The same as a developer reads it.
    const QString text = QString::fromUtf8(output(tool, args));
    const QRegularExpression visit(QStringLiteral("^#\\d+ (\\[inlined\\] visit|visit\\(.*\\)) \\(.*jxsymbolhost\\.cpp:%1\\)( jxsymbolhost\\+0x[0-9a-f]+)?$")
                                       .arg(markedLine()),
                                   QRegularExpression::MultilineOption);
    QVERIFY2(visit.match(text).hasMatch(), qPrintable(text));

    // The report archive as the collector stores it, its log compressed.
    const QString zip = run.root() + QStringLiteral("/report.zip");
    {
        CJxZipWriter archive(zip, QIODevice::WriteOnly | QIODevice::Truncate);
        archive.addFile(QStringLiteral("crashinfo.xml"), raw);
        archive.close();
    }
    const QByteArray fromArchive = output(tool, {QStringLiteral("--xml"), args.at(0), args.at(1), zip});
    QVERIFY(JxCrashLog::parse(fromArchive).wellFormed);
    QCOMPARE(innermostPlaces(fromArchive), innermostPlaces(m_plainRaw));
}

void tst_FrameEnrichment::debugFileBesideStrippedHost_data()
{
    QTest::addColumn<QStringList>("keepDebug");
    QTest::newRow("plain") << QStringList{QStringLiteral("--only-keep-debug")};
    // As distribution debug packages ship them: read apart from libdw.
    QTest::newRow("compressed")
        << QStringList{QStringLiteral("--only-keep-debug"), QStringLiteral("--compress-debug-sections=zlib")};
}

// Found by its debug link at the crash itself: the same names and lines as
// the unstripped run.
void tst_FrameEnrichment::debugFileBesideStrippedHost()
{
    QFETCH(QStringList, keepDebug);
    JxCrashRun run;
    const QString host = run.root() + QStringLiteral("/jxsymbolhost");
    const QString debugFile = host + QStringLiteral(".debug");
    QVERIFY(QFile::copy(QStringLiteral(JX_SYMBOL_HOST_PATH), host));
    QVERIFY(jxSucceeds(QStringLiteral("objcopy"), keepDebug << host << debugFile));
    QVERIFY(jxSucceeds(QStringLiteral("strip"), {QStringLiteral("--strip-all"), host}));
    QVERIFY(jxSucceeds(QStringLiteral("objcopy"), {QStringLiteral("--add-gnu-debuglink=") + debugFile, host}));

    const JxCrashLog log = crash(run, host);
    QVERIFY(log.wellFormed);
    QCOMPARE(places(log), places(m_plain));
}

void tst_FrameEnrichment::nonAsciiFolder()
{
    JxCrashRun run;
    const QString folder = run.root() + QStringLiteral("/d\u00e9/o2h\u00f4st");
    QVERIFY(QDir().mkpath(folder));
    const QString host = folder + QStringLiteral("/jxsymbolhost");
    QVERIFY(QFile::copy(QStringLiteral(JX_SYMBOL_HOST_PATH), host));
    const JxCrashLog log = crash(run, host);
    const int visit = log.findFrame(QStringLiteral("visit("));
    QVERIFY(visit >= 0);
    QCOMPARE(jxValue(log.frames[visit], "ModuleName"), host);
    bool listed = false;
    for (const QXmlStreamAttributes &module : log.modules)
        listed = listed || jxValue(module, "Path") == QFileInfo(host).canonicalFilePath();
    QVERIFY(listed);
}

void tst_FrameEnrichment::unreadableInput_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("no crash log") << QByteArray("<Exception><CallStack><Frame");
    QTest::newRow("archive without a crash log") << QByteArray();
    QTest::newRow("missing file") << QByteArray("-");
    // Made elsewhere: a header and nothing an archive needs after it.
    QTest::newRow("damaged archive") << QByteArray("PK\x03\x04\x14\0\0\0\x08\0", 10) + QByteArray(64, '\xff');
}

void tst_FrameEnrichment::unreadableInput()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("input"));
    if (content == "-") {
        path = dir.filePath(QStringLiteral("missing"));
    } else if (content.isEmpty()) {
        // A report archive of some other file.
        CJxZipWriter archive(path, QIODevice::WriteOnly | QIODevice::Truncate);
        archive.addFile(QStringLiteral("other.txt"), QByteArray("text"));
        archive.close();
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QProcess tool;
    tool.start(QStringLiteral(JX_SYMBOLIZE_PATH), {path});
    QVERIFY(tool.waitForFinished(30000));
    QCOMPARE(tool.exitCode(), 1);
    QVERIFY(!tool.readAllStandardError().isEmpty());
}

QTEST_GUILESS_MAIN(tst_FrameEnrichment)
#include "tst_frameenrichment.moc"
