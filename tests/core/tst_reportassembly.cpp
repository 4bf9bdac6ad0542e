// SPDX-License-Identifier: MIT
// Report assembly: the files a crash leaves, where they go and how they are
// listed, both in this process and after a real crash in a child; and the
// system profiler stand-in that describes the machine.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>
#include <sys/utsname.h>
#include <unistd.h>

#include "CCrashHandler.h"
#include "CJxBacktrace.h"
#include "JxCrashRun.h"
#include "JxTemporaryFolderOverride.h"
#include "JxReportAssembly_p.h"
#include "JxSystemProfiler_p.h"

namespace {

// Fixed, so listedPaths() can predict the summary's file name, which begins with it. crash() takes
// its GUID from the child's observations instead.
const QString s_guid = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");

// One shape for the descriptor, the summary and the crash log. A file that can't be opened leaves
// everything at its default, so wellFormed is false for a missing file as well as a broken one;
// check exists first to tell them apart.
struct XmlFile
{
    bool exists = false;
    bool wellFormed = false;
    QMap<QString, QString> values; // texts of the few elements the checks read
    QStringList itemNames;         // FileItem names, or FileName texts
    QStringList itemDescriptions;  // FileItem descriptions
};

// Goes through the start elements once, at whatever depth they stand, and picks out the ones the
// checks need. Items keep their document order, which the list comparisons rely on.
XmlFile readXml(const QString &path)
{
    static const QStringList valueElements{QStringLiteral("CrashGUID"), QStringLiteral("AppName"),
                                           QStringLiteral("AppVersion"), QStringLiteral("ProductName")};
    XmlFile result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    result.exists = true;
    QXmlStreamReader xml(&file);
    // atEnd() also turns true on a parse error, so a damaged file ends the loop instead of hanging
    // it, and what was read before the damage is kept.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString name = xml.name().toString();
        if (name == QLatin1String("FileItem")) {
            result.itemNames << xml.attributes().value(QLatin1String("name")).toString();
            result.itemDescriptions << xml.attributes().value(QLatin1String("description")).toString();
        } else if (name == QLatin1String("FileName")) {
            // readElementText() consumes everything up to the end tag and raises an error on a
            // child element, so unexpected markup inside a name shows up as wellFormed being
            // false. Only names are added here, so itemDescriptions gets no entry to match.
            result.itemNames << xml.readElementText();
        } else if (valueElements.contains(name)) {
            // A repeated element replaces the earlier value; the last one in the file wins.
            result.values.insert(name, xml.readElementText());
        }
    }
    // Meaningful only after the loop has read to the end: a document cut short is an error too,
    // and it is noticed only there.
    result.wellFormed = !xml.hasError();
    return result;
}

bool writeFile(const QString &path, const QByteArray &bytes, bool executable = false)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(bytes);
    // Closed before anyone runs it: Linux refuses to execute a file that is still open for
    // writing.
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFile::ExeOwner);
    return true;
}

// Same order as workflowNames in crash(), entry for entry; a change to one list needs the same
// change in the other.
const QStringList s_workflowDescriptions{QStringLiteral("Crash Log"),   QStringLiteral("GL Info"),
                                         QStringLiteral("Printer Info"), QStringLiteral("Mac Info"),
                                         QStringLiteral("HV Crash Report"), QStringLiteral("Report Log")};

// The test host's answers: a dialog, once there is one, is left with Exit.
const QStringList s_answerExit{QStringLiteral("--choice"), QStringLiteral("2"), QStringLiteral("--answer"),
                               QStringLiteral("exit")};

} // namespace

// Each test slot runs once for each row of its _data slot, and init() runs before each of those
// rows.
class tst_ReportAssembly : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void listedPaths_data();
    void listedPaths();
    void profilerOutput_data();
    void profilerOutput();
    void profilerStandIn_data();
    void profilerStandIn();
    void crash_data();
    void crash();

