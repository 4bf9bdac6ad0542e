// SPDX-License-Identifier: MIT
// The whole crash workflow, end to end: a real crash of the test host, the
// collector on loopback, and the dialogs answered as a user would.
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QtTest>
#include "JxTestZip.h"

#include "JxCollectorFixture.h"
#include "JxCrashRun.h"
#include "JxPendingReports_p.h"

namespace {

// Starts a test host process that crashes on request, answers its dialogs through command line
// arguments and checks where the report ends up: the crash folder, the collector's store or the
// fallback folder in the temporary one. A test collects arguments, calls runHost, requires a
// finished run with exit code 0 and then reads what the host noted down. The crash GUID among
// those observations names the archive, so it links the local files with what the collector
// received. One JxCrashRun can run the host several times over the same folders, which is how a
// later start meets the reports of an earlier one.
QByteArray md5(const QByteArray &data)
{
    // The hash is 16 raw bytes; as 32 hex digits a failed comparison prints something readable
    // instead of two binary archives.
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

// Entry name -> content.
QMap<QString, QByteArray> zipEntries(const QString &path)
{
    // The map sorts by name, so two archives compare equal whatever the order of their entries. Of
    // two entries with one name, the later replaces the earlier.
    QMap<QString, QByteArray> entries;
    JxTestZip zip = JxTestZip::fromFile(path);
    for (const JxArchiveReader::Entry &entry : zip.entries())
        entries.insert(entry.name, zip.data(entry));
    return entries;
}

// Every report file of the crash that exists, by file name.
QMap<QString, QByteArray> readableReportFiles(const JxCrashRun &run, const QString &guid, const QString &hostFile)
{
    QMap<QString, QByteArray> files;
    // These are the names the archive may contain. The GUID is part of the upload file's name, so
    // the list has to be built for each crash.
    const QStringList names = {QStringLiteral("crashinfo.xml"), QStringLiteral("gl_info.txt"),
                               QStringLiteral("printer_info.txt"), QStringLiteral("mac_info.txt"),
                               guid + QStringLiteral("upload.xml"), QStringLiteral("crashrpt.xml")};
    for (const QString &name : names) {
        // The name is appended directly, so this relies on crashFolder() ending in a slash.
        const QString path = run.crashFolder() + name;
        // A file that was not written is left out of the expectation, and the comparison then
        // requires that the archive lacks it too.
        if (QFile::exists(path))
            files.insert(name, jxReadFile(path));
    }
    // The host's own file is expected without a check for its existence, under its bare name: the
    // entry is host-session.log, not the full path and not the label given after the '=' in
    // --add-file.
    files.insert(QFileInfo(hostFile).fileName(), jxReadFile(hostFile));
    return files;
}

// Gives a loopback port on which nothing listens, to stand for a service that is down. Connecting
// to it normally fails at once, so the tests need not wait for a network timeout.
quint16 closedPort()
{
    QTcpServer server;
    // With no port given the system picks a free one, and serverPort() tells which.
    server.listen(QHostAddress::LocalHost);
    return server.serverPort(); // closed again when the server goes
}

// Writes a small file that belongs to the host rather than to the crash report, for use with
// --add-file. The path comes back even when the file could not be opened; the archive comparison
// in the tests would then show the difference.
QString hostFile(const JxCrashRun &run)
{
    const QString path = run.root() + QStringLiteral("/host-session.log");
    // The file is closed when the function returns, so its content is on disk before the host
    // starts.
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("session started\nopened document.tsl\n");
    return path;
}

// The folder where unsent reports wait. It ends in a slash because callers append file names
// directly.
QString fallbackFolder(const JxCrashRun &run)
{
    return run.tmpDir() + QStringLiteral("/Tessaline_crashreports/");
}

// Lists plain files, hidden ones included, sorted by name. A folder that does not exist gives an
// empty list as well, so comparing with an empty list accepts both a missing and an empty folder.
QStringList filesIn(const QString &folder, const QString &pattern = QStringLiteral("*"))
{
    return QDir(folder).entryList({pattern}, QDir::Files | QDir::Hidden, QDir::Name);
}

// A crash the main thread cannot take, with no stored choice: the report is
// kept without asking the user. Returns its GUID.
QString keepAwaitingAgreement(JxCrashRun &run)
{
    // No --answer is passed, as no dialog is expected here: the main thread is blocked on a mutex
    // and the workflow gives up waiting for it after the short timeout.
    const JxCrashRun::Result result = run.runHost(
        {QStringLiteral("--signal"), QStringLiteral("bus"), QStringLiteral("--main-waits"), QStringLiteral("mutex"),
         QStringLiteral("--workflow-timeout"), QStringLiteral("200"), QStringLiteral("--choice"), QStringLiteral("2")});
    // QVERIFY returns without a value and cannot be used in a function that returns one. Failure
    // is therefore an empty string, which each caller has to check.
    if (!result.finished || result.crashed || result.exitCode != 0)
        return QString();
    return run.observations().value(QStringLiteral("crashGuid"));
}

// Arguments for a crash whose report is sent without a dialog: stored choice 1 counts as the
// user's agreement, as send() checks.
QStringList crashArgs(const QString &upload)
{
    return {QStringLiteral("--signal"), QStringLiteral("bus"), QStringLiteral("--upload"), upload,
            QStringLiteral("--choice"), QStringLiteral("1")};
}

} // namespace

// Qt Test runs the private slots as tests, and a slot named like a test plus _data supplies its
// rows. Each test makes its own JxCrashRun, so no test depends on files that another one left.
class tst_Workflow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void send_data();
    void send();
    void save();
    void exitDoesNothing();
    void sendFails_data();
    void sendFails();
    void pendingSentAtNextStart();
    void hostDecides_data();
    void hostDecides();
    void https_data();
    void https();
    void nothingLeftBehind_data();
    void nothingLeftBehind();
    void notKeptStaysForTheNextStart();
};

