// SPDX-License-Identifier: MIT
// Each crash's report is private and its own: a folder of its own per
// crash, files only the user can read, no link followed, and a fallback
// folder that nobody else controls.
#include <QDir>
#include <QFile>
#include <QtTest>
#include "JxTestZip.h"
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "JxCrashRun.h"

namespace {

// Choice 1 agrees to sending, but the address is a local port on which these tests start no
// collector; the report must then turn up in a fallback folder, where keptArchives() looks for it.
const QStringList s_keepInFallback = {QStringLiteral("--choice"), QStringLiteral("1"), QStringLiteral("--upload"),
                                      QStringLiteral("127.0.0.1:9/crashupload")};

QString element(const QByteArray &xml, const QString &name)
{
    QXmlStreamReader reader(xml);
    // The reader also counts as at its end after a parse error, so the loop stops on a broken
    // document and an empty string comes back if the element was not reached.
    while (!reader.atEnd())
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == name)
            return reader.readElementText();
    return QString();
}

QString guidOf(const QString &observations)
{
    // 10 is the length of "crashGuid=", so what follows the equals sign is returned; the result is
    // empty when the host wrote no such line.
    for (const QByteArray &line : jxReadFile(observations).split('\n'))
        if (line.startsWith("crashGuid="))
            return QString::fromUtf8(line.mid(10));
    return QString();
}

// Every fallback copy of the crash, wherever it was kept.
QStringList keptArchives(const JxCrashRun &run, const QString &guid)
{
    QStringList found;
    const QDir temp(run.tmpDir());
    // The wildcard takes in the usual folder and the names with a suffix that stand in for it.
    // Links are left out, so a copy written through a planted link does not count as kept.
    for (const QString &folder : temp.entryList({QStringLiteral("Tessaline_crashreports*")}, QDir::Dirs | QDir::NoSymLinks))
        if (QFile::exists(temp.filePath(folder + QLatin1Char('/') + guid + QStringLiteral(".zip"))))
            found << temp.filePath(folder + QLatin1Char('/') + guid + QStringLiteral(".zip"));
    return found;
}

// Runs the test host with the umask that exposes the most.
JxCrashRun::Result runHostOpenUmask(JxCrashRun &run, const QStringList &args)
{
    // The child process inherits the umask. With 0 nothing is masked off: a file created with mode
    // 0666 really gets 0666, where a common umask of 022 would have turned it into 0644 and hidden
    // part of the lapse.
    const mode_t saved = umask(0);
    const JxCrashRun::Result result = run.runHost(args, 30000);
    // The old value must come back, as it applies to the whole process, and so to the files later
    // rows create.
    umask(saved);
    return result;
}

} // namespace

class tst_PrivateReports : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void simultaneousCrashesKeepTheirOwnFiles();
    void readableByTheUserAlone_data();
    void readableByTheUserAlone();
    void plantedLinksNotFollowed_data();
    void plantedLinksNotFollowed();
    void fallbackFolderNotTheUsers_data();
    void fallbackFolderNotTheUsers();
};

// Two applications with one temporary folder crash together, again and
// again: each archive carries its own descriptor, never the other's.
void tst_PrivateReports::simultaneousCrashesKeepTheirOwnFiles()
{
    JxCrashRun run;
    for (int round = 0; round < 8; ++round) {
        const QStringList names = {QStringLiteral("Alpha %1").arg(round), QStringLiteral("Beta %1").arg(round)};
        JxCrashRun::Result results[2];
        std::thread hosts[2];
        for (int i = 0; i < 2; ++i) {
            // i is captured by value because the loop goes on changing it while the threads run;
            // each thread writes only to its own slot of results.
            hosts[i] = std::thread([&run, &results, &names, i, round] {
                // Each host writes observations to its own file, such as obs-3-1 for the second
                // host of round 3, since a shared one would mix the GUIDs.
                results[i] = run.run(jxTestHostPath(),
                                     QStringList{QStringLiteral("--out"), run.root() + QStringLiteral("/obs-%1-%2").arg(round).arg(i),
                                                 QStringLiteral("--app-name"), names.at(i), QStringLiteral("--signal"),
                                                 QStringLiteral("bus")} + s_keepInFallback,
                                     30000);
            });
        }
        // Both threads are joined before the first check: a failing QVERIFY returns, and
        // destroying a thread that is still joinable ends the test program.
        for (std::thread &host : hosts)
            host.join();
        for (int i = 0; i < 2; ++i) {
            QVERIFY2(results[i].finished && !results[i].crashed && results[i].exitCode == 0, describe(results[i]));
            const QString guid = guidOf(run.root() + QStringLiteral("/obs-%1-%2").arg(round).arg(i));
            const QStringList kept = keptArchives(run, guid);
            // One copy exactly: none lost to the other host, and none kept in two folders.
            QCOMPARE(kept.size(), 1);
            JxTestZip archive = JxTestZip::fromFile(kept.first());
            const QByteArray descriptor = archive.fileData(QStringLiteral("crashrpt.xml"));
            QCOMPARE(element(descriptor, QStringLiteral("CrashGUID")), guid);
            QCOMPARE(element(descriptor, QStringLiteral("AppName")), names.at(i));
            QVERIFY(!archive.fileData(guid + QStringLiteral("upload.xml")).isEmpty());
        }
    }
}

