// SPDX-License-Identifier: MIT
#include "CCrashHandler.h"
#include "JxTemporaryFolderOverride.h"

#include <QDir>
#include <QRandomGenerator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <private/qzipreader_p.h>
#include <sys/stat.h>

#include "JxArchivePlan_p.h"

// Reads the report archive back with Qt's zip reader.
class tst_ZipArchive : public QObject
{
    Q_OBJECT

private Q_SLOTS:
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

private:
    // The same instance serves all rows, so init empties its file list and archive path each time.
    CCrashHandler *m_handler = nullptr;
    QTemporaryDir *m_scratch = nullptr;
    std::unique_ptr<JxTemporaryFolderOverride> m_temporaryFolder;
    // The tests move into folders below the scratch folder or into it, so the old current
    // directory is kept here for cleanup to return to.
    QString m_savedCwd;
};

void tst_ZipArchive::init()
{
    m_handler = CCrashHandler::GetInstance();
    m_handler->m_reportFiles.clear();
    m_handler->m_zipPath.clear();
    m_scratch = new QTemporaryDir;
    QVERIFY(m_scratch->isValid());
    // A folder of its own keeps the temporary folder apart from the scratch root and from the
    // current directory, so a relative path that is looked up in the wrong place is not found.
    QDir(m_scratch->path()).mkpath(QStringLiteral("tmp"));
    // The temporary folder is where relative report paths belong.
    m_temporaryFolder = std::make_unique<JxTemporaryFolderOverride>(m_scratch->filePath(QStringLiteral("tmp")));
    m_savedCwd = QDir::currentPath();
}

void tst_ZipArchive::cleanup()
{
    // Leaves the scratch folder before it is deleted; otherwise the program would stand in a
    // directory that no longer exists, and the next init would save that.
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
    // The names and contents columns run in parallel, one item for each entry expected in the
    // archive. The files column can be longer, as it also lists what is to be left out.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("contents");

    // The names are deliberately out of alphabetical order, so sorting them would fail the row.
    QTest::newRow("names and order of the list")
        << QStringList{"r/crashinfo.xml:<log/>", "r/b.txt:bee", "r/a.txt:ay"}
        << QStringList{"crashinfo.xml", "b.txt", "a.txt"} << QStringList{"<log/>", "bee", "ay"};
    QTest::newRow("empty file gives an empty entry")
        << QStringList{"r/empty.txt:", "r/x.txt:x"} << QStringList{"empty.txt", "x.txt"} << QStringList{"", "x"};
    // The gaps are at the start, in the middle and at the end, so a missing file must neither stop
    // the loop nor shift the entries after it.
    QTest::newRow("missing files left out")
        << QStringList{"r/gone1.txt", "r/a.txt:a", "r/gone2.txt", "r/b.txt:b", "r/gone3.txt"}
        << QStringList{"a.txt", "b.txt"} << QStringList{"a", "b"};
    QTest::newRow("a folder in the list is left out")
        << QStringList{"r/sub/", "r/a.txt:a"} << QStringList{"a.txt"} << QStringList{"a"};
    // Opening a FIFO for reading blocks until a writer comes, and /dev/zero has no end. Both must
    // be recognised by their type before they are read.
    QTest::newRow("a FIFO with no writer and a device are left out, without blocking")
        << QStringList{"r/pipe|", "/dev/zero", "r/a.txt:a"} << QStringList{"a.txt"} << QStringList{"a"};
    QTest::newRow("same file name in two folders, in list order")
        << QStringList{"one/info.txt:first", "two/info.txt:second!"} << QStringList{"info.txt", "info.txt"}
        << QStringList{"first", "second!"};
    // The second item writes the same byte over the first, so both entries are expected to have
    // the same content.
    QTest::newRow("same path listed twice")
        << QStringList{"r/a.txt:a", "r/a.txt:a"} << QStringList{"a.txt", "a.txt"} << QStringList{"a", "a"};
    // Differs from an empty list, for which nothingToArchive expects no archive at all.
    QTest::newRow("every file missing leaves an archive with no entries")
        << QStringList{"r/gone1.txt", "r/gone2.txt"} << QStringList{} << QStringList{};
    QTest::newRow("relative path resolved against the temporary folder")
        << QStringList{"tmp/12345upload.xml:<summary/>", "r/a.txt:a"} << QStringList{"12345upload.xml", "a.txt"}
        << QStringList{"<summary/>", "a"};
}