// Crosses the crashing thread with the way the user agreed, two by two, which gives four rows. The
// value types must match the column types; Qt Test turns the string literals into QString.
void tst_Workflow::send_data()
{
    QTest::addColumn<QString>("thread");
    QTest::addColumn<bool>("storedChoice");
    QTest::newRow("worker, user presses Send") << "worker" << false;
    QTest::newRow("main, user presses Send") << "main" << false;
    QTest::newRow("worker, stored choice 1") << "worker" << true;
    QTest::newRow("main, stored choice 1") << "main" << true;
}

// Follows one report from the crash to the collector: the stored archive must equal the local one,
// its entries must equal the files in the crash folder, and the description must arrive unchanged.
void tst_Workflow::send()
{
    QFETCH(QString, thread);
    QFETCH(bool, storedChoice);
    JxCollectorFixture collector;
    // Without this check a collector that did not start would look like a failed send.
    QVERIFY(collector.isRunning());
    JxCrashRun run;
    const QString file = hostFile(run);
    // The umlaut, the dash and the ampersand would be damaged by a wrong text encoding or by
    // missing escaping on the way to the collector.
    const QString description = QStringLiteral("Ich öffnete eine Datei – then it crashed & closed.");
    QStringList args = {QStringLiteral("--thread"), thread, QStringLiteral("--signal"), QStringLiteral("bus"),
                        QStringLiteral("--upload"), collector.uploadAddress(),
                        QStringLiteral("--add-file"), file + QStringLiteral("=Session Log")};
    if (storedChoice)
        args << QStringLiteral("--choice") << QStringLiteral("1");
    else
        args << QStringLiteral("--answer") << QStringLiteral("send") << QStringLiteral("--description") << description;
    const JxCrashRun::Result result = run.runHost(args);
    // The signal must not end the process: a handled crash finishes with exit code 0. The
    // observations below mean something only after such a run.
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result));

    const QMap<QString, QString> seen = run.observations();
    // The dialog appears exactly when no choice is stored. With choice 1 it would be wrong to ask
    // again.
    QCOMPARE(seen.contains(QStringLiteral("dialogShown")), !storedChoice);
    const QString guid = seen.value(QStringLiteral("crashGuid"));
    const QString stored = collector.storePath() + QLatin1Char('/') + guid + QStringLiteral(".zip");
    const QByteArray archive = jxReadFile(stored);
    // An empty archive is refused first, because two empty reads would pass the hash comparison
    // below. The collector's log is the message, as the cause is likely to be found there.
    QVERIFY2(!archive.isEmpty(), collector.log());
    QCOMPARE(md5(archive), md5(jxReadFile(run.crashFolder() + guid + QStringLiteral(".zip"))));
    // Equal hashes show only that the transfer was faithful; this shows that the archive holds the
    // right files.
    QCOMPARE(zipEntries(stored), readableReportFiles(run, guid, file));
    const QString sentDescription = QString::fromUtf8(jxReadFile(collector.storePath() + QLatin1Char('/') + guid + QStringLiteral(".txt")));
    // With a stored choice nobody was asked for a description, so an empty one is expected.
    QCOMPARE(sentDescription, storedChoice ? QString() : description);
    // After a successful send not even an empty fallback folder may exist.
    QVERIFY(!QFile::exists(run.tmpDir() + QStringLiteral("/Tessaline_crashreports")));
}