void tst_PrivateReports::readableByTheUserAlone_data()
{
    QTest::addColumn<QString>("how"); // fallback, report-folder, save
    QTest::newRow("kept in the fallback folder") << "fallback";
    QTest::newRow("the host's report folder") << "report-folder";
    QTest::newRow("saved by the user") << "save";
}

// With umask 0, still: the crash's folder 0700, every file in it 0600, and
// the same for the host's report folder, the fallback copy and a saved archive.
void tst_PrivateReports::readableByTheUserAlone()
{
    QFETCH(QString, how);
    JxCrashRun run;
    const QString reports = run.root() + QStringLiteral("/reports/");
    const QString saved = run.root() + QStringLiteral("/saved/report");
    QVERIFY(QDir().mkpath(reports) && QDir().mkpath(QFileInfo(saved).path()));
    QStringList args = {QStringLiteral("--signal"), QStringLiteral("fpe")};
    if (how == QLatin1String("save"))
        args << QStringLiteral("--answer") << QStringLiteral("save") << QStringLiteral("--save-as") << saved;
    else
        args << s_keepInFallback;
    if (how == QLatin1String("report-folder"))
        args << QStringLiteral("--report-folder") << reports;
    const JxCrashRun::Result result = runHostOpenUmask(run, args);
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result));

    const QString crashFolder = run.crashFolder();
    QVERIFY(!crashFolder.isEmpty());
    QCOMPARE(jxFileMode(crashFolder), 0700);
    QStringList files;
    // The report folder stays empty unless the row passes it to the host, so listing it adds
    // nothing in the other rows.
    for (const QString &folder : {crashFolder, reports})
        for (const QFileInfo &info : QDir(folder).entryInfoList(QDir::Files))
            files << info.filePath();
    // Guards against a check that passes because there was little or nothing to look at.
    QVERIFY(files.size() >= 4);
    if (how == QLatin1String("save")) {
        files << saved + QStringLiteral(".zip");
    } else {
        const QString fallback = run.tmpDir() + QStringLiteral("/Tessaline_crashreports");
        QCOMPARE(jxFileMode(fallback), 0700);
        const QStringList kept = keptArchives(run, run.observations().value(QStringLiteral("crashGuid")));
        QCOMPARE(kept.size(), 1);
        files << kept;
    }
    for (const QString &file : std::as_const(files))
        QVERIFY2(jxFileMode(file) == 0600, qPrintable(QStringLiteral("%1: %2").arg(file).arg(jxFileMode(file), 0, 8)));
}

void tst_PrivateReports::plantedLinksNotFollowed_data()
{
    QTest::addColumn<QStringList>("links"); // names, under the root, linked to the victim
    QTest::addColumn<QStringList>("args");
    // The @ stands for the run's root, which is known only once the test runs; the link names are
    // taken under the same root.
    QTest::newRow("the host's report folder")
        << QStringList{"reports/crashinfo.xml", "reports/printer_info.txt", "reports/mac_info.txt"}
        << QStringList{"--report-folder", "@/reports/"} + s_keepInFallback;
    QTest::newRow("the name the user saves under")
        << QStringList{"saved/report.zip"} << QStringList{"--answer", "save", "--save-as", "@/saved/report"};
}

