// SPDX-License-Identifier: MIT
// Pending reports: the record beside each archive, what the folder keeps,
// and the sender that tries them again in the background.
#include "CCrashHandler.h"
#include "CJxZipWriter_p.h"
#include "JxCollectorFixture.h"
#include "JxPendingReports_p.h"
#include "JxReportDelivery_p.h"
#include "JxPendingSender_p.h"
#include "JxReportUpload_p.h"
#include "JxTemporaryFolderOverride.h"
#include "crPendingReports.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>
#include <climits>
#include <fcntl.h>
#include <future>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Tests the store of unsent reports and the background sender that tries them again, using real
// files in a scratch folder and servers on loopback. Before each test init() redirects the
// temporary folder and opens a store there; keep() then fills it with reports. A test ages,
// damages or claims entries, lets scan() or runSender() work on them, and checks which archives
// and records are left. The sender is one object for the whole process, so runSender() gives it
// the address and waits until it is idle before anything is checked. The last test starts two host
// processes on one shared folder instead.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    // Opening for writing empties an existing file, which the damage tests rely on when they
    // replace a record or an archive. A short write counts as failure.
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Without braces the GUID serves directly as the base name of the archive and its record.
QString newGuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Answers every request with one fixed status line and headers, once the
// whole body is in.
class FixedAnswerServer : public QTcpServer
{
public:
    // Takes the status line and headers without a final line break, since onReadyRead() adds that
    // together with the closing headers.
    explicit FixedAnswerServer(const QByteArray &statusAndHeaders)
        : m_answer(statusAndHeaders)
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so the loop takes them until
            // none is left.
            while (QTcpSocket *socket = nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { onReadyRead(socket); });
        });
        // The system picks the port. A constructor cannot return a failure, so the tests check
        // isListening().
        listen(QHostAddress::LocalHost);
    }
    // Counts complete requests, not connections, so a test can tell whether a report was sent
    // once, more often or not at all.
    int requests = 0;
    QString address() const { return QStringLiteral("127.0.0.1:%1/crashupload").arg(serverPort()); }

private:
    // Called for each piece of data that arrives. It returns without an answer until headers and
    // body are complete, and the next call continues with what has been gathered so far.
    void onReadyRead(QTcpSocket *socket)
    {
        // The first access creates an empty buffer for the socket; later pieces are appended to
        // it.
        QByteArray &in = m_received[socket];
        in += socket->readAll();
        const qsizetype end = in.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        static const QRegularExpression length(QStringLiteral("content-length:\\s*(\\d+)"),
                                               QRegularExpression::CaseInsensitiveOption);
        // A request without the header gives an empty capture, which converts to 0, so it is
        // complete as soon as its headers are.
        const qsizetype body = length.match(QString::fromLatin1(in.left(end))).captured(1).toLongLong();
        // The 4 is the length of the blank line's "\r\n\r\n". With the headers ending at 200 and a
        // body of 1000 bytes, the answer waits for 1204 bytes.
        if (in.size() < end + 4 + body)
            return;
        ++requests;
        // The first line break ends the last header of m_answer. A length of 0 and the close tell
        // the client that nothing more follows.
        socket->write(m_answer + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        // Closes only after the answer has been written out, so the client receives all of it.
        socket->disconnectFromHost();
    }
    QByteArray m_answer;
    QHash<QTcpSocket *, QByteArray> m_received;
};

} // namespace

// Qt Test calls init() and cleanup() around every test and every data row, so each row starts with
// a new, empty store.
class tst_PendingReports : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void keptPrivatelyAndWhole();
    void damagedEntriesRemoved_data();
    void damagedEntriesRemoved();
    void pruning_data();
    void pruning();
    void retryAfter_data();
    void retryAfter();
    void serviceAnswers_data();
    void serviceAnswers();
    void damagedNotSentOthersGo();
    void notRegularFiles_data();
    void notRegularFiles();
    void attemptsAtTheEnd_data();
    void attemptsAtTheEnd();
    void claims_data();
    void claims();
    void twoStartsAtOnce();