// Saving writes the archive where the user chose and sends nothing, although a reachable collector
// is configured.
void tst_Workflow::save()
{
    JxCollectorFixture collector;
    JxCrashRun run;
    const QString file = hostFile(run);
    // The folder for the saved file is made beforehand, so the save does not depend on the host
    // creating it.
    QDir().mkpath(run.root() + QStringLiteral("/saved"));
    // The chosen name has a space and no extension. The check below looks for "my report.zip", so
    // the host has to add the ending itself.
    const QString chosen = run.root() + QStringLiteral("/saved/my report");
    const JxCrashRun::Result result = run.runHost(
        {QStringLiteral("--signal"), QStringLiteral("fpe"), QStringLiteral("--upload"), collector.uploadAddress(),
         QStringLiteral("--add-file"), file + QStringLiteral("=Session Log"),
         QStringLiteral("--answer"), QStringLiteral("save"), QStringLiteral("--save-as"), chosen});
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result));
    const QMap<QString, QString> seen = run.observations();
    QCOMPARE(seen.value(QStringLiteral("saveDialogTitle")), QStringLiteral("Save Crash Report"));
    // The proposed name is the application name with underscores for spaces, followed by exactly
    // 14 digits. The anchors reject any extra text before or after, such as an extension.
    const QRegularExpression proposed(QStringLiteral("^JX_Test_Host_\\d{14}$"));
    QVERIFY2(proposed.match(seen.value(QStringLiteral("proposedName"))).hasMatch(),
             qPrintable(seen.value(QStringLiteral("proposedName"))));
    const QString guid = seen.value(QStringLiteral("crashGuid"));
    QCOMPARE(zipEntries(chosen + QStringLiteral(".zip")), readableReportFiles(run, guid, file));
    QVERIFY(collector.storedFiles().isEmpty());
}

// Exit leaves the report files where they are but builds no archive, sends nothing and keeps
// nothing for later.
void tst_Workflow::exitDoesNothing()
{
    JxCollectorFixture collector;
    JxCrashRun run;
    const JxCrashRun::Result result = run.runHost(
        {QStringLiteral("--signal"), QStringLiteral("ill"), QStringLiteral("--upload"), collector.uploadAddress(),
         QStringLiteral("--choice"), QStringLiteral("2"), QStringLiteral("--answer"), QStringLiteral("exit")});
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result));
    const QMap<QString, QString> seen = run.observations();
    // Stored choice 2 does not replace the dialog, unlike choice 1, so the user is still asked.
    QCOMPARE(seen.value(QStringLiteral("dialogShown")), QStringLiteral("1"));
    QVERIFY(collector.storedFiles().isEmpty());
    const QStringList archives = QDir(run.crashFolder()).entryList({QStringLiteral("*.zip")}, QDir::Files);
    QVERIFY2(archives.isEmpty(), qPrintable(archives.join(QLatin1Char(' '))));
    QVERIFY(!QFile::exists(run.tmpDir() + QStringLiteral("/Tessaline_crashreports")));
    // The report itself was written before the dialog was answered, and Exit does not undo that in
    // a run that keeps its crash folder.
    QVERIFY(QFile::exists(run.crashFolder() + QStringLiteral("crashrpt.xml")));
}

// Two kinds of failure: "down" means no connection at all, "500" a service that answers with an
// error. The last row shows that pressing Send ends in the same place as a stored choice.
void tst_Workflow::sendFails_data()
{
    QTest::addColumn<QString>("service");
    QTest::addColumn<bool>("storedChoice");
    QTest::newRow("service down, stored choice 1") << "down" << true;
    QTest::newRow("service answers 500, stored choice 1") << "500" << true;
    QTest::newRow("service answers 500, user presses Send") << "500" << false;
}

