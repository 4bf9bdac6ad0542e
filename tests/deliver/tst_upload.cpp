// SPDX-License-Identifier: MIT
#include "JxCrashRun.h"
#include "CCrashHandler.h"
#include "CJxNetworkAccessManager.h"
#include "CJxStandardSystemServices.h"
#include "CJxSystemServices.h"
#include "JxCollectorFixture.h"
#include "JxReportUpload_p.h"
#include "JxReportUploadMd5_p.h"
#include "JxTemporaryFolderOverride.h"
#include "JxTestZip.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>
#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

// A services object of the test's own, to put other network access in place.
class TestServices : public CJxSystemServices
{
public:
    // Null is a value the tests use too: the "no manager" row leaves it unset, so that the upload
    // gets no network access. The object is not owned here and lives in the test function that
    // sets it.
    CJxNetworkAccessManager *manager = nullptr;
    CJxNetworkAccessManager *getNetworkAccessManager() override { return manager; }
    CJxString getApplicationVersion() override { return CJxString::from_ansi_str("1.0"); }
};

// Keeps what it was asked to post and gives no reply.
class RecordingManager : public CJxNetworkAccessManager
{
public:
    int calls = 0;
    QNetworkRequest request;
    QByteArray body;
    QNetworkReply *postForm(PostRequest &post) override
    {
        ++calls;
        request = post.request;
        body = post.body;
        return nullptr;
    }
};

// Ends the test program if an upload never returns, so that a hang shows as
// a failure and not as a stuck run.
class Watchdog
{
public:
    explicit Watchdog(int seconds)
        : m_thread([this, seconds] {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The predicate is checked before the first wait, so a cancel that comes before this
            // thread gets here is not missed. False means that the time ran out with no cancel.
            if (!m_done.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_cancelled; })) {
                fputs("FAIL: the upload did not return\n", stderr);
                // Unlike exit, _exit runs no static destructors or exit handlers, which could
                // block on the upload that still hangs in the main thread. stderr is unbuffered,
                // so the message is out by then.
                _exit(1);
            }
        })
    {
    }
    ~Watchdog()
    {
        {
            // Setting the flag under the lock keeps it from falling between the thread's check of
            // the predicate and its sleep. The notification would be lost then, and the join would
            // last until the full timeout.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_cancelled = true;
        }
        m_done.notify_one();
        // A std::thread that is still joinable when destroyed terminates the program. The join
        // also keeps the mutex and the flag alive until the thread is done with them.
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_cancelled = false;
    // Must stay the last member: members are constructed in the order of declaration, and the
    // thread uses the mutex, the condition and the flag as soon as it starts.
    std::thread m_thread;
};

static QByteArray md5Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

// Opaque bytes as the archive writer ends them: with the end record whose
// central directory closes them, so that they count as written whole.
static QByteArray ended(const QByteArray &bytes)
{
    QByteArray end("PK\x05\x06", 4);
    const auto le = [&end](quint32 value, int size) {
        for (int i = 0; i < size; ++i)
            end.append(char((value >> (8 * i)) & 0xff));
    };
    le(0, 2);
    le(0, 2);
    le(1, 2);
    le(1, 2);
    le(0, 4);
    le(quint32(bytes.size()), 4);
    le(0, 2);
    return bytes + end;
}

// The form as it was built before the body was written in one pass: the
// "crashrpt" value made whole, then the host's encoding of every field.
static QByteArray formAsBefore(const QByteArray &crashrpt, const QByteArray &md5, const JxReportUpload::Fields &fields)
{
    auto field = [](const char *name, const QByteArray &value) {
        return CJxNetworkAccessManager::Parameter{CJxString::from_ansi_str(name), value};
    };
    return CJxNetworkAccessManager::encodeForm({field("crashrpt", crashrpt), field("md5", md5),
                                                field("to", fields.mailTo.toLatin1()),
                                                field("from", fields.userEmail.toLatin1()),
                                                field("crashguid", fields.crashGuid.toLatin1()),
                                                field("description", fields.description.toUtf8())});
}

static QByteArray crashrptAsBefore(const QByteArray &archive)
{
    return '"' + archive.toBase64().replace('+', "%2B").replace('/', "%2F") + '"';
}

// The parent folder has to exist. A short write counts as failure, while empty data succeeds,
// since 0 bytes written equals a size of 0; addReportFiles makes its empty file that way.
static bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