private:
    // Shared by all rows of profilerOutput(), so files of earlier rows are still there when a
    // later row runs.
    QTemporaryDir m_dir;
};

void tst_ReportAssembly::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void tst_ReportAssembly::init()
{
    // A value inherited from the shell would point the profiler elsewhere for the in-process tests
    // and could reach the child processes. The "no profiler" row of crash() sets the variable for
    // its own child only.
    qunsetenv("JXCRASHRPT_SYSTEM_PROFILER");
}

// In this process: the full paths and descriptions the list gets.
void tst_ReportAssembly::listedPaths_data()
{
    QTest::addColumn<QString>("reportFolder"); // "@" stands for a private folder
    QTest::addColumn<bool>("tempExists");
    QTest::addColumn<QString>("collection");   // the prefix of rows 1 to 4; "*": the crash's folder
    QTest::addColumn<bool>("collectionExists");
    QTest::addColumn<bool>("summaryListed");

    // "*" is needed because the crash's folder has a part that isn't known until the assembly has
    // run.
    QTest::newRow("no report folder") << "" << true << "*" << true << true;
    QTest::newRow("report folder") << "@reports/" << true << "@reports/" << true << true;
    // With a root of /tmp/x the crash log becomes /tmp/x/reportscrashinfo.xml, beside the folder
    // "reports" and not in it. It can be written because /tmp/x exists.
    QTest::newRow("report folder without separator: a plain prefix")
        << "@reports" << true << "@reports" << true << true;
    QTest::newRow("report folder that does not exist") << "@missing/" << true << "@missing/" << false << true;
    QTest::newRow("temporary folder that does not exist: no summary") << "" << false << "@gone/" << false << false;
}

void tst_ReportAssembly::listedPaths()
{
    QFETCH(QString, reportFolder);
    QFETCH(bool, tempExists);
    QFETCH(QString, collection);
    QFETCH(bool, collectionExists);
    QFETCH(bool, summaryListed);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString prefix = root.path() + QLatin1Char('/');
    reportFolder.replace(QLatin1Char('@'), prefix);
    collection.replace(QLatin1Char('@'), prefix);
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("reports")));
    const QString temp = prefix + (tempExists ? QStringLiteral("tmp") : QStringLiteral("gone"));
    if (tempExists)
        QVERIFY(QDir().mkpath(temp));
    CCrashHandler *handler = CCrashHandler::GetInstance();
    // Each row assigns the list, folder, name and GUID anew. The run appends to the list, so
    // without this a handler used by an earlier row would bring that row's entries along.
    handler->m_reportFiles = {{QStringLiteral("/home/u/host.log"), QStringLiteral("Host Log")}};
    handler->m_reportFolder = reportFolder;
    QString tempPrefix;
    handler->m_appName = QStringLiteral("Tessaline");
    handler->m_crashGuid = s_guid;
    {
        // Declared before the assembly so that it outlives it: locals are destroyed in reverse
        // order. The prefix is copied out of the block because the checks below still need it.
        const JxTemporaryFolderOverride temporaryFolder(temp);
        JxReportAssembly assembly(handler);
        assembly.run();
        tempPrefix = assembly.context().tempPrefix;
        // Resolved only now, after run(), from the prefix the assembly chose.
        if (collection == QLatin1String("*"))
            collection = tempPrefix;
        QCOMPARE(assembly.context().collectionFolder, collection);
    }
    // A new folder of the crash's own where it can be made; the temporary
    // folder itself otherwise.
    if (tempExists) {
        // The path is escaped because characters such as a dot have a meaning in a pattern. A
        // prefix like <temp>/jxcrashrpt-aB3dE9/ matches: six characters, no further level, and the
        // closing separator that lets file names be appended directly.
        QVERIFY2(QRegularExpression(QStringLiteral("^%1/jxcrashrpt-[^/]{6}/$").arg(QRegularExpression::escape(temp)))
                     .match(tempPrefix).hasMatch(), qPrintable(tempPrefix));
        // Octal: the owner may read, write and enter, and group and others get nothing.
        QCOMPARE(jxFileMode(tempPrefix), 0700);
    } else {
        QCOMPARE(tempPrefix, temp + QLatin1Char('/'));
    }

    // The host's own entry stays first and the assembly's follow. Comparing whole lists checks
    // order, paths and descriptions, and that nothing extra was added.
    JxReportFileList expected{
        {QStringLiteral("/home/u/host.log"), QStringLiteral("Host Log")},
        {collection + QStringLiteral("crashinfo.xml"), QStringLiteral("Crash Log")},
        {collection + QStringLiteral("gl_info.txt"), QStringLiteral("GL Info")},
        {collection + QStringLiteral("printer_info.txt"), QStringLiteral("Printer Info")},
        {collection + QStringLiteral("mac_info.txt"), QStringLiteral("Mac Info")},
    };
    // Appended here and not afterwards because the summary comes before the descriptor in the
    // list.
    if (summaryListed)
        expected.append({tempPrefix + s_guid + QStringLiteral("upload.xml"), QStringLiteral("HV Crash Report")});
    expected.append({tempPrefix + QStringLiteral("crashrpt.xml"), QStringLiteral("Report Log")});
    QCOMPARE(handler->m_reportFiles, expected);

    // Written where the folders exist; the folders themselves are never made.
    QCOMPARE(QFileInfo::exists(collection + QStringLiteral("crashinfo.xml")), collectionExists);
    // Listed above all the same: an entry in the list doesn't promise a file on disk.
    QVERIFY(!QFileInfo::exists(collection + QStringLiteral("gl_info.txt")));
    QVERIFY(!QFileInfo::exists(prefix + QStringLiteral("missing")));
    QVERIFY(!QFileInfo::exists(prefix + QStringLiteral("gone")));
    QCOMPARE(QFileInfo::exists(tempPrefix + QStringLiteral("crashrpt.xml")), tempExists);
}