private:
    // A pending report made ageSeconds ago, with its archive's entry that large.
    JxPendingReport keep(bool agreed, qint64 ageSeconds = 0, int archiveBytes = 64);
    // False means that the sender did not report idle in time.
    bool runSender(const QString &address);

    // These three build on each other: the folder, the override that points to it, and the store
    // inside. They are set up in this order and taken down in reverse.
    std::unique_ptr<QTemporaryDir> m_scratch;
    std::unique_ptr<JxTemporaryFolderOverride> m_temporaryFolder;
    std::unique_ptr<JxPendingReports> m_store;
};

// The override has to be in place before fallbackFolder() is asked, otherwise the store would open
// in the real temporary folder.
void tst_PendingReports::init()
{
    m_scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(m_scratch->isValid());
    m_temporaryFolder = std::make_unique<JxTemporaryFolderOverride>(m_scratch->path());
    m_store = std::make_unique<JxPendingReports>(JxReportDelivery::fallbackFolder());
}

// The scratch folder goes last, as the other two still refer to it.
void tst_PendingReports::cleanup()
{
    m_store.reset();
    m_temporaryFolder.reset();
    m_scratch.reset();
}

// Builds a small archive, hands it to the store and returns the report as the store should know
// it. A failure gives a report with an empty GUID, because QVERIFY cannot be used in a function
// that returns a value.
JxPendingReport tst_PendingReports::keep(bool agreed, qint64 ageSeconds, int archiveBytes)
{
    const QString zip = m_scratch->filePath(QStringLiteral("report.zip"));
    {
        // Bytes that do not compress: the archive is about archiveBytes long.
        QByteArray content(archiveBytes, Qt::Uninitialized);
        // The seed is the size, so a given size gives the same bytes in every run and the archive
        // sizes stay predictable.
        QRandomGenerator random(static_cast<quint32>(archiveBytes));
        for (char &c : content)
            c = char(random.bounded(256));
        // The writer lives only in this inner block, so it is gone before the store takes the
        // file.
        CJxZipWriter writer(zip, QIODevice::WriteOnly | QIODevice::Truncate);
        writer.addFile(QStringLiteral("crashinfo.xml"), content);
    }
    JxPendingReport report;
    report.guid = newGuid();
    report.agreed = agreed;
    report.created = QDateTime::currentDateTimeUtc().addSecs(-ageSeconds);
    // The next attempt is due at the time of creation, so the sender may try the report at once.
    report.nextAttempt = report.created;
    // An agreed report is pending because one send has already failed. One that awaits agreement
    // has not been tried.
    report.attempts = agreed ? 1 : 0;
    report.mailTo = QStringLiteral("crashes@example.org");
    report.description = QString::fromUtf8("Beim Speichern – abgestürzt");
    if (!m_store->keep(zip, report))
        return {};
    // Measured on the store's own archive, so that tests can compare it with what scan() reports.
    report.size = QFileInfo(m_store->archivePath(report.guid)).size();
    return report;
}

bool tst_PendingReports::runSender(const QString &address)
{
    // The sender takes the address from the process-wide handler, so each call has to set it to
    // the server of the current test.
    CCrashHandler::GetInstance()->m_uploadAddress = address;
    // The spy is connected before the start, so that a quick finish is not missed.
    QSignalSpy idle(JxPendingSender::instance(), &JxPendingSender::idle);
    JxPendingSender::instance()->start();
    return idle.wait(30000);
}