class tst_Upload : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void formFields_data();
    void formFields();
    void formBody();
    void bodyAsBefore_data();
    void bodyAsBefore();
    void md5_data();
    void md5();
    void endToEnd();
    void failuresReturnFalse_data();
    void failuresReturnFalse();
    void uploadUrl_data();
    void uploadUrl();

private:
    void addReportFiles();

    // One instance serves the whole program and is not owned here. What a test stores in it stays
    // until init resets it; m_uploadAddress is not reset there, so a test that depends on the
    // address sets its own.
    CCrashHandler *m_handler = nullptr;
    QTemporaryDir *m_scratch = nullptr;
    std::unique_ptr<JxTemporaryFolderOverride> m_temporaryFolder;
    TestServices m_services;
};

void tst_Upload::init()
{
    m_services.manager = nullptr;
    m_handler = CCrashHandler::GetInstance();
    // A list left over from an earlier row would put that row's files into the next archive.
    m_handler->m_reportFiles.clear();
    m_handler->m_zipPath.clear();
    // A new value for each run keeps the names built from it apart: the archive, the summary file
    // and the files in the collector's store.
    m_handler->m_crashGuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The plus sign is there to be escaped. Sent as it is, it would be decoded as a space in a
    // form body.
    m_handler->m_mailTo = QStringLiteral("crash+reports@example.com");
    m_handler->m_userEmail.clear();
    // Holds the characters that a form encoder can get wrong: spaces, an ampersand, a percent sign
    // and a dash that takes three bytes in UTF-8.
    m_handler->m_userDescription = QString::fromUtf8("I clicked Save & it died — 100% reproducible");
    m_scratch = new QTemporaryDir;
    QVERIFY(m_scratch->isValid());
    m_temporaryFolder = std::make_unique<JxTemporaryFolderOverride>(m_scratch->path());
}

void tst_Upload::cleanup()
{
    // Comes first because m_services may still point at a RecordingManager that was local to the
    // finished test function.
    SetJxSystemServices(nullptr);
    // Undoes the 1000 ms of the "silent" row. The setting sits in a shared instance and would
    // otherwise carry over to later rows.
    CJxStandardSystemServices::instance()->setTransferTimeout(30000);
    // The override names the scratch folder, so it is lifted before that folder is deleted.
    m_temporaryFolder.reset();
    delete m_scratch;
    m_scratch = nullptr;
}

// Report files as the crash workflow lists them: in a collection folder, in
// the temporary folder by a relative name, one missing.
void tst_Upload::addReportFiles()
{
    const QDir scratch(m_scratch->path());
    QVERIFY(scratch.mkpath(QStringLiteral("reports")));
    // Random bytes do not compress, so the archive stays at about 300 KiB and its Base64 text at
    // about 400 KiB. That makes the upload a body of some size and not a single small write.
    QByteArray random(300 * 1024, Qt::Uninitialized);
    for (char &c : random)
        c = char(QRandomGenerator::global()->bounded(256));
    QVERIFY(writeFile(scratch.filePath(QStringLiteral("reports/crashinfo.xml")), "<crashinfo/>\n"));
    QVERIFY(writeFile(scratch.filePath(QStringLiteral("reports/mac_info.txt")), random));
    QVERIFY(writeFile(scratch.filePath(QStringLiteral("reports/gl_info.txt")), QByteArray()));
    const QString summary = m_handler->m_crashGuid + QStringLiteral("upload.xml");
    QVERIFY(writeFile(scratch.filePath(summary), "<upload/>\n"));
    m_handler->AddFile(scratch.filePath(QStringLiteral("reports/crashinfo.xml")), QStringLiteral("Crash log"));
    m_handler->AddFile(scratch.filePath(QStringLiteral("reports/mac_info.txt")), QStringLiteral("Machine"));
    m_handler->AddFile(scratch.filePath(QStringLiteral("reports/gl_info.txt")), QStringLiteral("GL"));
    // This file is not created. The archive is expected to leave it out, giving four entries for
    // the five files listed.
    m_handler->AddFile(scratch.filePath(QStringLiteral("reports/printer_info.txt")), QStringLiteral("Missing"));
    // Passed as a bare name, which is found only if relative paths are looked up in the temporary
    // folder, here the scratch folder.
    m_handler->AddFile(summary, QStringLiteral("Summary"));
}