// The profiler's standard output as it reaches the file.
void tst_ReportAssembly::profilerOutput_data()
{
    QTest::addColumn<QByteArray>("script"); // empty: no such program
    QTest::addColumn<bool>("written");
    QTest::addColumn<QByteArray>("content");

    // The doubled backslashes leave the octal escapes for the shell's printf: \303\251 is é,
    // \342\202\254 is € and \000 is the NUL. The expected bytes end at "line", so "after" is
    // dropped and no newline is added.
    QTest::newRow("text up to the first NUL, as UTF-8")
        << QByteArray("#!/bin/sh\nprintf 'caf\\303\\251 \\342\\202\\254\\nline\\000after'\n") << true
        << QByteArray("caf\xC3\xA9 \xE2\x82\xAC\nline");
    // Still counts as written: the earlier content must be replaced by an empty file, unlike in
    // the missing tool row.
    QTest::newRow("no output") << QByteArray("#!/bin/sh\nexit 0\n") << true << QByteArray();
    QTest::newRow("failing tool: its output still counts")
        << QByteArray("#!/bin/sh\necho partial\nexit 3\n") << true << QByteArray("partial\n");
    QTest::newRow("missing tool: the earlier file stays") << QByteArray() << false << QByteArray("earlier");
}

void tst_ReportAssembly::profilerOutput()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, written);
    QFETCH(QByteArray, content);

    // Gives each row a program name of its own. The missing tool row depends on it: as the fourth
    // row it asks for profiler4, which nobody created, while a fixed name would find the script of
    // the row before.
    static int runs = 0;
    const QString program = m_dir.filePath(QStringLiteral("profiler%1").arg(++runs));
    if (!script.isEmpty())
        QVERIFY(writeFile(program, script, true));
    const QString output = m_dir.filePath(QStringLiteral("printer_info.txt"));
    // Known content beforehand shows whether the call replaced the file or left it alone.
    QVERIFY(writeFile(output, "earlier"));

    QProcess process;
    QCOMPARE(JxSystemProfiler::writeOutput(process, program, {QStringLiteral("SPPrintersDataType")}, output), written);
    QCOMPARE(jxReadFile(output), content);
}

