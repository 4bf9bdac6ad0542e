#include "CCrashHandler.h"
#include "JxTemporaryFolderOverride.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <private/qzipreader_p.h>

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

private:
    CCrashHandler *m_handler = nullptr;
    QTemporaryDir *m_scratch = nullptr;
    std::unique_ptr<JxTemporaryFolderOverride> m_temporaryFolder;
    QString m_savedCwd;
};

void tst_ZipArchive::init()
{
    m_handler = CCrashHandler::GetInstance();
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
    QDir::setCurrent(m_savedCwd);
    m_temporaryFolder.reset();
    delete m_scratch;
    m_scratch = nullptr;
}

// Each file is "path:content" (created), "path/" (a folder) or "path"
// (listed, never created). Paths starting with "tmp/" are listed relative to
// the temporary folder, the others by their full path.
void tst_ZipArchive::entries_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("contents");

    QTest::newRow("names and order of the list")
        << QStringList{"r/crashinfo.xml:<log/>", "r/b.txt:bee", "r/a.txt:ay"}
        << QStringList{"crashinfo.xml", "b.txt", "a.txt"} << QStringList{"<log/>", "bee", "ay"};
    QTest::newRow("empty file gives an empty entry")
        << QStringList{"r/empty.txt:", "r/x.txt:x"} << QStringList{"empty.txt", "x.txt"} << QStringList{"", "x"};
    QTest::newRow("missing files left out")
        << QStringList{"r/gone1.txt", "r/a.txt:a", "r/gone2.txt", "r/b.txt:b", "r/gone3.txt"}
        << QStringList{"a.txt", "b.txt"} << QStringList{"a", "b"};
    QTest::newRow("a folder in the list is left out")
        << QStringList{"r/sub/", "r/a.txt:a"} << QStringList{"a.txt"} << QStringList{"a"};
    QTest::newRow("same file name in two folders, in list order")
        << QStringList{"one/info.txt:first", "two/info.txt:second!"} << QStringList{"info.txt", "info.txt"}
        << QStringList{"first", "second!"};
    QTest::newRow("same path listed twice")
        << QStringList{"r/a.txt:a", "r/a.txt:a"} << QStringList{"a.txt", "a.txt"} << QStringList{"a", "a"};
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
        const qsizetype colon = entry.indexOf(QLatin1Char(':'));
        const QString path = colon < 0 ? entry : entry.left(colon);
        if (path.endsWith(QLatin1Char('/'))) {
            QVERIFY(scratch.mkpath(path));
        } else if (colon >= 0) {
            scratch.mkpath(QFileInfo(path).path());
            QFile file(scratch.filePath(path));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(entry.mid(colon + 1).toUtf8());
        }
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
    QCOMPARE(gotNames, names);
    // fileData finds the first entry of a name; the later ones of the same
    // name are told apart by their sizes (the rows make them differ).
    for (int i = 0; i < infos.size(); ++i) {
        const QByteArray expected = contents.at(i).toUtf8();
        QCOMPARE(infos.at(i).size, qint64(expected.size()));
        if (names.indexOf(names.at(i)) == i)
            QCOMPARE(reader.fileData(names.at(i)), expected);
    }
}

void tst_ZipArchive::archiveName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("archive");
    QTest::newRow("report gives report.zip") << "report" << "report.zip";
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
    file.close();
    m_handler->AddFile(file.fileName(), QString());

    // A relative archive name is taken relative to the current directory.
    QVERIFY(QDir::setCurrent(m_scratch->path()));
    m_handler->createZipArchive(name);
    QCOMPARE(m_handler->m_zipPath, archive);
    QVERIFY(QFile::exists(scratch.filePath(archive)));
    QCOMPARE(QDir(m_scratch->path()).entryList(QStringList{QStringLiteral("*.zip*")}, QDir::Files),
             QStringList{archive});
}

void tst_ZipArchive::nothingToArchive_data()
{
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
    m_handler->m_zipPath = QStringLiteral("kept");
    QVERIFY(QDir::setCurrent(m_scratch->path()));
    m_handler->createZipArchive(name);
    QCOMPARE(m_handler->m_zipPath, QStringLiteral("kept"));
    QCOMPARE(QDir(m_scratch->path()).entryList(QDir::Files), QStringList());
}

QTEST_GUILESS_MAIN(tst_ZipArchive)
#include "tst_ziparchive.moc"
