// SPDX-License-Identifier: MIT
// The front door, in process: the manager, installation and the handler's
// fixed results. No crash happens here.
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

#include "CCrashHandler.h"
#include "CJxCrashManager.h"
#include "tagCR_INSTALL_INFO.h"

namespace {
// Calls the manager, the installation and the handler directly in the test's own process and reads
// the handler's fields to see what was stored. CCrashHandler::GetInstance() gives access to one
// shared handler, so its state carries over from one test function to the next. Qt Test runs them
// in the order of their declaration, which the first one relies on: it must see the handler before
// any installation. Later ones measure the file list at their start instead of expecting a fixed
// size. The callback serves as an address to compare.
int callbackA(void *) { return 1; }
// Starts at a value other than zero so that a write through the reserved pointer, even one that
// clears it, would be noticed.
unsigned int s_reserved = 7;
}

class tst_CrashManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void managerBeforeInstallation();
    void setupForProcessIgnoresReservedParameters_data();
    void setupForProcessIgnoresReservedParameters();
    void installTwiceMakesNewGuid();
    void addFileAndRemoveFile();
    void fixedResults();
    void userName();
};

// Must run first: nothing is installed yet.
void tst_CrashManager::managerBeforeInstallation()
{
    CJxCrashManager *manager = GetCrashManager();
    QVERIFY(manager);
    // Asking twice must give the same object, as later tests fetch the manager again and expect to
    // reach the same handler.
    QCOMPARE(GetCrashManager(), manager);
    QCOMPARE(manager->AddFile(QStringLiteral("/var/log/host.log"), QStringLiteral("Host Log")), 0);
    CCrashHandler *handler = CCrashHandler::GetInstance();
    // The manager passes the file on to the handler even before an installation. A count of 1
    // holds only while nothing earlier has added a file.
    QCOMPARE(handler->m_reportFiles.size(), 1);
    QVERIFY(handler->m_crashGuid.isEmpty());
    QVERIFY(!handler->m_crashPending.load());

    // Null pointers and empty strings are accepted throughout; only the application name is given,
    // and the result is still 0.
    QCOMPARE(manager->SetupForProcess(QStringLiteral("App"), QString(), nullptr, QString(), QString(),
                                      QString(), nullptr, 0, QString(), QString(), QString()), 0);
    QCOMPARE(handler->m_reportFiles.size(), 1); // installation keeps the host's files
    QCOMPARE(handler->m_reportFiles.first(), qMakePair(QStringLiteral("/var/log/host.log"), QStringLiteral("Host Log")));
    // Installation takes the thread it is called on as the main thread, so a host has to install
    // from its real one.
    QCOMPARE(handler->m_mainThreadId, QThread::currentThreadId());
}

void tst_CrashManager::setupForProcessIgnoresReservedParameters_data()
{
    QTest::addColumn<bool>("reservedSet");
    QTest::newRow("reserved null and empty") << false;
    QTest::newRow("reserved set") << true;
}

// Both rows make the same call except for the seventh to tenth arguments, which are either null,
// zero and empty or filled. As the expected fields are the same for both rows, none of the four
// may leak into the handler.
void tst_CrashManager::setupForProcessIgnoresReservedParameters()
{
    QFETCH(bool, reservedSet);
    CCrashHandler *handler = CCrashHandler::GetInstance();
    GetCrashManager()->SetupForProcess(QStringLiteral("Tessaline"), QStringLiteral("extra text"), callbackA,
                                       QStringLiteral("to@example.org"), QStringLiteral("Subject"),
                                       QStringLiteral("example.org/upload"),
                                       reservedSet ? &s_reserved : nullptr, reservedSet ? 42 : 0,
                                       reservedSet ? QStringLiteral("nine") : QString(),
                                       reservedSet ? QStringLiteral("ten") : QString(),
                                       QStringLiteral("/tmp/reports/"));
    QCOMPARE(handler->m_appName, QStringLiteral("Tessaline"));
    QCOMPARE(handler->m_mailTo, QStringLiteral("to@example.org"));
    QCOMPARE(handler->m_mailSubject, QStringLiteral("Subject"));
    QCOMPARE(handler->m_uploadAddress, QStringLiteral("example.org/upload"));
    QCOMPARE(handler->m_reportFolder, QStringLiteral("/tmp/reports/"));
    QVERIFY(handler->m_crashCallback == &callbackA);
    QCOMPARE(s_reserved, 7u);
}

