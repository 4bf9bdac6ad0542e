// SPDX-License-Identifier: MIT
// The library as it is deployed: a copy stripped as the Debian package
// strips it, so that its handler has no names, under a host that crashes
// five ways and sends each report to a collector. Every report begins at
// the crash and is grouped by the host's own function, and a collector
// that grouped them by older rules regroups them with --reindex.
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include "JxCollectorFixture.h"
#include "JxCrashLog.h"
#include "JxCrashRun.h"

namespace {

struct Crash
{
    const char *how;
    const char *frameZero;  // the function CallStack begins with; empty: the C library's raise
    const char *signature;
};

const Crash s_crashes[] = {
    {"segv-main", "DocumentView::paintCell(int)", "DocumentView::paintCell(int)"},
    {"segv-worker", "IndexWorker::scanFolder()", "IndexWorker::scanFolder()"},
    {"abort", "", "Settings::verify()"},
    {"qFatal", "", "QMessageLogger::fatal(char const*, ...) const | Printer::start()"},
    {"throw", "", "std::runtime_error | Loader::open()"},
};

// The collector's signatures, one a report.
QStringList storedSignatures(const QString &store)
{
    QStringList signatures;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("stripped"));
        db.setDatabaseName(QDir(store).filePath(QStringLiteral("jxcrash-index.sqlite")));
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT signature FROM jx_reports ORDER BY signature")))
                while (query.next())
                    signatures << query.value(0).toString();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("stripped"));
    return signatures;
}

QStringList expectedSignatures()
{
    QStringList expected;
    for (const Crash &crash : s_crashes)
        expected << QString::fromLatin1(crash.signature);
    expected.sort();
    return expected;
}

// The rules as they were before modules had rules of their own.
QByteArray rulesWithoutModules()
{
    QByteArray kept;
    bool inModules = false;
    for (const QByteArray &line : jxReadFile(QStringLiteral(JX_SIGNATURE_RULES)).split('\n')) {
        if (line.startsWith('['))
            inModules = line.endsWith("modules]");
        if (!inModules)
            kept += line + '\n';
    }
    return kept;
}

} // namespace

class tst_StrippedLibrary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void fiveCrashesFiveGroups();

private:
    QTemporaryDir m_root;
    QString m_libraryDir;
};

// The stripped copy in a folder of its own, with the helper programs where
// the library looks for them beside it.
void tst_StrippedLibrary::initTestCase()
{
    QVERIFY(m_root.isValid());
    const QFileInfo library(QStringLiteral(JX_LIBRARY_PATH));
    m_libraryDir = m_root.filePath(QStringLiteral("lib"));
    QVERIFY(QDir().mkpath(m_libraryDir));
    const QString soname = QStringLiteral("libJXCrashRpt.so.1");
    const QString copy = m_libraryDir + QLatin1Char('/') + soname;
    QVERIFY(QFile::copy(library.canonicalFilePath(), copy));
    QVERIFY(jxSucceeds(QStringLiteral("strip"), {QStringLiteral("--strip-unneeded"), copy}));
    const JxCrashRun::Result sections = jxRunTool(QStringLiteral("readelf"), {QStringLiteral("-S"), copy});
    QVERIFY2(!sections.out.contains(".symtab"), "the copy still has its symbol table");

    const QString libexec = QDir(library.absolutePath()).relativeFilePath(QStringLiteral(JX_LIBEXEC_DIR));
    const QString placed = QDir::cleanPath(m_libraryDir + QLatin1Char('/') + libexec);
    QVERIFY(QDir().mkpath(QFileInfo(placed).absolutePath()));
    QVERIFY(QFile::link(QStringLiteral(JX_LIBEXEC_DIR), placed));
}

void tst_StrippedLibrary::fiveCrashesFiveGroups()
{
    JxCollectorFixture collector;
    QVERIFY(collector.isRunning());
    for (const Crash &crash : s_crashes) {
        JxCrashRun run;
        run.setEnv(QStringLiteral("LD_LIBRARY_PATH"), m_libraryDir);
        const JxCrashRun::Result result = run.run(QStringLiteral(JX_DEPLOYED_HOST_PATH),
                                                  {QString::fromLatin1(crash.how), collector.uploadAddress()}, 40000);
        QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result).constData());
        const JxCrashLog log = JxCrashLog::read(run.crashFolder() + QStringLiteral("crashinfo.xml"));
        QVERIFY2(log.wellFormed && !log.frames.isEmpty(), crash.how);
        const QString stack = QString::fromLatin1(crash.how) + QLatin1Char('\n') + log.functions.join(QLatin1Char('\n'));
        // No frame of the library above the crash, named or not.
        QVERIFY2(!jxValue(log.frames.constFirst(), "ModuleName").contains(QLatin1String("libJXCrashRpt")), qPrintable(stack));
        if (*crash.frameZero)
            QVERIFY2(log.functions.constFirst() == QLatin1String(crash.frameZero), qPrintable(stack));
        else
            QVERIFY2(jxValue(log.frames.constFirst(), "ModuleName").contains(QLatin1String("libc.so")), qPrintable(stack));
    }
    QCOMPARE(collector.stop(), 0);
    QCOMPARE(storedSignatures(collector.storePath()), expectedSignatures());

    // Grouped by the older rules, a runtime's unnamed frame names a group;
    // --reindex with the current ones regroups them.
    const QString oldRules = m_root.filePath(QStringLiteral("old-rules.txt"));
    QFile file(oldRules);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(rulesWithoutModules());
    file.close();
    // The reindex is done before the collector listens.
    {
        JxCollectorFixture older({QStringLiteral("--signature-rules"), oldRules, QStringLiteral("--reindex")}, &collector);
        QVERIFY(older.isRunning());
    }
    const QStringList grouped = storedSignatures(collector.storePath());
    QVERIFY2(grouped != expectedSignatures() && !grouped.filter(QStringLiteral(".so.6+0x")).isEmpty(),
             qPrintable(grouped.join(QLatin1Char('\n'))));
    {
        JxCollectorFixture current({QStringLiteral("--reindex")}, &collector);
        QVERIFY(current.isRunning());
    }
    QCOMPARE(storedSignatures(collector.storePath()), expectedSignatures());
}

QTEST_GUILESS_MAIN(tst_StrippedLibrary)
#include "tst_strippedlibrary.moc"
