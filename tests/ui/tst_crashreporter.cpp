// SPDX-License-Identifier: MIT
// The Qt-shaped entry point: installed for the object's life, its callback,
// its names, and the signals about reports an earlier crash left pending,
// in this process and in the example host that uses it.
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>
#include <csignal>

#include "CCrashHandler.h"
#include "JxCollectorFixture.h"
#include "JxCrashReporter.h"
#include "JxCrashRun.h"
#include "JxCrashSignals_p.h"
#include "JxHostNames_p.h"
#include "JxTestZip.h"

namespace {

void hostsOwnHandler(int)
{
}

bool handledByLibrary(int sig)
{
    struct sigaction current = {};
    sigaction(sig, nullptr, &current);
    return (current.sa_flags & SA_SIGINFO) && current.sa_sigaction == JxCrashSignals::signalAction;
}

bool handledByHost(int sig)
{
    struct sigaction current = {};
    sigaction(sig, nullptr, &current);
    return !(current.sa_flags & SA_SIGINFO) && current.sa_handler == hostsOwnHandler;
}

QString exampleHost()
{
#ifdef JX_QT_REPORTER_PATH
    return QStringLiteral(JX_QT_REPORTER_PATH);
#else
    return QString();
#endif
}

// The stored choice "send without asking", as the host's settings hold it.
void agreeOnce(const JxCrashRun &run)
{
    QDir().mkpath(run.configDir() + QStringLiteral("/Brannock Works"));
    QFile settings(run.configDir() + QStringLiteral("/Brannock Works/Tessaline.conf"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("[PerfMon]\nUserChoice=1\n");
}

QByteArray entryOf(const QString &archive, const QString &name)
{
    return JxTestZip::fromFile(archive).fileData(name);
}

} // namespace

class tst_CrashReporter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void installedForItsLife();
    void crashInTheExampleHost();
    void pendingReportsAtTheNextStart_data();
    void pendingReportsAtTheNextStart();

private:
    QTemporaryDir m_temp;
};

// Installed here, the library looks for pending reports in the temporary
// folder: one of the test's own.
void tst_CrashReporter::initTestCase()
{
    QVERIFY(m_temp.isValid());
    qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
}

// Construction installs, destruction gives the host's handlers back; the
// callback reaches the std::function only while the object lives.
void tst_CrashReporter::installedForItsLife()
{
    for (int sig : {SIGBUS, SIGSEGV})
        signal(sig, hostsOwnHandler);
    const QString testName = QCoreApplication::applicationName();
    const auto restoreName = qScopeGuard([testName] { QCoreApplication::setApplicationName(testName); });
    QCoreApplication::setApplicationName(QStringLiteral("Qt Name"));
    int calls = 0;
    {
        JxCrashReporter::Options options;
        options.uploadAddress = QStringLiteral("127.0.0.1:9/crashupload");
        options.applicationVersion = QStringLiteral("4.0");
        options.installTranslator = false;
        JxCrashReporter reporter(options);
        reporter.setCrashCallback([&calls] { ++calls; });
        QVERIFY(handledByLibrary(SIGBUS));
        QVERIFY(handledByLibrary(SIGSEGV));
        CCrashHandler *handler = CCrashHandler::GetInstance();
        QCOMPARE(handler->m_uploadAddress, options.uploadAddress);
        QVERIFY(handler->m_crashCallback);
        handler->m_crashCallback(nullptr);
        QCOMPARE(calls, 1);
        const JxHostNames names = JxHostNames::resolve(handler->m_appName);
        QCOMPARE(names.appName, QStringLiteral("Qt Name"));
        QVERIFY(names.appNameFromQt);
        QCOMPARE(names.appVersion, QStringLiteral("4.0"));
        QVERIFY(!names.appVersionFromQt);
    }
    QVERIFY(handledByHost(SIGBUS));
    QVERIFY(handledByHost(SIGSEGV));
    QVERIFY(!CCrashHandler::GetInstance()->m_crashCallback);
    QVERIFY(JxHostNames::resolve(QString()).appVersion != QStringLiteral("4.0"));
}

// A crash of the example host: the report reaches the service with the
// callback's file and the names the host gave Qt.
void tst_CrashReporter::crashInTheExampleHost()
{
    if (exampleHost().isEmpty())
        QSKIP("the examples are not built");
    JxCollectorFixture collector;
    QVERIFY(collector.isRunning());
    JxCrashRun run;
    agreeOnce(run);
    const JxCrashRun::Result result =
        run.run(exampleHost(), {QStringLiteral("--upload"), collector.uploadAddress(), QStringLiteral("--crash"),
                                QStringLiteral("worker")});
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result));
    const QStringList stored = QDir(collector.storePath()).entryList({QStringLiteral("*.zip")}, QDir::Files);
    QCOMPARE(stored.size(), 1);
    const QString archive = collector.storePath() + QLatin1Char('/') + stored.first();
    const QByteArray descriptor = entryOf(archive, QStringLiteral("crashrpt.xml"));
    QVERIFY2(descriptor.contains("<AppName source=\"QCoreApplication\">Quill</AppName>"), descriptor.constData());
    QVERIFY(descriptor.contains("<AppVersion source=\"QCoreApplication\">3.1.4</AppVersion>")
            || descriptor.contains("<AppVersion>3.1.4</AppVersion>")); // the stand-in kernel reads Qt's
    QVERIFY(descriptor.contains("<Organization source=\"QCoreApplication\">Quill Writers</Organization>"));
    QVERIFY(descriptor.contains("description=\"Editor Log\""));
    const QString log = QString::fromLatin1(descriptor).section(QStringLiteral("FileItem name=\""), 1, 1).section(QLatin1Char('"'), 0, 0);
    QVERIFY2(entryOf(archive, log).startsWith("characters in the document: 16"), qPrintable(log));
}