void tst_CrashManager::installTwiceMakesNewGuid()
{
    // Accepts 36 characters in groups of 8, 4, 4, 4 and 12. Braces or upper-case digits would
    // fail, and the anchors allow no text around the GUID.
    const QRegularExpression form(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    tagCR_INSTALL_INFO info;
    info.appName = QStringLiteral("First");
    QCOMPARE(crInstall(&info), 0);
    const QString first = CCrashHandler::GetInstance()->m_crashGuid;
    info.appName = QStringLiteral("Second");
    QCOMPARE(crInstall(&info), 0);
    const QString second = CCrashHandler::GetInstance()->m_crashGuid;
    QVERIFY2(form.match(first).hasMatch(), qPrintable(first));
    QVERIFY2(form.match(second).hasMatch(), qPrintable(second));
    QVERIFY(first != second);
    QCOMPARE(CCrashHandler::GetInstance()->m_appName, QStringLiteral("Second"));
    // An earlier test installed callbackA and info names no callback, so null here shows that an
    // installation replaces the old callback instead of keeping it.
    QVERIFY(CCrashHandler::GetInstance()->m_crashCallback == nullptr);
}

// Pins down that the list keeps duplicates as separate entries and that RemoveFile leaves it as it
// is. With 1 entry before, 3 are expected, the equal pair at indexes 1 and 2.
void tst_CrashManager::addFileAndRemoveFile()
{
    CCrashHandler *handler = CCrashHandler::GetInstance();
    const qsizetype before = handler->m_reportFiles.size();
    handler->AddFile(QStringLiteral("/tmp/a.log"), QStringLiteral("A"));
    handler->AddFile(QStringLiteral("/tmp/a.log"), QStringLiteral("A"));
    handler->RemoveFile(QStringLiteral("/tmp/a.log"));
    QCOMPARE(handler->m_reportFiles.size(), before + 2);
    QCOMPARE(handler->m_reportFiles.at(before), handler->m_reportFiles.at(before + 1));
}

// Pins down the constant answers hosts may depend on: these manager calls give 0, while the three
// handler calls for other ways of reporting give 1. The object itself is passed merely as a
// pointer that is not null.
void tst_CrashManager::fixedResults()
{
    CJxCrashManager *manager = GetCrashManager();
    QCOMPARE(manager->SetupForThread(3), 0);
    QCOMPARE(manager->DestroyForThread(), 0);
    QCOMPARE(manager->DestroyForProcess(), 0);
    QCOMPARE(manager->GenerateErrorReport(1, this), 0);
    CCrashHandler *handler = CCrashHandler::GetInstance();
    QCOMPARE(handler->GenerateErrorReportFromExceptionPointers(this, QString(), QString(), QString(), QString()), 1);
    QCOMPARE(handler->GenerateErrorReportFromSharedMemory(QString(), QString(), QString(), QString()), 1);
    QCOMPARE(handler->InvokeExternalReporter(this), 1);
    QVERIFY(handler->GetDataPointer() == nullptr);
    // Uninstall must not drop the registered files, so the size is taken just before it.
    const qsizetype files = handler->m_reportFiles.size();
    handler->Uninstall();
    QCOMPARE(handler->m_reportFiles.size(), files);
}

void tst_CrashManager::userName()
{
    const QByteArray saved = qgetenv("USER");
    qputenv("USER", "jxtester");
    // The name has to follow the environment at each call; a value remembered from the first call
    // would fail the second comparison.
    QCOMPARE(CCrashHandler::GetInstance()->getUserName(), QStringLiteral("jxtester"));
    qunsetenv("USER");
    QCOMPARE(CCrashHandler::GetInstance()->getUserName(), QString());
    // A null array means USER was not set at all, and then it stays unset. An empty but set value
    // is not null and is put back.
    if (!saved.isNull())
        qputenv("USER", saved);
}

QTEST_GUILESS_MAIN(tst_CrashManager)
#include "tst_crashmanager.moc"