// A failed send keeps the archive in the fallback folder; a second crash
// adds its own beside the first.
void tst_Workflow::sendFails()
{
    QFETCH(QString, service);
    QFETCH(bool, storedChoice);
    // Started for the "down" rows as well, where nothing is addressed to it, so that the check for
    // an empty store further down holds for each row.
    JxCollectorFixture failing({QStringLiteral("--fail")});
    const QString upload = service == QLatin1String("down")
        ? QStringLiteral("127.0.0.1:%1/crashupload").arg(closedPort())
        : failing.uploadAddress();
    JxCrashRun run;
    QStringList guids;
    // Both crashes use the same run and so the same temporary folder. The second must not replace
    // or remove the first one's archive.
    for (const char *signalName : {"bus", "usr1"}) {
        QStringList args = {QStringLiteral("--signal"), QString::fromLatin1(signalName), QStringLiteral("--upload"), upload};
        args << (storedChoice ? QStringList{QStringLiteral("--choice"), QStringLiteral("1")}
                              : QStringList{QStringLiteral("--answer"), QStringLiteral("send")});
        const JxCrashRun::Result result = run.runHost(args);
        QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result));
        // Read again after each run, since every crash has a GUID of its own.
        const QMap<QString, QString> seen = run.observations();
        QCOMPARE(seen.contains(QStringLiteral("dialogShown")), !storedChoice);
        guids << seen.value(QStringLiteral("crashGuid"));
        const QString fallback = run.tmpDir() + QStringLiteral("/Tessaline_crashreports/") + guids.last() + QStringLiteral(".zip");
        QCOMPARE(jxReadFile(fallback), jxReadFile(run.crashFolder() + guids.last() + QStringLiteral(".zip")));
        // Two empty reads would also have compared equal above, so the content is checked
        // separately.
        QVERIFY(!jxReadFile(fallback).isEmpty());
    }
    const QStringList kept = filesIn(fallbackFolder(run), QStringLiteral("*.zip"));
    QStringList expected = {guids.at(0) + QStringLiteral(".zip"), guids.at(1) + QStringLiteral(".zip")};
    // The GUIDs were collected in the order of the crashes, but filesIn() sorts by name.
    expected.sort();
    QCOMPARE(kept, expected);
    QVERIFY(failing.storedFiles().isEmpty());
    // Both wait to be sent again, with the user's agreement.
    const QList<JxPendingReport> pending = JxPendingReports(fallbackFolder(run)).scan(QDateTime::currentDateTimeUtc());
    QCOMPARE(pending.size(), 2);
    for (const JxPendingReport &report : pending) {
        QVERIFY(guids.contains(report.guid));
        // A stored choice and a press on Send both count as agreement, so a later start may send
        // the report without asking.
        QVERIFY(report.agreed);
        // The send that failed during the crash is already counted.
        QVERIFY(report.attempts >= 1);
    }
}

// The report a failed send kept arrives, byte for byte, at the next start;
// the one kept without agreement stays where it is.
void tst_Workflow::pendingSentAtNextStart()
{
    JxCrashRun run;
    // The order matters: first a report nobody agreed to, then one whose send failed, so that the
    // next start finds one of each kind in the same folder.
    const QString awaiting = keepAwaitingAgreement(run);
    QVERIFY(!awaiting.isEmpty());
    JxCrashRun::Result result = run.runHost(crashArgs(QStringLiteral("127.0.0.1:%1/crashupload").arg(closedPort())));
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result));
    const QString guid = run.observations().value(QStringLiteral("crashGuid"));
    // Read now, because the file is removed from the folder once the next start has sent it.
    const QByteArray archive = jxReadFile(fallbackFolder(run) + guid + QStringLiteral(".zip"));
    QVERIFY(!archive.isEmpty());

    JxCollectorFixture collector;
    QVERIFY(collector.isRunning());
    // No --signal this time: the host starts normally and only deals with pending reports. The
    // value 1 matches the one report that has to remain.
    result = run.runHost({QStringLiteral("--upload"), collector.uploadAddress(), QStringLiteral("--pending-until"),
                          QStringLiteral("1")});
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result) + collector.log());
    const QMap<QString, QString> seen = run.observations();
    // Two reports are pending in all, the failed one and the awaiting one; only the second counts
    // as awaiting, both before and after the sending.
    QCOMPARE(seen.value(QStringLiteral("pendingAtStart")), QStringLiteral("2"));
    QCOMPARE(seen.value(QStringLiteral("awaitingAtStart")), QStringLiteral("1"));
    QCOMPARE(seen.value(QStringLiteral("awaitingAtEnd")), QStringLiteral("1"));
    QCOMPARE(jxReadFile(collector.storePath() + QLatin1Char('/') + guid + QStringLiteral(".zip")), archive);
    QVERIFY(!collector.storedFiles().contains(awaiting + QStringLiteral(".zip")));
    // The sent report has lost both its archive and its record. What is left is in name order, so
    // .pending comes before .zip.
    QCOMPARE(filesIn(fallbackFolder(run)),
             QStringList({awaiting + QStringLiteral(".pending"), awaiting + QStringLiteral(".zip")}));
}

