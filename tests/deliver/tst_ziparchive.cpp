// SPDX-License-Identifier: MIT
#include "CCrashHandler.h"
#include "JxTemporaryFolderOverride.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <sys/stat.h>

#include "CJxZipWriter_p.h"
#include "JxArchivePlan_p.h"
#include "JxTestZip.h"

// Reads the report archive back as the collector does.
class tst_ZipArchive : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init() and cleanup() around each test function, and once for each row where a
    // function has data. A slot whose name ends in _data fills the table for the slot of the same
    // name without that ending.
    void init();
    void cleanup();
    void entries_data();
    void entries();
    void archiveName_data();
    void archiveName();
    void nothingToArchive_data();
    void nothingToArchive();
    void sizeLimits_data();
    void sizeLimits();
    void writerFormat_data();
    void writerFormat();
    void writerReportsIncomplete();
    void readsAsTheArchivesBefore();

private:
    // Borrowed from GetInstance() and never deleted here. The same handler serves every row, so
    // whatever a test leaves in it reaches the next one unless init() clears it.
    CCrashHandler *m_handler = nullptr;
    // Owned: made in init() and deleted in cleanup(), which also removes from disk what a test
    // wrote inside it.
    QTemporaryDir *m_scratch = nullptr;
    // Points into m_scratch, so it has to be released before that folder goes.
    std::unique_ptr<JxTemporaryFolderOverride> m_temporaryFolder;
    // The current directory belongs to the whole process, and several tests move it into the
    // scratch folder.
    QString m_savedCwd;
};

void tst_ZipArchive::init()
{
    m_handler = CCrashHandler::GetInstance();
    // Without this the files of the row before would still be listed, and their entries would turn
    // up in this row's archive.
    m_handler->m_reportFiles.clear();
    m_handler->m_zipPath.clear();
    m_scratch = new QTemporaryDir;
    QVERIFY(m_scratch->isValid());
    QDir(m_scratch->path()).mkpath(QStringLiteral("tmp"));
    // The temporary folder is where relative report paths belong.
    m_temporaryFolder = std::make_unique<JxTemporaryFolderOverride>(m_scratch->filePath(QStringLiteral("tmp")));
    m_savedCwd = QDir::currentPath();
}

void tst_ZipArchive::cleanup()
{
    // Leave the scratch folder before it is deleted, or the process would stand in a folder that
    // is gone and the next init() would save that as the place to return to.
    QDir::setCurrent(m_savedCwd);
    m_temporaryFolder.reset();
    delete m_scratch;
    m_scratch = nullptr;
}

// Each file is "path:content" (created), "path/" (a folder), "path|" (a FIFO
// with no writer) or "path" (listed, never created). Paths starting with "tmp/" are listed relative to
// the temporary folder, the others by their full path.
void tst_ZipArchive::entries_data()
{
    // "names" and "contents" run in parallel, entry by entry, and say what the archive must hold.
    // "files" can be longer, since some of what is listed has to be left out.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("contents");

    QTest::newRow("names and order of the list")
        << QStringList{"r/crashinfo.xml:<log/>", "r/b.txt:bee", "r/a.txt:ay"}
        << QStringList{"crashinfo.xml", "b.txt", "a.txt"} << QStringList{"<log/>", "bee", "ay"};
    QTest::newRow("empty file gives an empty entry")
        << QStringList{"r/empty.txt:", "r/x.txt:x"} << QStringList{"empty.txt", "x.txt"} << QStringList{"", "x"};
    // Gaps at the start, in the middle and at the end, so that a skipped file can neither shift
    // the others nor end the list early.
    QTest::newRow("missing files left out")
        << QStringList{"r/gone1.txt", "r/a.txt:a", "r/gone2.txt", "r/b.txt:b", "r/gone3.txt"}
        << QStringList{"a.txt", "b.txt"} << QStringList{"a", "b"};
    QTest::newRow("a folder in the list is left out")
        << QStringList{"r/sub/", "r/a.txt:a"} << QStringList{"a.txt"} << QStringList{"a"};
    // Opening a FIFO for reading waits for a writer, and /dev/zero never comes to an end, so
    // reading either as a plain file would hang the crash report.
    QTest::newRow("a FIFO with no writer and a device are left out, without blocking")
        << QStringList{"r/pipe|", "/dev/zero", "r/a.txt:a"} << QStringList{"a.txt"} << QStringList{"a"};
    // The two contents differ in length as well as in text, so swapped entries cannot pass.
    QTest::newRow("same file name in two folders, in list order")
        << QStringList{"one/info.txt:first", "two/info.txt:second!"} << QStringList{"info.txt", "info.txt"}
        << QStringList{"first", "second!"};
    QTest::newRow("same path listed twice")
        << QStringList{"r/a.txt:a", "r/a.txt:a"} << QStringList{"a.txt", "a.txt"} << QStringList{"a", "a"};
    // An archive is still expected here, a valid one with no entries, unlike the empty list in
    // nothingToArchive().
    QTest::newRow("every file missing leaves an archive with no entries")
        << QStringList{"r/gone1.txt", "r/gone2.txt"} << QStringList{} << QStringList{};
    QTest::newRow("relative path resolved against the temporary folder")
        << QStringList{"tmp/12345upload.xml:<summary/>", "r/a.txt:a"} << QStringList{"12345upload.xml", "a.txt"}
        << QStringList{"<summary/>", "a"};
}