// The stand-in the library finds next to itself.
void tst_ReportAssembly::profilerStandIn_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("mustHave");

    QTest::newRow("printers") << QStringList{"SPPrintersDataType"} << QStringList{"Printers:"};
    // The values as the system gives them, whole lines.
    struct utsname names;
    QVERIFY(uname(&names) == 0);
    // The first two are checked by label only. The others carry their indent and newline, so extra
    // text after the value, as in "Architecture: x86_64 (something)", doesn't match.
    QStringList overview{"System Version: ", "Memory: ",
                         QStringLiteral("    Kernel Version: %1 %2\n").arg(QLatin1String(names.sysname), QLatin1String(names.release)),
                         QStringLiteral("    Architecture: %1\n").arg(QLatin1String(names.machine)),
                         QStringLiteral("    Number of Processors: %1\n").arg(sysconf(_SC_NPROCESSORS_ONLN))};
    // The multiline option lets ^ and $ match at each line of the file. Of several processors only
    // the first match is used.
    const QRegularExpression model(QStringLiteral("^model name\\s*:\\s*(.*)$"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch cpu = model.match(QString::fromUtf8(jxReadFile(QStringLiteral("/proc/cpuinfo"))));
    // Some architectures give no "model name" line; then only the label is required.
    overview << (cpu.hasMatch() ? QStringLiteral("    Processor Name: %1\n").arg(cpu.captured(1)) : QStringLiteral("Processor Name: "));
    QTest::newRow("machine overview") << QStringList() << overview;
}

void tst_ReportAssembly::profilerStandIn()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, mustHave);

    const QString program = JxSystemProfiler::programPath();
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
    QProcess process;
    process.start(program, args);
    QVERIFY(process.waitForFinished(10000));
    // Checked before the exit code, which has no meaning if the process crashed.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    for (const QString &text : mustHave)
        QVERIFY2(out.contains(text), qPrintable(out));
    const bool printers = !args.isEmpty();
    // Only without lpstat is the answer known in advance; with it, the output depends on the
    // printers of the machine running the test.
    if (printers && QStandardPaths::findExecutable(QStringLiteral("lpstat")).isEmpty())
        QVERIFY2(out.contains(QLatin1String("No printer is configured.")), qPrintable(out));

    // The report leaves the machine.
    const QString host = QSysInfo::machineHostName();
    // Very short names are skipped, here and for the user below, because they can occur in
    // ordinary words: a user "me" would be found in "Processor Name".
    if (host.size() > 2)
        QVERIFY2(!out.contains(host, Qt::CaseInsensitive), qPrintable(out));
    // LOGNAME is read only if USER isn't set at all.
    const QString user = qEnvironmentVariable("USER", qEnvironmentVariable("LOGNAME"));
    if (user.size() > 2)
        QVERIFY2(!out.contains(user), qPrintable(out));
    QVERIFY2(!QRegularExpression(QStringLiteral("\\b\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\b")).match(out).hasMatch(),
             qPrintable(out));
}