void tst_Upload::formFields_data()
{
    // "" no report files, "missing", "cut" (an archive without its end), or
    // hex bytes
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QByteArray>("crashrpt"); // empty: nothing may be posted
    QTest::addColumn<QByteArray>("md5");

    const auto expected = crashrptAsBefore;
    const QByteArray small = ended("\xFB\xFF");
    QTest::newRow("+ and / escaped, = kept") << QString::fromLatin1(small.toHex()) << expected(small) << md5Hex(small);
    // Nothing to send is never an empty upload.
    QTest::newRow("no report files: nothing posted") << "" << QByteArray() << QByteArray();
    QTest::newRow("archive missing, no files: nothing posted") << "missing" << QByteArray() << QByteArray();
    QTest::newRow("archive cut short, no files: nothing posted") << "cut" << QByteArray() << QByteArray();
    // Large enough to be read and encoded in pieces: the value must still be
    // the Base64 of the whole, with no padding inside and the hash of all.
    QRandomGenerator random(17);
    for (const int size : {3 * 65536, 200001}) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char &c : bytes)
            c = char(random.generate());
        bytes = ended(bytes);
        QTest::addRow("%d bytes", size) << QString::fromLatin1(bytes.toHex()) << expected(bytes) << md5Hex(bytes);
    }
}