// Creates and lists the row's files, archives them from an unrelated current directory, then reads
// the archive back and compares names and contents in order.
void tst_ZipArchive::entries()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, names);
    QFETCH(QStringList, contents);

    const QDir scratch(m_scratch->path());
    for (const QString &entry : files) {
        // The colon tells an empty file from a missing one: "r/empty.txt:" has it at 11 and gives
        // a file of no bytes, while "r/gone1.txt" gives -1 and nothing is created.
        const qsizetype colon = entry.indexOf(QLatin1Char(':'));
        QString path = colon < 0 ? entry : entry.left(colon);
        if (path.endsWith(QLatin1Char('/'))) {
            QVERIFY(scratch.mkpath(path));
        } else if (path.endsWith(QLatin1Char('|'))) {
            // The mark is not part of the name; the path without it is both created and listed
            // below.
            path.chop(1);
            scratch.mkpath(QFileInfo(path).path());
            QCOMPARE(mkfifo(QFile::encodeName(scratch.filePath(path)).constData(), 0600), 0);
        } else if (colon >= 0) {
            scratch.mkpath(QFileInfo(path).path());
            // Local to this branch, so the file is flushed and closed before the archive is made.
            QFile file(scratch.filePath(path));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(entry.mid(colon + 1).toUtf8());
        }
        // "tmp/12345upload.xml" is listed as "12345upload.xml", which can only be found through
        // the temporary folder. An absolute path such as "/dev/zero" passes through filePath()
        // unchanged.
        const QString listed = path.startsWith(QLatin1String("tmp/")) ? path.mid(4) : scratch.filePath(path);
        m_handler->AddFile(listed, QStringLiteral("description"));
    }

    // The current directory is somewhere unrelated, and must stay there.
    const QString cwd = scratch.filePath(QStringLiteral("cwd"));
    QVERIFY(scratch.mkpath(QStringLiteral("cwd")));
    QVERIFY(QDir::setCurrent(cwd));

    const QString name = scratch.filePath(QStringLiteral("out/report"));
    scratch.mkpath(QStringLiteral("out"));
    m_handler->createZipArchive(name);
    // The system reports the current directory with symbolic links resolved, and the scratch path
    // may contain some, so the expected path is made canonical too.
    QCOMPARE(QDir::currentPath(), QDir(cwd).canonicalPath());
    QCOMPARE(m_handler->m_zipPath, name + QStringLiteral(".zip"));

    JxTestZip reader = JxTestZip::fromFile(m_handler->m_zipPath);
    QVERIFY2(reader.isValid(), qPrintable(reader.error()));
    // A mismatch returns from the test here, which keeps contents.at(i) below within its list.
    QCOMPARE(reader.names(), names);
    for (int i = 0; i < reader.entries().size(); ++i)
        QCOMPARE(reader.data(reader.entries().at(i)), contents.at(i).toUtf8());
}

void tst_ZipArchive::archiveName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("archive");
    QTest::newRow("report gives report.zip") << "report" << "report.zip";
    // The suffix is added to whatever name is given, even one that already ends in it.
    QTest::newRow("report.zip gives report.zip.zip") << "report.zip" << "report.zip.zip";
}