// A kept report consists of exactly two files, readable only by their owner, and scan() gives back
// what was stored.
void tst_PendingReports::keptPrivatelyAndWhole()
{
    const JxPendingReport kept = keep(true);
    QVERIFY(!kept.guid.isEmpty());
    const QStringList files = QDir(m_store->folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    QCOMPARE(files, QStringList({kept.guid + QStringLiteral(".pending"), kept.guid + QStringLiteral(".zip")}));
    for (const QString &name : files) {
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(QDir(m_store->folder()).filePath(name)).constData(), &info), 0);
        // The mask removes the file type bits, leaving the permissions: 0600 is read and write for
        // the owner and nothing for others.
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
    }
    const QList<JxPendingReport> read = m_store->scan(QDateTime::currentDateTimeUtc());
    QCOMPARE(read.size(), 1);
    QCOMPARE(read.first().guid, kept.guid);
    QCOMPARE(read.first().created, kept.created);
    QCOMPARE(read.first().description, kept.description);
    QCOMPARE(read.first().size, kept.size);
    // The archive read through the store must match the file byte for byte.
    QCOMPARE(m_store->readArchive(read.first()), jxReadFile(m_store->archivePath(kept.guid)));
}

// Each row breaks one link between a record and its archive: the record's syntax, its GUID, or the
// archive's presence, length, type or format.
void tst_PendingReports::damagedEntriesRemoved_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("record not JSON") << "record-garbage";
    QTest::newRow("record names another report") << "record-other-guid";
    QTest::newRow("record without its archive") << "archive-missing";
    QTest::newRow("archive truncated") << "archive-truncated";
    QTest::newRow("archive replaced by a link") << "archive-link";
    QTest::newRow("archive without record, not a ZIP") << "orphan-not-zip";
}