void tst_CrashReporter::pendingReportsAtTheNextStart_data()
{
    QTest::addColumn<QString>("service");
    QTest::addColumn<bool>("agreed");
    QTest::addColumn<QString>("expected");
    QTest::newRow("sent") << "up" << true << "pending report sent: @";
    QTest::newRow("the service fails: kept") << "fails" << true << "pending report kept: @ after 2 failed attempts";
    QTest::newRow("awaiting agreement: the host asks, then it goes")
        << "up" << false << "1 pending reports await agreement\npending report sent: @";
}

// A report a crash could not send: the next start says what became of it.
void tst_CrashReporter::pendingReportsAtTheNextStart()
{
    QFETCH(QString, service);
    QFETCH(bool, agreed);
    QFETCH(QString, expected);
    if (exampleHost().isEmpty())
        QSKIP("the examples are not built");
    JxCrashRun run;
    // Agreed: a send that failed, nothing listening there. Not agreed: the
    // test host's main thread never comes, and the helper keeps the report.
    if (agreed)
        agreeOnce(run);
    JxCrashRun::Result result = agreed
        ? run.run(exampleHost(), {QStringLiteral("--upload"), QStringLiteral("127.0.0.1:9/crashupload"),
                                  QStringLiteral("--crash"), QStringLiteral("main")})
        : run.runHost({QStringLiteral("--signal"), QStringLiteral("bus"), QStringLiteral("--main-waits"),
                       QStringLiteral("mutex"), QStringLiteral("--workflow-timeout"), QStringLiteral("200"),
                       QStringLiteral("--choice"), QStringLiteral("2")});
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result));
    const QStringList kept = QDir(run.tmpDir() + QStringLiteral("/Tessaline_crashreports"))
                                 .entryList({QStringLiteral("*.zip")}, QDir::Files);
    QCOMPARE(kept.size(), 1);
    const QString guid = kept.first().chopped(4);

    JxCollectorFixture collector(service == QLatin1String("fails") ? QStringList{QStringLiteral("--fail")}
                                                                    : QStringList());
    QVERIFY(collector.isRunning());
    result = run.run(exampleHost(), {QStringLiteral("--upload"), collector.uploadAddress(),
                                     QStringLiteral("--quit-after"), QStringLiteral("3000")});
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result));
    QCOMPARE(QString::fromUtf8(result.out).trimmed(), QString(expected).replace(QLatin1Char('@'), guid));
}

QTEST_MAIN(tst_CrashReporter)
#include "tst_crashreporter.moc"