// A real crash in a child: the files it leaves and their list.
void tst_ReportAssembly::crash_data()
{
    QTest::addColumn<QString>("thread");
    QTest::addColumn<QString>("signal");
    QTest::addColumn<QString>("reportFolder"); // "" none, "reports/" exists, "missing/" does not
    QTest::addColumn<bool>("profiler");
    QTest::addColumn<QString>("appName");
    QTest::addColumn<QStringList>("hostFiles");     // added before the crash
    QTest::addColumn<QStringList>("callbackFiles"); // added in the callback

    const QString app = QStringLiteral("JX Test Host");
    QTest::newRow("main thread") << "main" << "bus" << "" << true << app << QStringList() << QStringList();
    QTest::newRow("worker") << "worker" << "fpe" << "" << true << app << QStringList() << QStringList();
    QTest::newRow("worker, report folder, host files")
        << "worker" << "bus" << "reports/" << true << app << QStringList{"/home/u/host.log=Host Log"}
        << QStringList{"/home/u/last.txt=Last Words"};
    // The same host file twice on purpose: both entries must appear, so duplicates are not merged.
    QTest::newRow("main thread, report folder, host files")
        << "main" << "ill" << "reports/" << true << app
        << QStringList{"/home/u/a.log=A", "/home/u/a.log=A"} << QStringList{"/home/u/b.dmp=B"};
    QTest::newRow("unhandled exception, report folder that does not exist")
        << "worker" << "unhandled" << "missing/" << true << app << QStringList() << QStringList();
    QTest::newRow("no profiler") << "main" << "bus" << "reports/" << false << app << QStringList() << QStringList();
    // XML 1.0 can't hold these control characters even escaped, so they must vanish, while the
    // markup characters must survive. Each text has a different one, and crash() removes exactly
    // that one from what it expects. In the literals, the character after each \x escape must not
    // be a hex digit, or it would become part of the escape.
    QTest::newRow("control characters and markup in the texts")
        << "worker" << "bus" << "" << true << QStringLiteral("Bad\x01 <App> & \"Co\"")
        << QStringList{QStringLiteral("/home/u/we\x02ird.txt=De\x1Bsc <&>")} << QStringList();
}