// Either decision empties the folder; the rows differ in whether the report reaches the collector
// first.
void tst_Workflow::hostDecides_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("arrives");
    QTest::newRow("the user agrees at the next start") << "send" << true;
    QTest::newRow("the user declines") << "discard" << false;
}

// The host settles a report that was kept without agreement, by sending or by discarding it.
void tst_Workflow::hostDecides()
{
    QFETCH(QString, action);
    QFETCH(bool, arrives);
    JxCrashRun run;
    const QString awaiting = keepAwaitingAgreement(run);
    QVERIFY(!awaiting.isEmpty());
    JxCollectorFixture collector;
    // The value 0 fits the expected end, in which no report remains whichever action was taken.
    const JxCrashRun::Result result = run.runHost({QStringLiteral("--upload"), collector.uploadAddress(),
                                                   QStringLiteral("--pending-action"), action,
                                                   QStringLiteral("--pending-until"), QStringLiteral("0")});
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result) + collector.log());
    const QMap<QString, QString> seen = run.observations();
    QCOMPARE(seen.value(QStringLiteral("awaitingAtStart")), QStringLiteral("1"));
    QCOMPARE(seen.value(QStringLiteral("actionResult")), QStringLiteral("1"));
    // The collector is reachable in both rows, so a declined report that was sent anyway would
    // show up here.
    QCOMPARE(collector.storedFiles().contains(awaiting + QStringLiteral(".zip")), arrives);
    QCOMPARE(filesIn(fallbackFolder(run)), QStringList());
}

// The same certificate and collector serve both rows; only the host's trust in the certificate
// changes.
void tst_Workflow::https_data()
{
    QTest::addColumn<bool>("trusted");
    QTest::newRow("certificate trusted by the host") << true;
    QTest::newRow("certificate the host does not trust") << false;
}

// An https:// address is used as it is: the upload goes over TLS, and an
// unverified certificate is a failed send that keeps the report.
void tst_Workflow::https()
{
    QFETCH(bool, trusted);
    // Declared before the collector and therefore destroyed after it, so the certificate outlives
    // the server that was started with it.
    JxSelfSignedCertificate certificate;
    QVERIFY(certificate.isValid());
    JxCollectorFixture collector(certificate.collectorArgs());
    QVERIFY(collector.isRunning());
    JxCrashRun run;
    // The collector gives its address without a scheme, so the prefix is what asks for TLS.
    QStringList args = crashArgs(QStringLiteral("https://") + collector.uploadAddress());
    if (trusted)
        args << QStringLiteral("--trust-cert") << certificate.certificatePath();
    const JxCrashRun::Result result = run.runHost(args);
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result));
    const QString guid = run.observations().value(QStringLiteral("crashGuid"));
    // The two checks are opposites: a trusted certificate puts the archive in the store and leaves
    // no record, an untrusted one leaves a record and puts nothing in the store.
    QCOMPARE(collector.storedFiles().contains(guid + QStringLiteral(".zip")), trusted);
    QCOMPARE(QFile::exists(fallbackFolder(run) + guid + QStringLiteral(".pending")), !trusted);
}

// Everything under folder, as relative paths, folders with a trailing '/'.
QStringList treeOf(const QString &folder)
{
    QStringList tree;
    // Hidden and System bring in dot files and special files such as sockets, so that these cannot
    // remain unnoticed.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        tree << QDir(folder).relativeFilePath(info.filePath()) + (info.isDir() ? QStringLiteral("/") : QString());
    }
    // The iterator promises no order. After sorting, a folder comes directly before its content.
    tree.sort();
    return tree;
}