// A damaged entry goes, archive and record; the whole one beside it stays.
void tst_PendingReports::damagedEntriesRemoved()
{
    QFETCH(QString, damage);
    // An intact neighbour shows that the clean-up removes only the damaged entry.
    const JxPendingReport whole = keep(true);
    const JxPendingReport damaged = keep(true);
    const QString record = m_store->recordPath(damaged.guid);
    const QString archive = m_store->archivePath(damaged.guid);
    if (damage == QLatin1String("record-garbage")) {
        // The JSON stops in the middle of an object, as after an interrupted write.
        QVERIFY(writeFile(record, "{\"format\": 1, \"guid\": "));
    } else if (damage == QLatin1String("record-other-guid")) {
        // This record is valid in itself, but the GUID inside no longer matches its file name.
        QVERIFY(writeFile(record, jxReadFile(m_store->recordPath(whole.guid))));
    } else if (damage == QLatin1String("archive-missing")) {
        QVERIFY(QFile::remove(archive));
    } else if (damage == QLatin1String("archive-truncated")) {
        QVERIFY(QFile::resize(archive, damaged.size / 2));
    } else if (damage == QLatin1String("archive-link")) {
        const QString elsewhere = m_scratch->filePath(QStringLiteral("elsewhere.zip"));
        QVERIFY(QFile::rename(archive, elsewhere));
        // The link leads to the intact archive, so its content would pass. Being a link is the
        // only damage.
        QVERIFY(QFile::link(elsewhere, archive));
    } else if (damage == QLatin1String("orphan-not-zip")) {
        QVERIFY(QFile::remove(record));
        QVERIFY(writeFile(archive, "not a zip archive"));
        // Old enough not to be a write of another process still under way.
        QFile file(archive);
        // The time can be set only on an open file, and ReadWrite opens it without emptying it.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    const QList<JxPendingReport> left = m_store->scan(QDateTime::currentDateTimeUtc());
    QCOMPARE(left.size(), 1);
    QCOMPARE(left.first().guid, whole.guid);
    QVERIFY(!QFileInfo::exists(record));
    // exists() follows links and says false for a dangling one, so the link itself is asked for
    // separately.
    QVERIFY(!QFileInfo(archive).isSymLink() && !QFileInfo::exists(archive));
}

// Each row goes over one limit at most: the number of reports, their age or their total size. The
// other values stay low enough not to interfere.
void tst_PendingReports::pruning_data()
{
    QTest::addColumn<QList<int>>("ageDays");
    QTest::addColumn<int>("archiveBytes");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<QList<int>>("survivors"); // indexes into ageDays

    QList<int> twentyFive;
    QList<int> newestTwenty;
    for (int i = 0; i < 25; ++i) {
        // The ages run from 25 days at index 0 to 1 day at index 24. All are below 30 days, so
        // only the count removes any: indexes 0 to 4 go, 5 to 24 stay.
        twentyFive << 25 - i; // the first is the oldest
        if (i >= 5)
            newestTwenty << i;
    }
    // Taken from the default limits, so these rows follow if the default changes.
    const qint64 standard = JxPendingLimits().maxBytes;
    QTest::newRow("25 reports: the 5 oldest go") << twentyFive << 64 << standard << newestTwenty;
    QTest::newRow("40 days old goes") << QList<int>{40, 2, 1} << 64 << standard << QList<int>{1, 2};
    QTest::newRow("just under 30 days stays") << QList<int>{29, 1} << 64 << standard << QList<int>{0, 1};
    // Three archives of about 2 KiB in a folder that holds 5 KiB.
    QTest::newRow("over the size: the oldest go") << QList<int>{3, 2, 1} << 2048 << qint64(5 * 1024)
                                                   << QList<int>{1, 2};
}

// Keeps reports of the given ages, then scans them with a store that has the row's size limit. It
// checks which remain, their order, their total size and the number of files.
void tst_PendingReports::pruning()
{
    QFETCH(QList<int>, ageDays);
    QFETCH(int, archiveBytes);
    QFETCH(qint64, maxBytes);
    QFETCH(QList<int>, survivors);
    QStringList guids;
    for (const int days : ageDays)
        guids << keep(true, qint64(days) * 24 * 3600, archiveBytes).guid;
    JxPendingLimits limits;
    limits.maxBytes = maxBytes;
    // A second store on the same folder, because the limits are given when a store is made.
    JxPendingReports store(m_store->folder(), limits);
    QStringList left;
    qint64 bytes = 0;
    for (const JxPendingReport &report : store.scan(QDateTime::currentDateTimeUtc())) {
        left << report.guid;
        bytes += report.size;
    }
    QStringList expected;
    for (const int i : survivors)
        expected << guids.at(i);
    // The survivors are listed from oldest to newest, so this also fixes the order in which scan()
    // returns them.
    QCOMPARE(left, expected);
    QVERIFY(bytes <= maxBytes);
    // Two files for each survivor, archive and record. Anything beyond that would be left over
    // from a pruned report.
    QCOMPARE(QDir(store.folder()).entryList(QDir::Files | QDir::Hidden).size(), 2 * survivors.size());
}

// The dates are read against the fixed time in the test, 12:00 on the same day, so 12:05 gives 300
// seconds. A date in the past means now, but a negative number is not readable at all.
void tst_PendingReports::retryAfter_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<qint64>("seconds"); // from now; -1: unreadable

    QTest::newRow("seconds") << QByteArray("120") << qint64(120);
    QTest::newRow("zero") << QByteArray("0") << qint64(0);
    QTest::newRow("IMF date") << QByteArray("Sun, 01 Mar 2026 12:05:00 GMT") << qint64(300);
    QTest::newRow("RFC 850 date") << QByteArray("Sunday, 01-Mar-26 12:05:00 GMT") << qint64(300);
    QTest::newRow("asctime date") << QByteArray("Sun Mar  1 12:05:00 2026") << qint64(300);
    QTest::newRow("date passed: now") << QByteArray("Sun, 01 Mar 2026 11:00:00 GMT") << qint64(0);
    // A huge number is cut to 86400 seconds, so a service cannot put a report off for longer than
    // a day.
    QTest::newRow("more than a day: a day") << QByteArray("99999999999999") << qint64(24 * 3600);
    QTest::newRow("negative") << QByteArray("-5") << qint64(-1);
    QTest::newRow("words") << QByteArray("soon") << qint64(-1);
    QTest::newRow("empty") << QByteArray() << qint64(-1);
}