void tst_Upload::formFields()
{
    QFETCH(QString, archive);
    QFETCH(QByteArray, crashrpt);
    QFETCH(QByteArray, md5);

    if (archive == QLatin1String("missing")) {
        m_handler->m_zipPath = m_scratch->filePath(QStringLiteral("nowhere.zip"));
    } else if (archive == QLatin1String("cut")) {
        m_handler->m_zipPath = m_scratch->filePath(QStringLiteral("cut.zip"));
        QVERIFY(writeFile(m_handler->m_zipPath, ended("PK\x03\x04 entry").chopped(5)));
    } else if (!archive.isEmpty()) {
        m_handler->m_zipPath = m_scratch->filePath(QStringLiteral("given.zip"));
        QVERIFY(writeFile(m_handler->m_zipPath, QByteArray::fromHex(archive.toLatin1())));
    }
    const QString zipPathBefore = m_handler->m_zipPath;
    m_handler->m_uploadAddress = QStringLiteral("collector.example:8080/path/upload");
    RecordingManager manager;
    m_services.manager = &manager;
    SetJxSystemServices(&m_services);

    // No reply counts as a failed upload.
    QVERIFY(!m_handler->mailCrashReport());
    QCOMPARE(m_handler->m_zipPath, zipPathBefore);
    QCOMPARE(manager.calls, crashrpt.isEmpty() ? 0 : 1);
    if (crashrpt.isEmpty())
        return;

    QCOMPARE(manager.request.url(), QUrl(QStringLiteral("http://collector.example:8080/path/upload")));
    QCOMPARE(manager.request.header(QNetworkRequest::ContentTypeHeader).toByteArray(),
             QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(manager.body, formAsBefore(crashrpt, md5, {QStringLiteral("crash+reports@example.com"), QString(),
                                                        m_handler->m_crashGuid, m_handler->m_userDescription}));
}

// The body as it goes on the wire, written out by hand: the encoder and the
// service's decoder must not drift apart together.
void tst_Upload::formBody()
{
    m_handler->m_zipPath = m_scratch->filePath(QStringLiteral("given.zip"));
    QVERIFY(writeFile(m_handler->m_zipPath, ended("\xFB\xFF")));
    m_handler->m_crashGuid = QStringLiteral("0f0c1e2d-3c4b-5a69-7887-96a5b4c3d2e1");
    m_handler->m_userEmail = QStringLiteral("user@example.org");
    RecordingManager manager;
    m_services.manager = &manager;
    SetJxSystemServices(&m_services);
    QVERIFY(!m_handler->mailCrashReport());

    QCOMPARE(manager.body,
             QByteArray("crashrpt=%22%252B%252F9QSwUGAAAAAAEAAQAAAAAAAgAAAAAA%22&md5=d6387c604a2736f5603b71dcb0b04890"
                        "&to=crash%2Breports%40example.com&from=user%40example.org"
                        "&crashguid=0f0c1e2d-3c4b-5a69-7887-96a5b4c3d2e1"
                        "&description=I+clicked+Save+%26+it+died+%E2%80%94+100%25+reproducible"));
}

namespace {

// Where formBody reads the archive from: a QBuffer's array and a file, which
// threads reach by offset, or a device that hands its bytes out in turn.
enum class Source { Buffer, File, InTurn };

// Hands its bytes out once, in order, as a pipe does.
class InTurnDevice : public QIODevice
{
public:
    explicit InTurnDevice(const QByteArray &bytes) : m_bytes(bytes) {}
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_bytes.size() - m_at + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 room) override
    {
        // Less than asked, as pipes give.
        const qint64 n = std::min({room, qint64(m_bytes.size()) - m_at, qint64(100000)});
        memcpy(data, m_bytes.constData() + m_at, size_t(n));
        m_at += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qint64 m_at = 0;
};

} // namespace

void tst_Upload::bodyAsBefore_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<int>("isa");
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("slices");
    // Sizes around the Base64 groups, the encoder's blocks of 6 KiB and the
    // body's chunks of 384 KiB, in bytes that give every character; text
    // where "+" and "/" are rare.
    const qint64 chunk = 3 * 128 * 1024;
    const QList<qint64> sizes = {0, 1, 2, 3, 4, 5, 47, 48, 49, 6143, 6144, 6145, 6146, chunk - 1, chunk,
                                 chunk + 1, chunk + 2, 2 * chunk, 4 * chunk - 2, 4 * chunk, 5 * chunk + 4};
    // Slices forced on small archives, with the borders between them at
    // every place in a group, slices left empty, and slices whose last chunk
    // would be a sliver of a few bytes after a whole one.
    struct Sliced { qint64 size; int slices; };
    QList<Sliced> sliced;
    for (const int slices : {2, 3, 4}) {
        for (const qint64 size : {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 47, 48, 49, 3 * 6144 - 1, 3 * 6144 + 1})
            sliced.append({size, slices});
    }
    for (const qint64 perSlice : {chunk + 3, chunk + chunk / 4 - 3, chunk + chunk / 4, chunk + chunk / 4 + 3})
        sliced.append({2 * perSlice - 1, 2});
    QRandomGenerator random(39);
    auto randomBytes = [&random](qint64 size) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char &c : bytes)
            c = char(random.generate());
        return bytes;
    };
    QList<JxCodecs::Isa> paths = {JxCodecs::Isa::Scalar};
    if (JxCodecs::isaAvailable(JxCodecs::Isa::Avx2))
        paths << JxCodecs::Isa::Avx2;
    for (const JxCodecs::Isa isa : paths) {
        const char *const name = JxCodecs::isaName(isa);
        for (const qint64 size : sizes)
            QTest::addRow("%s, %lld random bytes", name, size) << randomBytes(size) << int(isa) << int(Source::Buffer) << 0;
        QByteArray text;
        while (text.size() < 100000)
            text += "<Frame Function=\"main\" Offset=\"16\"/>\n";
        QTest::addRow("%s, text", name) << text << int(isa) << int(Source::Buffer) << 0;
        QTest::addRow("%s, only + and /", name) << QByteArray(3000, char(0xFB)) + "\xFF\xFF\xFF" << int(isa)
                                                << int(Source::Buffer) << 0;
        for (const Sliced &s : sliced)
            QTest::addRow("%s, %lld random bytes in %d slices", name, s.size, s.slices)
                << randomBytes(s.size) << int(isa) << int(Source::Buffer) << s.slices;
        QTest::addRow("%s, only + and / in 3 slices", name) << QByteArray(30000, char(0xFB)) + "\xFF" << int(isa)
                                                            << int(Source::Buffer) << 3;
        // The file read at offsets, from where its device stands.
        for (const Sliced &s : QList<Sliced>{{5, 0}, {6146, 0}, {4 * chunk, 0}, {5 * chunk + 4, 0}, {6146, 3},
                                             {2 * chunk + chunk / 4 + 1, 2}})
            QTest::addRow("%s, %lld random bytes from a file, %d slices", name, s.size, s.slices)
                << randomBytes(s.size) << int(isa) << int(Source::File) << s.slices;
        // Read in turn, the MD5 on its own thread from 4 chunks up.
        for (const qint64 size : {qint64(6146), chunk + 1, 4 * chunk, 5 * chunk + 4})
            QTest::addRow("%s, %lld random bytes in turn", name, size)
                << randomBytes(size) << int(isa) << int(Source::InTurn) << 0;
    }
}