void tst_ZipArchive::entries()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, names);
    QFETCH(QStringList, contents);

    const QDir scratch(m_scratch->path());
    for (const QString &entry : files) {
        // Splits at the first colon: "r/a.txt:a" has it at index 7, giving the path "r/a.txt" and
        // the content "a". An item that ends in a colon makes an empty file, while one without a
        // colon gives -1 and writes no content.
        const qsizetype colon = entry.indexOf(QLatin1Char(':'));
        QString path = colon < 0 ? entry : entry.left(colon);
        if (path.endsWith(QLatin1Char('/'))) {
            QVERIFY(scratch.mkpath(path));
        } else if (path.endsWith(QLatin1Char('|'))) {
            // The marker has to go before the path is used, since the same variable is listed
            // below.
            path.chop(1);
            scratch.mkpath(QFileInfo(path).path());
            QCOMPARE(mkfifo(QFile::encodeName(scratch.filePath(path)).constData(), 0600), 0);
        } else if (colon >= 0) {
            scratch.mkpath(QFileInfo(path).path());
            // The file closes at the end of this branch, which flushes the content to disk before
            // the archive is made.
            QFile file(scratch.filePath(path));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(entry.mid(colon + 1).toUtf8());
        }
        // "tmp/12345upload.xml" is created below the scratch folder but listed as
        // "12345upload.xml". filePath returns an absolute path unchanged, so /dev/zero is listed
        // as the device itself.
        const QString listed = path.startsWith(QLatin1String("tmp/")) ? path.mid(4) : scratch.filePath(path);
        m_handler->AddFile(listed, QStringLiteral("description"));
    }

    // The current directory is somewhere unrelated, and must stay there.
    const QString cwd = scratch.filePath(QStringLiteral("cwd"));
    QVERIFY(scratch.mkpath(QStringLiteral("cwd")));
    QVERIFY(QDir::setCurrent(cwd));

    const QString name = scratch.filePath(QStringLiteral("out/report"));
    // The target folder is made beforehand, so the test does not depend on the archiver creating
    // it.
    scratch.mkpath(QStringLiteral("out"));
    m_handler->createZipArchive(name);
    // currentPath gives the path with symbolic links resolved, and the temporary folder can lie
    // behind one, so the expected side is made canonical too.
    QCOMPARE(QDir::currentPath(), QDir(cwd).canonicalPath());
    QCOMPARE(m_handler->m_zipPath, name + QStringLiteral(".zip"));

    QZipReader reader(m_handler->m_zipPath);
    QVERIFY(reader.exists());
    QCOMPARE(reader.status(), QZipReader::NoError);
    const QList<QZipReader::FileInfo> infos = reader.fileInfoList();
    QStringList gotNames;
    for (const auto &info : infos) {
        QVERIFY(info.isFile);
        gotNames << info.filePath;
    }
    // Also guards the loop below: once the names match, the number of entries equals that of the
    // expected lists, and the indexes stay in range.
    QCOMPARE(gotNames, names);
    // fileData finds the first entry of a name; the later ones of the same
    // name are told apart by their sizes (the rows make them differ).
    for (int i = 0; i < infos.size(); ++i) {
        const QByteArray expected = contents.at(i).toUtf8();
        QCOMPARE(infos.at(i).size, qint64(expected.size()));
        // For two entries called info.txt, indexOf gives 0 both times. Entry 0 has its content
        // compared, while entry 1 is checked by its size alone, 7 bytes against 5.
        if (names.indexOf(names.at(i)) == i)
            QCOMPARE(reader.fileData(names.at(i)), expected);
    }
}

void tst_ZipArchive::archiveName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("archive");
    QTest::newRow("report gives report.zip") << "report" << "report.zip";
    // The suffix is added even when the name already has it.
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
    // Closed before the archive is made, so that the byte is on disk and not in the buffer.
    file.close();
    m_handler->AddFile(file.fileName(), QString());

    // A relative archive name is taken relative to the current directory.
    QVERIFY(QDir::setCurrent(m_scratch->path()));
    m_handler->createZipArchive(name);
    // The path is kept as relative as the name that was given, so it holds only while the current
    // directory stays the same.
    QCOMPARE(m_handler->m_zipPath, archive);
    QVERIFY(QFile::exists(scratch.filePath(archive)));
    // The pattern also matches names that go on after .zip, so a second archive or a leftover
    // beside the expected one would show.
    QCOMPARE(QDir(m_scratch->path()).entryList(QStringList{QStringLiteral("*.zip*")}, QDir::Files),
             QStringList{archive});
}