void tst_PendingReports::retryAfter()
{
    QFETCH(QByteArray, value);
    QFETCH(qint64, seconds);
    // A fixed time instead of the clock makes the expected seconds exact.
    const QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    const QDateTime at = JxReportUpload::retryAfter(value, now);
    // An unreadable value must give an invalid time, which a caller can tell apart from "now".
    if (seconds < 0)
        QVERIFY(!at.isValid());
    else
        QCOMPARE(now.secsTo(at), seconds);
}

// 429 and 503 may name the delay themselves. Without Retry-After, or with a 500, the sender's own
// delay of 60 seconds applies.
void tst_PendingReports::serviceAnswers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<qint64>("notBefore"); // seconds from the attempt; -1: sent and gone

    // The date is made when the row runs: the rows before it take time.
    const QByteArray inFiveMinutes = "@in-five-minutes";
    QTest::newRow("429 Retry-After 120") << QByteArray("HTTP/1.1 429 Too Many Requests\r\nRetry-After: 120")
                                         << qint64(120);
    QTest::newRow("503 Retry-After 120") << QByteArray("HTTP/1.1 503 Service Unavailable\r\nRetry-After: 120")
                                         << qint64(120);
    // One second less than the five minutes, because the date in the header has no fractions of a
    // second.
    QTest::newRow("503 Retry-After date") << "HTTP/1.1 503 Service Unavailable\r\nRetry-After: " + inFiveMinutes
                                          << qint64(299);
    // The second failure: the shortest delay of the growing series.
    QTest::newRow("429 without Retry-After") << QByteArray("HTTP/1.1 429 Too Many Requests") << qint64(60);
    // If the header were obeyed for a 500, the delay would be 7200 seconds, far outside the range
    // that is accepted.
    QTest::newRow("500 Retry-After ignored") << QByteArray("HTTP/1.1 500 Internal Server Error\r\nRetry-After: 7200")
                                             << qint64(60);
    QTest::newRow("200 sent") << QByteArray("HTTP/1.1 200 OK") << qint64(-1);
}