// Byte for byte the body that the whole value and the host's encoding made,
// with the device left at the archive's end.
void tst_Upload::bodyAsBefore()
{
    QFETCH(QByteArray, archive);
    QFETCH(int, isa);
    QFETCH(int, source);
    QFETCH(int, slices);
    const JxReportUpload::Fields fields{QStringLiteral("crash+reports@example.com"), QStringLiteral("user@example.org"),
                                        QStringLiteral("0f0c1e2d-3c4b-5a69-7887-96a5b4c3d2e1"),
                                        QString::fromUtf8("100% & = — ok")};
    std::unique_ptr<QIODevice> device;
    if (Source(source) == Source::Buffer) {
        device = std::make_unique<QBuffer>(&archive);
    } else if (Source(source) == Source::File) {
        const QString path = m_scratch->filePath(QStringLiteral("archive.zip"));
        QVERIFY(writeFile(path, "before" + archive));
        device = std::make_unique<QFile>(path);
    } else {
        device = std::make_unique<InTurnDevice>(archive);
    }
    QVERIFY(device->open(QIODevice::ReadOnly));
    if (Source(source) == Source::File)
        QVERIFY(device->seek(6));
    const QByteArray body = JxReportUpload::formBody(*device, fields, JxCodecs::Isa(isa), slices);
    const QByteArray before = formAsBefore(crashrptAsBefore(archive), md5Hex(archive), fields);
    if (body != before) {
        qsizetype at = 0;
        while (at < qMin(body.size(), before.size()) && body.at(at) == before.at(at))
            ++at;
        QFAIL(qPrintable(QStringLiteral("sizes %1 and %2, first difference at %3: %4 / %5")
                             .arg(body.size()).arg(before.size()).arg(at)
                             .arg(QString::fromLatin1(body.mid(at, 24)), QString::fromLatin1(before.mid(at, 24)))));
    }
    QVERIFY(device->atEnd());
}

// The digest against Qt's, around the 64-byte blocks and the padding's
// length field, whole and given in pieces that straddle the blocks.
void tst_Upload::md5_data()
{
    QTest::addColumn<QByteArray>("data");
    QRandomGenerator random(1321);
    for (const int size : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 121, 127, 128, 129, 1000, 100003}) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char &c : bytes)
            c = char(random.generate());
        QTest::addRow("%d bytes", size) << bytes;
    }
    QTest::newRow("the digest of text") << QByteArray("The quick brown fox jumps over the lazy dog");
}

void tst_Upload::md5()
{
    QFETCH(QByteArray, data);
    const QByteArray expected = md5Hex(data);
    for (const qsizetype piece : {data.size(), qsizetype(1), qsizetype(7), qsizetype(63), qsizetype(64), qsizetype(65)}) {
        JxReportUpload::Md5 md5;
        for (qsizetype at = 0; at < data.size(); at += qMax<qsizetype>(piece, 1))
            md5.addData(data.constData() + at, size_t(qMin(piece, data.size() - at)));
        QCOMPARE(md5.hexResult(), expected);
    }
}

// From the report files to the collector's store, through the real host
// network access manager on loopback.
void tst_Upload::endToEnd()
{
    if (jxCollectorPath().isEmpty())
        QSKIP("the collector is not built (no Qt Sql)");
    JxCollectorFixture collector;
    QVERIFY2(collector.isRunning(), collector.log().constData());
    addReportFiles();
    m_handler->m_uploadAddress = collector.uploadAddress();

    {
        Watchdog watchdog(60);
        QVERIFY2(m_handler->mailCrashReport(), collector.log().constData());
    }
    const QString guid = m_handler->m_crashGuid;
    QCOMPARE(m_handler->m_zipPath, QDir::tempPath() + QDir::separator() + guid + QStringLiteral(".zip"));
    const QByteArray made = jxReadFile(m_handler->m_zipPath);
    QVERIFY(!made.isEmpty());

    QCOMPARE(collector.storedFiles(), (QStringList{guid + QStringLiteral(".txt"), guid + QStringLiteral(".zip")}));
    const QString storedPath = collector.storePath() + QLatin1Char('/') + guid + QStringLiteral(".zip");
    const QByteArray stored = jxReadFile(storedPath);
    QCOMPARE(md5Hex(stored), md5Hex(made));
    QVERIFY(stored == made);
    QCOMPARE(jxReadFile(collector.storePath() + QLatin1Char('/') + guid + QStringLiteral(".txt")),
             m_handler->m_userDescription.toUtf8());

    JxTestZip reader(stored);
    QCOMPARE(reader.names(), (QStringList{"crashinfo.xml", "mac_info.txt", "gl_info.txt", guid + QStringLiteral("upload.xml")}));
    QCOMPARE(reader.fileData(QStringLiteral("mac_info.txt")),
             jxReadFile(m_scratch->filePath(QStringLiteral("reports/mac_info.txt"))));

    // A second call posts the same archive again; the service keeps the first.
    {
        Watchdog watchdog(60);
        QVERIFY(m_handler->mailCrashReport());
    }
    QCOMPARE(collector.storedFiles().size(), 2);
}