// A link planted under a name that is still predictable is not written
// through: its target keeps its content, and the crash still ends well.
void tst_PrivateReports::plantedLinksNotFollowed()
{
    QFETCH(QStringList, links);
    QFETCH(QStringList, args);
    JxCrashRun run;
    const QString victim = run.root() + QStringLiteral("/victim.txt");
    QFile file(victim);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("precious\n");
    file.close();
    for (const QString &link : links) {
        const QString path = run.root() + QLatin1Char('/') + link;
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QVERIFY(QFile::link(victim, path));
    }
    args.replaceInStrings(QStringLiteral("@"), run.root());
    const JxCrashRun::Result result = run.runHost(QStringList{QStringLiteral("--signal"), QStringLiteral("ill")} + args, 30000);
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result));
    QCOMPARE(jxReadFile(victim), QByteArray("precious\n"));
    // The link must still be a link: neither replaced by the report nor removed.
    for (const QString &link : links)
        QVERIFY(QFileInfo(run.root() + QLatin1Char('/') + link).isSymLink());
    // Only the row with s_keepInFallback passes --choice; there the links in the report folder
    // must not cost the fallback copy. The saving row expects none.
    if (args.contains(QStringLiteral("--choice")))
        QCOMPARE(keptArchives(run, run.observations().value(QStringLiteral("crashGuid"))).size(), 1);
}

void tst_PrivateReports::fallbackFolderNotTheUsers_data()
{
    // What stands under the usual name (and under the user's own second
    // choice), and where the copy must then be: "usual", "own" or "made".
    QTest::addColumn<QString>("usual");
    // Empty leaves the second name free, so that the folder can be created there during the crash.
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("expected");
    QTest::newRow("open to everyone (0777)") << "0777" << "" << "own";
    QTest::newRow("writable by the group") << "0770" << "" << "own";
    QTest::newRow("owned by another user") << "other" << "" << "own";
    QTest::newRow("a link to a folder") << "link" << "" << "own";
    QTest::newRow("a file") << "file" << "" << "own";
    QTest::newRow("the second choice taken too") << "0777" << "0777" << "made";
    // This folder is accepted, but its mode must drop from 0755 to 0700, which the last checks of
    // the test demand.
    QTest::newRow("the user's own, readable by others: used, closed") << "0755" << "" << "usual";
}

void tst_PrivateReports::fallbackFolderNotTheUsers()
{
    QFETCH(QString, usual);
    QFETCH(QString, second);
    QFETCH(QString, expected);
    JxCrashRun run;
    const QString uid = QString::number(geteuid());
    const QString usualPath = run.tmpDir() + QStringLiteral("/Tessaline_crashreports");
    // For user id 1000 this ends in Tessaline_crashreports-1000; the folder of last resort has a
    // further dash and suffix after that.
    const QString ownPath = usualPath + QLatin1Char('-') + uid;
    const QString elsewhere = run.root() + QStringLiteral("/elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    // Puts one obstacle under a path and tells whether that worked. The words come first, since
    // what is left is read as an octal mode: "other" read that way would give 0.
    auto plant = [&](const QString &what, const QString &path) {
        if (what == QLatin1String("link"))
            return QFile::link(elsewhere, path);
        if (what == QLatin1String("file")) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly);
        }
        if (!QDir().mkpath(path))
            return false;
        if (what == QLatin1String("other"))
            return chown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
        // chmod() sets the mode exactly, where the mode of a newly made folder is cut down by the
        // umask: 0777 would commonly end as 0755.
        return chmod(QFile::encodeName(path).constData(), mode_t(what.toInt(nullptr, 8))) == 0;
    };
    if (usual == QLatin1String("other") && geteuid() != 0)
        QSKIP("giving a folder to another user needs root");
    QVERIFY(plant(usual, usualPath));
    if (!second.isEmpty())
        QVERIFY(plant(second, ownPath));

    const JxCrashRun::Result result = run.runHost(QStringList{QStringLiteral("--signal"), QStringLiteral("bus")} + s_keepInFallback, 30000);
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result));
    const QString guid = run.observations().value(QStringLiteral("crashGuid"));
    const QStringList kept = keptArchives(run, guid);
    QCOMPARE(kept.size(), 1);
    const QString folder = QFileInfo(kept.first()).path();
    // "made" has no fixed name, so only its beginning is checked. The dash matters: without it the
    // plain second choice would pass as well.
    if (expected == QLatin1String("usual"))
        QCOMPARE(folder, usualPath);
    else if (expected == QLatin1String("own"))
        QCOMPARE(folder, ownPath);
    else
        QVERIFY2(folder.startsWith(ownPath + QLatin1Char('-')), qPrintable(folder));
    QCOMPARE(jxFileMode(folder), 0700);
    QCOMPARE(jxFileMode(kept.first()), 0600);
    // Matters for the link row: the copy must not have landed in the link's target. In the other
    // rows the folder has no part in the run.
    QVERIFY(QDir(elsewhere).isEmpty());
}

QTEST_GUILESS_MAIN(tst_PrivateReports)
#include "tst_privatereports.moc"