// "Not now" keeps the report, not to be tried before the service said.
void tst_PendingReports::serviceAnswers()
{
    QFETCH(QByteArray, answer);
    QFETCH(qint64, notBefore);
    // The C locale gives the English day and month names that HTTP dates need, whatever the
    // system's language. Rows without the placeholder are not changed.
    answer.replace("@in-five-minutes", QLocale::c()
                                           .toString(QDateTime::currentDateTimeUtc().addSecs(300),
                                                     QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
                                           .toLatin1());
    FixedAnswerServer server(answer);
    QVERIFY(server.isListening());
    const JxPendingReport report = keep(true);
    // Taken before the attempt, so the measured delay includes the time of the send and does not
    // come out too short.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    QVERIFY(runSender(server.address()));
    // Exactly one request: a report that was put off must not be tried again before the sender
    // goes idle.
    QCOMPARE(server.requests, 1);
    const QList<JxPendingReport> left = m_store->scan(QDateTime::currentDateTimeUtc());
    if (notBefore < 0) {
        QVERIFY(left.isEmpty());
        return;
    }
    QCOMPARE(left.size(), 1);
    // keep() starts an agreed report at 1, so this failure makes it 2.
    QCOMPARE(left.first().attempts, report.attempts + 1);
    const qint64 delay = before.secsTo(left.first().nextAttempt);
    // The 30 seconds allow for a slow run: for Retry-After 120 any delay from 120 to 150 passes.
    QVERIFY2(delay >= notBefore && delay <= notBefore + 30, qPrintable(QString::number(delay)));
}

// A damaged report is never sent and does not hold up the others; one kept
// without agreement waits.
void tst_PendingReports::damagedNotSentOthersGo()
{
    JxCollectorFixture collector;
    QVERIFY(collector.isRunning());
    const JxPendingReport first = keep(true);
    const JxPendingReport changed = keep(true);
    // The changed and the awaiting report are made between two good ones, so a sender that stopped
    // at either could miss the last.
    const JxPendingReport awaiting = keep(false);
    const JxPendingReport last = keep(true);
    // Same size, other bytes: only reading it whole tells.
    QByteArray bytes = jxReadFile(m_store->archivePath(changed.guid));
    // XOR with a value other than 0 always changes the byte, so the archive is certain to differ
    // while its size stays the same.
    bytes[bytes.size() / 2] = char(bytes.at(bytes.size() / 2) ^ 0x55);
    QVERIFY(writeFile(m_store->archivePath(changed.guid), bytes));
    // Read before the sender runs, because a sent report is removed from the store.
    const QByteArray lastArchive = jxReadFile(m_store->archivePath(last.guid));

    QVERIFY(runSender(collector.uploadAddress()));
    const QStringList stored = collector.storedFiles();
    QVERIFY2(stored.contains(first.guid + QStringLiteral(".zip")), collector.log());
    QCOMPARE(jxReadFile(collector.storePath() + QLatin1Char('/') + last.guid + QStringLiteral(".zip")), lastArchive);
    QCOMPARE(jxReadFile(collector.storePath() + QLatin1Char('/') + last.guid + QStringLiteral(".txt")),
             last.description.toUtf8());
    QVERIFY(!stored.contains(changed.guid + QStringLiteral(".zip")));
    QVERIFY(!stored.contains(awaiting.guid + QStringLiteral(".zip")));
    const QList<JxPendingReport> left = m_store->scan(QDateTime::currentDateTimeUtc());
    // The two good reports were sent and the changed one was dropped, which leaves only the one
    // awaiting agreement.
    QCOMPARE(left.size(), 1);
    QCOMPARE(left.first().guid, awaiting.guid);
}

// Opening a FIFO for reading normally blocks until a writer appears, so each row puts one where
// the store expects a regular file.
void tst_PendingReports::notRegularFiles_data()
{
    QTest::addColumn<QString>("fifo");
    QTest::newRow("FIFO as a record") << "record";
    QTest::newRow("FIFO as the archive of a record") << "archive";
    QTest::newRow("FIFO as an archive without record") << "orphan";
}

// A FIFO under a report's name is damage: the host's count and a crash's
// keep go on at once, and the whole report beside it stays.
void tst_PendingReports::notRegularFiles()
{
    QFETCH(QString, fifo);
    const JxPendingReport whole = keep(true);
    const JxPendingReport planted = keep(true);
    const QString path = fifo == QLatin1String("record") ? m_store->recordPath(planted.guid)
                                                         : m_store->archivePath(planted.guid);
    QVERIFY(QFile::remove(path));
    if (fifo == QLatin1String("orphan"))
        QVERIFY(QFile::remove(m_store->recordPath(planted.guid)));
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    if (fifo == QLatin1String("orphan")) {
        // Old enough not to be a write of another process still under way.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - 3600, 0}};
        // The time is set by path, as opening the FIFO for it could block. UTIME_OMIT leaves the
        // access time alone, and the modification time moves back one hour.
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    }

    // On a thread of its own, so that a hang fails the test: a writer then
    // lets the reader go.
    const auto bounded = [&path](const std::function<void()> &work) {
        // The async policy forces a separate thread. With the default policy the work could be
        // deferred until wait(), and the time limit would not apply.
        std::future<void> done = std::async(std::launch::async, work);
        if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
            return true;
        // A non-blocking open for writing succeeds only if a reader is there. It wakes a reader
        // stuck in open(), and the close then gives that reader the end of the file.
        const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
        // The work refers to local variables of the test, so it must have ended before the test
        // can return.
        done.wait();
        return false;
    };
    // Starting at -1 shows that the call really filled in both values.
    int count = -1;
    int awaiting = -1;
    QVERIFY2(bounded([&] { count = crGetPendingReportCount(&awaiting); }), "the count waited for a writer");
    // Only the whole report counts, and as it was agreed to, none is awaiting.
    QCOMPARE(count, 1);
    QCOMPARE(awaiting, 0);
    QVERIFY(!QFileInfo::exists(path) && !QFileInfo(path).isSymLink());
    // The count has removed the first FIFO, so a new one is put in its place for keep() to meet.
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    JxPendingReport next;
    QVERIFY2(bounded([&] { next = keep(false); }), "the keep waited for a writer");
    QVERIFY(!next.guid.isEmpty());
    QStringList left;
    for (const JxPendingReport &report : m_store->scan(QDateTime::currentDateTimeUtc()))
        left << report.guid;
    QVERIFY(left.contains(whole.guid));
    QVERIFY(!left.contains(planted.guid));
}

// The counts are raw JSON text, so a row can hold a number that no int can store.
void tst_PendingReports::attemptsAtTheEnd_data()
{
    QTest::addColumn<QByteArray>("attempts"); // as the record has it
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("the largest int, the service fails") << QByteArray("2147483647")
                                                        << QByteArray("HTTP/1.1 500 Internal Server Error");
    QTest::newRow("beyond any int, the service fails") << QByteArray("1e300")
                                                       << QByteArray("HTTP/1.1 500 Internal Server Error");
    QTest::newRow("the largest int, the service takes it") << QByteArray("2147483647")
                                                           << QByteArray("HTTP/1.1 200 OK");
}

// A count of failed sends at its end is no damage: the report is still sent
// when due, and another failure leaves the count where it is and the longest
// wait before the next try.
void tst_PendingReports::attemptsAtTheEnd()
{
    QFETCH(QByteArray, attempts);
    QFETCH(QByteArray, answer);
    const JxPendingReport kept = keep(true);
    QByteArray record = jxReadFile(m_store->recordPath(kept.guid));
    const QRegularExpression count(QStringLiteral("\"attempts\": *\\d+"));
    // Only the number is replaced. The rest of the record stays valid, so any rejection would be
    // due to the count.
    const QString edited = QString::fromUtf8(record).replace(count, QStringLiteral("\"attempts\": ")
                                                                      + QString::fromLatin1(attempts));
    // If the pattern did not match, the text would be unchanged and the test would check an
    // ordinary record.
    QVERIFY(edited.toUtf8() != record);
    QVERIFY(writeFile(m_store->recordPath(kept.guid), edited.toUtf8()));
    QList<JxPendingReport> read = m_store->scan(QDateTime::currentDateTimeUtc());
    QCOMPARE(read.size(), 1);
    // 1e300 is read as the largest int, so both kinds of row continue from the same count.
    QCOMPARE(read.first().attempts, INT_MAX);

    FixedAnswerServer server(answer);
    QVERIFY(server.isListening());
    const QDateTime before = QDateTime::currentDateTimeUtc();
    QVERIFY(runSender(server.address()));
    QCOMPARE(server.requests, 1);
    read = m_store->scan(QDateTime::currentDateTimeUtc());
    if (answer.contains(" 200 ")) {
        QVERIFY(read.isEmpty());
        return;
    }
    QCOMPARE(read.size(), 1);
    // Adding one here would overflow, so the count has to stay at its largest value.
    QCOMPARE(read.first().attempts, INT_MAX);
    // The longest wait is a day; 86370 seconds or more is accepted.
    QVERIFY(before.secsTo(read.first().nextAttempt) >= 24 * 3600 - 30);
}

// A claim marks a report as being sent by another process. It holds only while its end lies in the
// near future: five minutes ahead blocks the report, a minute ago or a whole day ahead does not.
void tst_PendingReports::claims_data()
{
    QTest::addColumn<qint64>("claimedFor"); // seconds from now; 0: no claim
    QTest::addColumn<bool>("sent");
    QTest::newRow("being sent elsewhere: left alone") << qint64(5 * 60) << false;
    QTest::newRow("claim ran out: sent") << qint64(-60) << true;
    QTest::newRow("claim beyond any send (clock set back): sent") << qint64(24 * 3600) << true;
}

void tst_PendingReports::claims()
{
    QFETCH(qint64, claimedFor);
    QFETCH(bool, sent);
    JxPendingReport report = keep(true);
    report.claimedUntil = QDateTime::currentDateTimeUtc().addSecs(claimedFor);
    // The report from keep() has no checksum, but update() writes the record from this object. The
    // stored value is therefore read back first, so that the claim is the only change.
    report.md5 = m_store->scan(QDateTime::currentDateTimeUtc()).value(0).md5;
    QVERIFY(m_store->update(report));
    FixedAnswerServer server("HTTP/1.1 200 OK");
    QVERIFY(server.isListening());
    QVERIFY(runSender(server.address()));
    QCOMPARE(server.requests, sent ? 1 : 0);
    // A claimed report must still be in the store, since the process that claimed it may yet fail.
    QCOMPARE(m_store->scan(QDateTime::currentDateTimeUtc()).size(), sent ? 0 : 1);
}

// Two starts of the host at the same moment share one store: each report
// reaches the service once.
void tst_PendingReports::twoStartsAtOnce()
{
    JxCollectorFixture collector;
    QVERIFY(collector.isRunning());
    JxCrashRun first;
    JxCrashRun second;
    // Both hosts use the first one's temporary folder, so they compete for the same reports.
    second.setEnv(QStringLiteral("TMPDIR"), first.tmpDir());
    QVERIFY(QDir().mkpath(first.tmpDir()));
    const JxTemporaryFolderOverride sameFolder(first.tmpDir());
    // The store made in init() belongs to the scratch folder. It is replaced after the override,
    // so that keep() fills the folder the hosts will read.
    m_store = std::make_unique<JxPendingReports>(JxReportDelivery::fallbackFolder());
    QStringList guids;
    for (int i = 0; i < 8; ++i)
        guids << keep(true, 0, 256 * 1024).guid;
    // keep() returns an empty GUID on failure, so this confirms that all eight reports were
    // stored.
    QVERIFY(!guids.contains(QString()));

    const QStringList args = {QStringLiteral("--upload"), collector.uploadAddress(), QStringLiteral("--pending-until"),
                              QStringLiteral("0")};
    JxCrashRun::Result other;
    // The second host is run from the callback of the first one's run, so both results are there
    // when this line returns.
    const JxCrashRun::Result one = first.runHost(args, 60000, [&](qint64) { other = second.runHost(args, 60000); });
    QVERIFY2(one.finished && !one.crashed && one.exitCode == 0, describe(one));
    QVERIFY2(other.finished && !other.crashed && other.exitCode == 0, describe(other));
    // The collector's log comes through the event loop.
    QByteArray log;
    // The log is read anew on each try. Waiting for at least eight requests ends the wait even if
    // there are too many, which the exact count below then reports.
    QTRY_VERIFY_WITH_TIMEOUT((log = collector.log()).count("POST") >= guids.size(), 10000);
    // A surplus request could arrive a little later, so the log gets a moment more before it is
    // read for good.
    QTest::qWait(200);
    log = collector.log();
    for (const QString &guid : std::as_const(guids))
        QVERIFY2(collector.storedFiles().contains(guid + QStringLiteral(".zip")), log);
    // Eight archives in the store would not reveal a report sent twice; the number of requests
    // does.
    QVERIFY2(log.count("POST") == guids.size(), log);
    QVERIFY2(!log.contains("already stored"), log);
}

QTEST_GUILESS_MAIN(tst_PendingReports)
#include "tst_pendingreports.moc"