void tst_ReportAssembly::crash()
{
    QFETCH(QString, thread);
    QFETCH(QString, signal);
    QFETCH(QString, reportFolder);
    QFETCH(bool, profiler);
    QFETCH(QString, appName);
    QFETCH(QStringList, hostFiles);
    QFETCH(QStringList, callbackFiles);

    JxCrashRun run;
    QVERIFY(QDir(run.root()).mkpath(QStringLiteral("reports")));
    if (!profiler)
        run.setEnv(QStringLiteral("JXCRASHRPT_SYSTEM_PROFILER"), run.root() + QStringLiteral("/no/system_profiler"));
    // The closing separator comes from the row's value, so file names can be appended to the
    // folder as it is.
    const QString folder = reportFolder.isEmpty() ? QString() : run.root() + QLatin1Char('/') + reportFolder;
    QStringList args{QStringLiteral("--signal"), signal, QStringLiteral("--thread"), thread,
                     QStringLiteral("--app-name"), appName};
    args << s_answerExit;
    if (!folder.isEmpty())
        args << QStringLiteral("--report-folder") << folder;
    for (const QString &file : hostFiles)
        args << QStringLiteral("--add-file") << file;
    for (const QString &file : callbackFiles)
        args << QStringLiteral("--callback-add-file") << file;

    const JxCrashRun::Result result = run.runHost(args);
    // Although the host raised a signal or threw, it must end normally with code 0.
    QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result).constData());

    // The callback came first, on the main thread, before any report file.
    const QMap<QString, QString> seen = run.observations();
    QCOMPARE(seen.value(QStringLiteral("callback")), QStringLiteral("1"));
    QCOMPARE(seen.value(QStringLiteral("callbackArgumentNull")), QStringLiteral("1"));
    QCOMPARE(seen.value(QStringLiteral("callbackThread")), seen.value(QStringLiteral("mainThread")));
    // Only the files added before the crash count here; those the callback adds come later.
    QCOMPARE(seen.value(QStringLiteral("filesAtCallback")), QString::number(hostFiles.size()));
    QCOMPARE(seen.value(QStringLiteral("crashLogExistedAtCallback")), QStringLiteral("0"));
    const QString guid = seen.value(QStringLiteral("crashGuid"));
    // 32 hexadecimal digits and four hyphens, without braces, the form s_guid has.
    QCOMPARE(guid.size(), 36);

    QStringList hostNames, hostDescriptions;
    // Host files first, then the callback's, as the list must have them. "/home/u/last.txt=Last
    // Words" is split at the first equals sign into the name last.txt and the description Last
    // Words; the XML files give names without folders.
    for (const QString &entry : hostFiles + callbackFiles) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        hostNames << QFileInfo(entry.left(eq)).fileName().remove(QChar(0x2));
        hostDescriptions << entry.mid(eq + 1).remove(QChar(0x1B));
    }
    const QStringList workflowNames{QStringLiteral("crashinfo.xml"), QStringLiteral("gl_info.txt"),
                                    QStringLiteral("printer_info.txt"), QStringLiteral("mac_info.txt"),
                                    guid + QStringLiteral("upload.xml"), QStringLiteral("crashrpt.xml")};

    // The descriptor names every listed file, itself included, in list order.
    const QString temp = run.crashFolder();
    const XmlFile descriptor = readXml(temp + QStringLiteral("crashrpt.xml"));
    QVERIFY(descriptor.exists);
    QVERIFY(descriptor.wellFormed);
    QCOMPARE(descriptor.itemNames, hostNames + workflowNames);
    QCOMPARE(descriptor.itemDescriptions, hostDescriptions + s_workflowDescriptions);
    QCOMPARE(descriptor.values.value(QStringLiteral("CrashGUID")), guid);
    // Removes from a copy, since remove() changes the string in place and appName is needed again
    // for the summary.
    QCOMPARE(descriptor.values.value(QStringLiteral("AppName")), QString(appName).remove(QChar(0x1)));
    QCOMPARE(descriptor.values.value(QStringLiteral("AppVersion")), QStringLiteral("2.5.1"));

    // The summary describes the files before it: not itself, not the descriptor.
    const XmlFile summary = readXml(temp + guid + QStringLiteral("upload.xml"));
    QVERIFY(summary.exists);
    QVERIFY(summary.wellFormed);
    // The first four are the crash log, GL, printer and machine files, after the host's own.
    QCOMPARE(summary.itemNames, hostNames + workflowNames.mid(0, 4));
    QCOMPARE(summary.values.value(QStringLiteral("ProductName")), QString(appName).remove(QChar(0x1)));

    // Rows 1 to 4 in the collection folder, which is never made.
    const QString collection = folder.isEmpty() ? temp : folder;
    const bool collectionExists = reportFolder != QLatin1String("missing/");
    QCOMPARE(QFileInfo::exists(run.root() + QStringLiteral("/missing")), false);
    const XmlFile crashLog = readXml(collection + QStringLiteral("crashinfo.xml"));
    QCOMPARE(crashLog.exists, collectionExists);
    if (collectionExists)
        QVERIFY(crashLog.wellFormed);
    QVERIFY(!QFileInfo::exists(collection + QStringLiteral("gl_info.txt")));
    // Both need a profiler that runs and a folder that exists; the descriptor lists them either
    // way, as compared above.
    for (const char *name : {"printer_info.txt", "mac_info.txt"}) {
        const QFileInfo info(collection + QLatin1String(name));
        QCOMPARE(info.exists(), collectionExists && profiler);
        if (info.exists())
            QVERIFY2(info.size() > 0, name);
    }
    // With a report folder given, the two places must not mix: rows 1 to 4 don't fall back to the
    // crash folder even if the report folder is missing, and the descriptor stays out of the
    // report folder.
    if (!folder.isEmpty()) {
        for (const char *name : {"crashinfo.xml", "printer_info.txt", "mac_info.txt"})
            QVERIFY2(!QFileInfo::exists(temp + QLatin1String(name)), name);
        QVERIFY(!QFileInfo::exists(collection + QStringLiteral("crashrpt.xml")));
    }
}

QTEST_MAIN(tst_ReportAssembly)
#include "tst_reportassembly.moc"