void tst_Upload::failuresReturnFalse_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("no network access manager") << "no manager";
    QTest::newRow("postForm gives no reply") << "no reply";
    QTest::newRow("service down") << "down";
    QTest::newRow("HTTP 500") << "500";
    QTest::newRow("accepts and never answers") << "silent";
    QTest::newRow("archive cut short: sent whole from memory") << "cut archive";
}

void tst_Upload::failuresReturnFalse()
{
    QFETCH(QString, failure);
    if (jxCollectorPath().isEmpty())
        QSKIP("the collector is not built (no Qt Sql)");
    addReportFiles();

    QStringList collectorArgs;
    if (failure == QLatin1String("500"))
        collectorArgs << QStringLiteral("--fail");
    if (failure == QLatin1String("silent"))
        collectorArgs << QStringLiteral("--no-answer");
    JxCollectorFixture collector(collectorArgs);
    QVERIFY2(collector.isRunning(), collector.log().constData());
    m_handler->m_uploadAddress = collector.uploadAddress();

    RecordingManager recording;
    if (failure == QLatin1String("no manager")) {
        SetJxSystemServices(&m_services);
    } else if (failure == QLatin1String("no reply")) {
        m_services.manager = &recording;
        SetJxSystemServices(&m_services);
    } else if (failure == QLatin1String("down")) {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        m_handler->m_uploadAddress = QStringLiteral("127.0.0.1:%1/crashupload").arg(closed.serverPort());
    } else if (failure == QLatin1String("silent")) {
        CJxStandardSystemServices::instance()->setTransferTimeout(1000);
    } else if (failure == QLatin1String("cut archive")) {
        // As a full disk leaves it: the report files were written, their
        // archive was not.
        m_handler->m_zipPath = m_scratch->filePath(QStringLiteral("cut.zip"));
        QVERIFY(writeFile(m_handler->m_zipPath, QByteArray("PK\x03\x04 cut short")));
    }

    QElapsedTimer timer;
    timer.start();
    bool sent = true;
    {
        Watchdog watchdog(60);
        sent = m_handler->mailCrashReport();
    }
    if (failure == QLatin1String("cut archive")) {
        // Never the cut archive, nor an empty one: a whole one made anew.
        QVERIFY(sent);
        const QString stored = collector.storePath() + QLatin1Char('/') + m_handler->m_crashGuid + QStringLiteral(".zip");
        JxTestZip zip = JxTestZip::fromFile(stored);
        QVERIFY2(zip.isValid(), qPrintable(zip.error()));
        QCOMPARE(zip.fileData(QStringLiteral("crashinfo.xml")), QByteArray("<crashinfo/>\n"));
        QCOMPARE(zip.fileData(QStringLiteral("mac_info.txt")).size(), 300 * 1024);
        return;
    }
    QVERIFY(!sent);
    // The shortened timeout, not the default one, ended the wait.
    if (failure == QLatin1String("silent"))
        QVERIFY2(timer.elapsed() < 20000, QByteArray::number(timer.elapsed()));
    QCOMPARE(collector.storedFiles(), QStringList());
    QVERIFY(QFile::exists(m_handler->m_zipPath)); // kept for the fallback copy
}

void tst_Upload::uploadUrl_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("url");
    QTest::newRow("no scheme: clear text, as before") << "collector.example:8080/upload"
                                                     << "http://collector.example:8080/upload";
    QTest::newRow("https kept") << "https://collector.example/upload" << "https://collector.example/upload";
    QTest::newRow("http kept") << "http://collector.example/upload" << "http://collector.example/upload";
    // QUrl puts the scheme in lower case when it parses, so the expected value is written that
    // way.
    QTest::newRow("scheme in capitals kept") << "HTTPS://collector.example/upload"
                                             << "https://collector.example/upload";
    QTest::newRow("another scheme is a host name") << "ftp://collector.example/upload"
                                                   << "http://ftp://collector.example/upload";
}

void tst_Upload::uploadUrl()
{
    QFETCH(QString, address);
    QFETCH(QString, url);
    QCOMPARE(JxReportUpload::uploadUrl(address), QUrl(url));
}

QTEST_GUILESS_MAIN(tst_Upload)
#include "tst_upload.moc"