void tst_ZipArchive::archiveName()
{
    QFETCH(QString, name);
    QFETCH(QString, archive);
    const QDir scratch(m_scratch->path());
    QFile file(scratch.filePath(QStringLiteral("a.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("a");
    // This file object lives to the end of the function, so without an explicit close its byte
    // could still be in the buffer when the archive is made.
    file.close();
    m_handler->AddFile(file.fileName(), QString());

    // A relative archive name is taken relative to the current directory.
    QVERIFY(QDir::setCurrent(m_scratch->path()));
    m_handler->createZipArchive(name);
    QCOMPARE(m_handler->m_zipPath, archive);
    QVERIFY(QFile::exists(scratch.filePath(archive)));
    // The trailing star also catches a second archive under another name, such as "report.zip"
    // beside "report.zip.zip".
    QCOMPARE(QDir(m_scratch->path()).entryList(QStringList{QStringLiteral("*.zip*")}, QDir::Files),
             QStringList{archive});
}

void tst_ZipArchive::nothingToArchive_data()
{
    // Each row lacks just one of the two things an archive needs, files or a name, so each
    // condition is tested alone.
    QTest::addColumn<bool>("withFiles");
    QTest::addColumn<QString>("name");
    QTest::newRow("empty list") << false << "report";
    QTest::newRow("empty name") << true << "";
}

void tst_ZipArchive::nothingToArchive()
{
    QFETCH(bool, withFiles);
    QFETCH(QString, name);
    if (withFiles)
        m_handler->AddFile(QStringLiteral("/etc/hostname"), QString());
    // A value no archive would be given, to show that the call leaves the earlier path alone
    // instead of clearing it.
    m_handler->m_zipPath = QStringLiteral("kept");
    QVERIFY(QDir::setCurrent(m_scratch->path()));
    m_handler->createZipArchive(name);
    QCOMPARE(m_handler->m_zipPath, QStringLiteral("kept"));
    QCOMPARE(QDir(m_scratch->path()).entryList(QDir::Files), QStringList());
}

void tst_ZipArchive::sizeLimits_data()
{
    QTest::addColumn<QList<qint64>>("sizes");
    QTest::addColumn<qint64>("firstKept"); // 0: whatever the limits leave
    const qint64 KiB = 1024, MiB = 1024 * KiB;
    QTest::newRow("small files whole") << QList<qint64>{1, 300 * KiB} << qint64(1);
    // The first 4 MiB and 3 bytes of the large file must go. The two entries then come to 16 MiB
    // and 2 KiB, so the archive limit plays no part.
    QTest::newRow("a file over 16 MiB keeps its last 16 MiB") << QList<qint64>{20 * MiB + 3, 2 * KiB} << 16 * MiB;
    // 42 MiB in all with no file over its own limit, so only the limit on the archive forces a
    // cut.
    QTest::newRow("over the archive limit the largest give way")
        << QList<qint64>{16 * MiB, 10 * MiB, 15 * MiB, MiB} << qint64(0);
    QTest::newRow("three at the file limit") << QList<qint64>{16 * MiB, 16 * MiB, 16 * MiB} << qint64(0);
}

// Files of random bytes, which deflate cannot shrink: each entry is the
// file's last bytes, no entry is over 16 MiB, the archive stays under 40 MiB,
// cuts fall on the largest files, and the archive lists what was cut.
void tst_ZipArchive::sizeLimits()
{
    QFETCH(QList<qint64>, sizes);
    QFETCH(qint64, firstKept);
    const QDir scratch(m_scratch->path());
    QList<QByteArray> contents;
    for (int i = 0; i < sizes.size(); ++i) {
        QByteArray bytes(sizes.at(i), Qt::Uninitialized);
        for (qsizetype at = 0; at + 4 <= bytes.size(); at += 4) {
            const quint32 word = QRandomGenerator::global()->generate();
            memcpy(bytes.data() + at, &word, 4);
        }
        // Named by its place in the list, which is how the checks below find each entry again.
        QFile file(scratch.filePath(QStringLiteral("f%1.log").arg(i)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
        contents << bytes;
        m_handler->AddFile(file.fileName(), QString());
    }
    m_handler->createZipArchive(scratch.filePath(QStringLiteral("report")));
    QVERIFY(QFileInfo(m_handler->m_zipPath).size() < JxArchivePlan::MaxArchiveBytes);

    JxTestZip reader = JxTestZip::fromFile(m_handler->m_zipPath);
    QByteArray expectedCuts;
    // Starting from the file limit keeps the comparison after the loop meaningful when nothing was
    // cut: it then asks only that no whole file is over that limit.
    qint64 smallestCut = JxArchivePlan::MaxFileBytes, largestWhole = 0;
    for (int i = 0; i < sizes.size(); ++i) {
        const QString name = QStringLiteral("f%1.log").arg(i);
        const QByteArray entry = reader.fileData(name);
        // Every row's sizes are above zero, so an empty result means the file was lost and not
        // merely shortened.
        QVERIFY(!entry.isEmpty());
        QVERIFY(entry.size() <= JxArchivePlan::MaxFileBytes);
        QVERIFY2(contents.at(i).endsWith(entry), qPrintable(name));
        if (entry.size() < sizes.at(i)) {
            smallestCut = qMin(smallestCut, qint64(entry.size()));
            // For the 20 MiB row this gives "f0.log: the last 16777216 of 20971523 bytes". The
            // wording, the numbers and the order of the lines are all compared exactly.
            expectedCuts += name.toUtf8() + ": the last " + QByteArray::number(entry.size()) + " of "
                + QByteArray::number(sizes.at(i)) + " bytes\n";
        } else {
            largestWhole = qMax(largestWhole, sizes.at(i));
        }
    }
    QVERIFY2(largestWhole <= smallestCut, "a smaller file was cut while a larger one stayed whole");
    // When no file was cut the expected text is empty, so the list must read back as empty too.
    QCOMPARE(reader.fileData(JxArchivePlan::cutListName()), expectedCuts);
    if (firstKept > 0)
        QCOMPARE(qint64(reader.fileData(QStringLiteral("f0.log")).size()), firstKept);
}

void tst_ZipArchive::writerFormat_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<QByteArray>>("contents");
    QByteArray text, random(3 * 1024 * 1024 + 7, Qt::Uninitialized);
    for (int i = 0; text.size() < 2 * 1024 * 1024; ++i)
        text += "frame " + QByteArray::number(i) + " at 0x" + QByteArray::number(i * 7919, 16) + "\n";
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    QRandomGenerator generator(39);
    for (char &c : random)
        c = char(generator.bounded(256));
    QTest::newRow("report files, one empty")
        << QStringList{"crashinfo.xml", "gl_info.txt", "crashrpt.xml"}
        << QList<QByteArray>{"<crashinfo/>\n", "", "<CrashRpt/>"};
    QTest::newRow("a name outside ASCII") << QStringList{QString::fromUtf8("Protokoll f\u00fcr caf\u00e9.txt")}
                                          << QList<QByteArray>{"x"};
    QTest::newRow("megabytes of text and of random bytes") << QStringList{"text.log", "random.bin"}
                                                           << QList<QByteArray>{text, random};
}

// What other readers make of the writer's archives: the collector's reader
// (sizes, CRCs), Python's zipfile (the attributes) and unzip's own test.
void tst_ZipArchive::writerFormat()
{
    QFETCH(QStringList, names);
    QFETCH(QList<QByteArray>, contents);
    const QString path = m_scratch->filePath(QStringLiteral("written.zip"));
    // ZIP times count in steps of two seconds: a file added at 12:00:05 may read back as 12:00:04,
    // before the moment it was written. The margin on each side allows for that.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-2);
    {
        CJxZipWriter writer(path, QIODevice::WriteOnly | QIODevice::Truncate);
        for (int i = 0; i < names.size(); ++i)
            writer.addFile(names.at(i), contents.at(i));
        QVERIFY(writer.close());
    }
    const QDateTime after = QDateTime::currentDateTime().addSecs(2);

    JxTestZip reader = JxTestZip::fromFile(path);
    QVERIFY2(reader.isValid(), qPrintable(reader.error()));
    QCOMPARE(reader.names(), names);
    for (int i = 0; i < names.size(); ++i) {
        // Holds for the empty file as well, whose entry must be deflated and not merely stored.
        QCOMPARE(reader.entries().at(i).method, quint16(8));
        QCOMPARE(reader.data(reader.entries().at(i)), contents.at(i));
    }

    QProcess python;
    // testzip() returns the name of the first damaged entry, or None. A failed assertion ends
    // Python with a non-zero code and its message on standard error. The upper 16 bits of
    // external_attr hold the Unix file mode.
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral(
        "import json, sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "print(json.dumps([[i.filename, i.compress_type, i.create_system, i.external_attr >> 16, i.flag_bits,"
        " '%04d-%02d-%02dT%02d:%02d:%02d' % i.date_time] for i in z.infolist()]))\n"), path});
    // Also reached when python3 cannot be started, so Python is required here, while a missing
    // unzip only skips the rest.
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        QFAIL(python.readAllStandardError().constData());
    const QJsonArray infos = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    QCOMPARE(infos.size(), names.size());
    for (int i = 0; i < infos.size(); ++i) {
        const QJsonArray info = infos.at(i).toArray();
        QCOMPARE(info.at(0).toString(), names.at(i));
        QCOMPARE(info.at(1).toInt(), 8);                  // deflated
        QCOMPARE(info.at(2).toInt(), 3);                  // made on Unix
        QCOMPARE(info.at(3).toInt(), 0100600);            // a regular file, owner read and write
        // Only this bit is tested, which leaves the writer free to set other flags. It is expected
        // for plain ASCII names too.
        QCOMPARE(info.at(4).toInt() & 0x800, 0x800);      // names in UTF-8, Qt's local 8-bit encoding
        const QDateTime stamp = QDateTime::fromString(info.at(5).toString(), Qt::ISODate);
        QVERIFY2(stamp >= before && stamp <= after, qPrintable(info.at(5).toString()));
    }

    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-tq"), path});
    if (!unzip.waitForStarted(10000))
        QSKIP("unzip is not installed");
    QVERIFY(unzip.waitForFinished(30000));
    QVERIFY2(unzip.exitCode() == 0, unzip.readAll().constData());
}

// What a caller learns when the archive did not reach the device whole.
void tst_ZipArchive::writerReportsIncomplete()
{
    {
        // This device opens normally but fails every write as a full disk does, so the error may
        // not show before close().
        CJxZipWriter full(QStringLiteral("/dev/full"), QIODevice::WriteOnly);
        full.addFile(QStringLiteral("crashinfo.xml"), QByteArray(256 * 1024, 'x'));
        QVERIFY(!full.close());
    }
    {
        // Here the open itself fails. Adding a file must still be harmless, and isComplete() must
        // tell of the failure before close() does.
        CJxZipWriter missing(m_scratch->filePath(QStringLiteral("no/such/folder/a.zip")), QIODevice::WriteOnly);
        missing.addFile(QStringLiteral("a.txt"), "a");
        QVERIFY(!missing.isComplete());
        QVERIFY(!missing.close());
    }
    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    CJxZipWriter onReadOnly(&readOnly);
    onReadOnly.addFile(QStringLiteral("a.txt"), "a");
    QVERIFY(!onReadOnly.close());

    QByteArray bytes;
    QBuffer memory(&bytes);
    memory.open(QIODevice::WriteOnly);
    CJxZipWriter inMemory(&memory);
    inMemory.addFile(QStringLiteral("a.txt"), "a");
    QVERIFY(inMemory.close());
    // close() on the writer also closes the device it was handed, so a caller cannot go on writing
    // to it.
    QVERIFY(!memory.isOpen());
    QCOMPARE(JxTestZip(bytes).fileData(QStringLiteral("a.txt")), QByteArray("a"));
}

// An archive the library wrote before it had a writer of its own, kept
// pending or stored by the service, reads as one written now.
void tst_ZipArchive::readsAsTheArchivesBefore()
{
    JxTestZip before = JxTestZip::fromFile(QFINDTESTDATA("data/written-by-qt.zip"));
    QVERIFY2(before.isValid(), qPrintable(before.error()));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // No close() is called here: the writer's destructor has to finish the archive, and the
        // block ends before "bytes" is read for that reason.
        CJxZipWriter writer(&buffer);
        for (const JxArchiveReader::Entry &entry : before.entries())
            writer.addFile(entry.name, before.data(entry));
    }
    JxTestZip now(bytes);
    // Compared with names written out by hand first, so that two archives misread in the same way
    // cannot pass as equal.
    QCOMPARE(now.names(), (QStringList{"crashinfo.xml", QString::fromUtf8("caf\u00e9 log.txt"), "empty.txt"}));
    QCOMPARE(now.names(), before.names());
    for (int i = 0; i < now.entries().size(); ++i) {
        // Size and CRC describe the contents before compression. The compressed bytes are not
        // compared, as two deflate encoders may pack the same data differently.
        QCOMPARE(now.entries().at(i).size, before.entries().at(i).size);
        QCOMPARE(now.entries().at(i).crc, before.entries().at(i).crc);
        QCOMPARE(now.data(now.entries().at(i)), before.data(before.entries().at(i)));
    }
}

// Runs without a GUI application object, so the tests need no display.
QTEST_GUILESS_MAIN(tst_ZipArchive)
#include "tst_ziparchive.moc"