// Each row is one way for the workflow to end. Only a failed send and a report awaiting agreement
// may leave files, which is what the kept column says.
void tst_Workflow::nothingLeftBehind_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("service");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<QString>("title");
    const QStringList waitsForHelper = {QStringLiteral("--main-waits"), QStringLiteral("mutex"),
                                        QStringLiteral("--workflow-timeout"), QStringLiteral("200")};
    QTest::newRow("Send, and the service has it")
        << QStringList{QStringLiteral("--answer"), QStringLiteral("send")} << "up" << false << "JX Test Host";
    // The placeholder @saved is filled in by the test, because the run and its folder do not exist
    // yet when the rows are made.
    QTest::newRow("Save where the user chose")
        << QStringList{QStringLiteral("--answer"), QStringLiteral("save"), QStringLiteral("--save-as"), QStringLiteral("@saved")}
        << "up" << false << "JX Test Host";
    QTest::newRow("Send fails: kept pending")
        << QStringList{QStringLiteral("--answer"), QStringLiteral("send")} << "down" << true << "JX Test Host";
    // The title is empty because no dialog is shown when the helper keeps the report.
    QTest::newRow("the helper keeps it, awaiting agreement")
        << waitsForHelper + QStringList{QStringLiteral("--choice"), QStringLiteral("2")} << "up" << true << QString();
    // An empty application name is the one the host gave Qt.
    QTest::newRow("Exit, no name given")
        << QStringList{QStringLiteral("--answer"), QStringLiteral("exit"), QStringLiteral("--app-name=")} << "up"
        << false << "jxtesthost";
}

// Once the report is sent, saved, kept or left, the temporary folder holds
// nothing of it but what a later start must retry.
void tst_Workflow::nothingLeftBehind()
{
    QFETCH(QStringList, args);
    QFETCH(QString, service);
    QFETCH(bool, kept);
    QFETCH(QString, title);
    JxCollectorFixture collector;
    QVERIFY(collector.isRunning());
    JxCrashRun run;
    // The other tests read the crash folder after the run. Here its removal is what is tested, so
    // the variable that keeps it must not be set.
    run.unsetEnv(QStringLiteral("JXCRASHRPT_KEEP_CRASH_FOLDER"));
    // Qt makes its runtime folder in the temporary one when it has none.
    const QString runtime = run.root() + QStringLiteral("/runtime");
    QVERIFY(QDir().mkdir(runtime));
    // The XDG specification asks for a runtime folder that only its owner can access.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    run.setEnv(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    args.replaceInStrings(QStringLiteral("@saved"), run.root() + QStringLiteral("/saved-report"));
    const QString upload = service == QLatin1String("up") ? collector.uploadAddress()
                                                          : QStringLiteral("127.0.0.1:%1/crashupload").arg(closedPort());
    const JxCrashRun::Result result = run.runHost(
        QStringList{QStringLiteral("--signal"), QStringLiteral("bus"), QStringLiteral("--upload"), upload} + args);
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result));
    const QMap<QString, QString> seen = run.observations();
    QCOMPARE(seen.value(QStringLiteral("dialogTitle")), title);
    const QString guid = seen.value(QStringLiteral("crashGuid"));
    const QStringList expected = kept ? QStringList{QStringLiteral("Tessaline_crashreports/"),
                                                    QStringLiteral("Tessaline_crashreports/%1.pending").arg(guid),
                                                    QStringLiteral("Tessaline_crashreports/%1.zip").arg(guid)}
                                      : QStringList();
    // Joined into one string, a mismatch shows the whole tree; comparing the lists would report
    // only the first entry that differs.
    QCOMPARE(treeOf(run.tmpDir()).join(QLatin1Char(' ')), expected.join(QLatin1Char(' ')));
}

// A report the pending store cannot take is not removed with the rest: its
// folder stays, marked unfinished, for the next start to take up.
void tst_Workflow::notKeptStaysForTheNextStart()
{
    JxCrashRun run;
    run.unsetEnv(QStringLiteral("JXCRASHRPT_KEEP_CRASH_FOLDER"));
    // The closed port makes the send fail, and the last option then keeps the report from being
    // stored as pending. Both ways out are blocked, so the crash folder holds the only copy.
    const JxCrashRun::Result result = run.runHost(
        crashArgs(QStringLiteral("127.0.0.1:%1/crashupload").arg(closedPort())) << QStringLiteral("--pending-name-taken"));
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result));
    const QString folder = run.crashFolder();
    // With an empty folder name the two checks below would look in the current directory.
    QVERIFY(!folder.isEmpty());
    QVERIFY(QFile::exists(folder + QStringLiteral("crashinfo.xml")));
    QVERIFY(QFile::exists(folder + QStringLiteral("jxcrash.pending")));
}

// A QCoreApplication is enough and needs no display, since the dialogs belong to the host process.
QTEST_GUILESS_MAIN(tst_Workflow)
#include "tst_workflow.moc"