void tst_ZipArchive::nothingToArchive_data()
{
    QTest::addColumn<bool>("withFiles");
    QTest::addColumn<QString>("name");
    // Either condition is enough by itself: this row has a usable name but no files, the other a
    // listed file but no name.
    QTest::newRow("empty list") << false << "report";
    QTest::newRow("empty name") << true << "";
}

void tst_ZipArchive::nothingToArchive()
{
    QFETCH(bool, withFiles);
    QFETCH(QString, name);
    if (withFiles)
        m_handler->AddFile(QStringLiteral("/etc/hostname"), QString());
    // A marker value: it shows that the call leaves the path alone and does not clear it.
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
    // The first file has 20971523 bytes, of which the last 16777216 are kept. The odd 3 bytes put
    // the start of the kept part at an offset that is not a round number.
    QTest::newRow("a file over 16 MiB keeps its last 16 MiB") << QList<qint64>{20 * MiB + 3, 2 * KiB} << 16 * MiB;
    // The sizes add up to 42 MiB, though none is over the file limit. The files of 16 and 15 MiB
    // can give up the excess and still stay above 10 MiB, so the two smaller ones remain whole.
    QTest::newRow("over the archive limit the largest give way")
        << QList<qint64>{16 * MiB, 10 * MiB, 15 * MiB, MiB} << qint64(0);
    // 48 MiB in files of equal size, so the cuts come from the archive limit alone and there is no
    // single largest file to take them.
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
        // Fills a word at a time, which is quicker than single bytes at these sizes. The bound
        // keeps the copy inside the buffer when the size is not a multiple of 4.
        for (qsizetype at = 0; at + 4 <= bytes.size(); at += 4) {
            const quint32 word = QRandomGenerator::global()->generate();
            memcpy(bytes.data() + at, &word, 4);
        }
        QFile file(scratch.filePath(QStringLiteral("f%1.log").arg(i)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
        contents << bytes;
        m_handler->AddFile(file.fileName(), QString());
    }
    m_handler->createZipArchive(scratch.filePath(QStringLiteral("report")));
    QVERIFY(QFileInfo(m_handler->m_zipPath).size() < JxArchivePlan::MaxArchiveBytes);

    QZipReader reader(m_handler->m_zipPath);
    QByteArray expectedCuts;
    // Starts at the largest size an entry can have, so when nothing is cut the comparison after
    // the loop still holds for files up to the limit.
    qint64 smallestCut = JxArchivePlan::MaxFileBytes, largestWhole = 0;
    for (int i = 0; i < sizes.size(); ++i) {
        const QString name = QStringLiteral("f%1.log").arg(i);
        const QByteArray entry = reader.fileData(name);
        // Needed before the endsWith check, which an empty entry would pass: fileData gives empty
        // bytes for a name it does not find.
        QVERIFY(!entry.isEmpty());
        QVERIFY(entry.size() <= JxArchivePlan::MaxFileBytes);
        QVERIFY2(contents.at(i).endsWith(entry), qPrintable(name));
        if (entry.size() < sizes.at(i)) {
            smallestCut = qMin(smallestCut, qint64(entry.size()));
            // For the 20 MiB row this gives "f0.log: the last 16777216 of 20971523 bytes". The
            // lines follow the order in which the files were added.
            expectedCuts += name.toUtf8() + ": the last " + QByteArray::number(entry.size()) + " of "
                + QByteArray::number(sizes.at(i)) + " bytes\n";
        } else {
            largestWhole = qMax(largestWhole, sizes.at(i));
        }
    }
    // Equal sizes are allowed, because a file may be exactly as large as what is left of a cut
    // one.
    QVERIFY2(largestWhole <= smallestCut, "a smaller file was cut while a larger one stayed whole");
    // When nothing was cut the expected text is empty, which is also what fileData returns if the
    // archive has no such entry.
    QCOMPARE(reader.fileData(JxArchivePlan::cutListName()), expectedCuts);
    if (firstKept > 0)
        QCOMPARE(qint64(reader.fileData(QStringLiteral("f0.log")).size()), firstKept);
}

QTEST_GUILESS_MAIN(tst_ZipArchive)
#include "tst_ziparchive.moc"
