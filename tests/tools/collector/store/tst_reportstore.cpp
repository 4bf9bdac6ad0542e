// SPDX-License-Identifier: MIT
// The store and its index used from many threads at once, as the
// collector's workers do.
#include "JxPostgresFixture.h"
#include "JxReportDatabase.h"
#include "JxReportQueries.h"
#include "JxReportStore.h"
#include "JxTestArchives.h"
#include "JxUploadForm.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QThreadPool>
#include <QUuid>
#include <QtEndian>
#include <QtTest>
#include <memory>

// The store keeps whatever signature it is given; the rules are triage's.
static QString signByFrameCount(const JxCrashFrames &frames, const QString &exceptionType)
{
    const QString byFrames = frames.isEmpty() ? QString() : frames.constFirst().function + QLatin1Char('/') + QString::number(frames.size());
    return exceptionType.isEmpty() ? byFrames : exceptionType + QLatin1Char(' ') + byFrames;
}

class tst_ReportStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void concurrentStores_data();
    void concurrentStores();
    void logStartsAgain();
    void orphanFiles_data();
    void orphanFiles();
    void durabilityByFileSystem_data();
    void durabilityByFileSystem();
};

void tst_ReportStore::concurrentStores_data()
{
    QTest::addColumn<bool>("postgresql");
    // Where the store is: the file system decides how its files are synced.
    QTest::addColumn<QString>("parent");
    // Incoming files with names, as where the system cannot make unnamed ones.
    QTest::addColumn<bool>("named");
    QTest::newRow("SQLite") << false << QString() << false;
    QTest::newRow("SQLite, named files") << false << QString() << true;
    QTest::newRow("SQLite, shared memory") << false << QStringLiteral("/dev/shm") << false;
    QTest::newRow("PostgreSQL") << true << QString() << false;
}

void tst_ReportStore::concurrentStores()
{
    QFETCH(bool, postgresql);
    QFETCH(QString, parent);
    QFETCH(bool, named);
    if (!parent.isEmpty() && !QFileInfo(parent).isWritable())
        QSKIP("no such folder here");
    std::unique_ptr<JxPostgresFixture> server;
    if (postgresql) {
        server = std::make_unique<JxPostgresFixture>();
        QVERIFY2(server->isRunning(), qPrintable(server->why()));
    }
    QTemporaryDir store(parent.isEmpty() ? QDir::tempPath() + QStringLiteral("/store-XXXXXX")
                                         : parent + QStringLiteral("/store-XXXXXX"));
    JxReportDatabase database(store.path(), server ? server->url() : QString());
    QString why;
    QVERIFY2(database.open(&why), qPrintable(why));
    JxReportStore reports(&database, signByFrameCount);
    if (named)
        reports.useNamedFiles();
    // tmpfs: every file synced on its own.
    if (!parent.isEmpty())
        QVERIFY(!reports.writesOutOnly());

    const int threads = 8;
    const int perThread = 25;
    const QString contested = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QMutex mutex;
    QList<QByteArray> answers;
    QThreadPool pool;
    pool.setMaxThreadCount(threads);
    for (int t = 0; t < threads; ++t) {
        pool.start([&, t] {
            QList<QByteArray> mine;
            for (int i = 0; i <= perThread; ++i) {
                JxUpload upload;
                // Each thread's last upload is its own archive under one shared GUID.
                upload.crashGuid = i == perThread ? contested : QUuid::createUuid().toString(QUuid::WithoutBraces);
                upload.archive = JxTestArchives::report({QStringLiteral("thread%1()").arg(t)});
                upload.hasDescription = i % 2 == 1;
                if (upload.hasDescription)
                    upload.description = "said by " + upload.crashGuid.toLatin1();
                const JxOutcome outcome = reports.store(upload, QDateTime::currentMSecsSinceEpoch());
                mine << QByteArray::number(int(outcome.kind)) + ' ' + outcome.reason.left(outcome.reason.indexOf(' ', 4));
            }
            QMutexLocker lock(&mutex);
            answers += mine;
        });
    }
    QVERIFY(pool.waitForDone(120000));
    const QByteArray stored = QByteArray::number(int(JxOutcome::Kind::Stored)) + " stored";
    const QByteArray conflict = QByteArray::number(int(JxOutcome::Kind::Conflict)) + " a different";
    QCOMPARE(answers.count(stored), threads * perThread + 1);
    QCOMPARE(answers.count(conflict), threads - 1);
    // Rows follow the answers.
    QVERIFY(reports.waitIndexed(60000));

    JxReportQueries queries(&database);
    QList<JxReportQueries::Group> groups;
    QVERIFY2(queries.groups({}, JxReportQueries::Order::Count, QDateTime::currentMSecsSinceEpoch(), &groups, &why),
             qPrintable(why));
    qint64 total = 0;
    for (const auto &group : groups)
        total += group.count;
    QCOMPARE(total, threads * perThread + 1);
    if (!postgresql) {
        // Every description beside its archive, whole.
        const QStringList texts = QDir(store.path()).entryList({QStringLiteral("*.txt")}, QDir::Files);
        // Odd uploads have one; of the contested GUID, only the stored one.
        QCOMPARE(texts.size(), threads * (perThread / 2) + 1);
        QFile text(store.filePath(texts.first()));
        QVERIFY(text.open(QIODevice::ReadOnly));
        QCOMPARE(text.readAll(), "said by " + QFileInfo(texts.first()).baseName().toLatin1());
    }
    // Nothing of the incoming files is left beside the reports.
    const QStringList left = QDir(store.path()).entryList({QStringLiteral(".incoming-*")}, QDir::Files | QDir::Hidden);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
}

// Under a steady load the checkpoint beside the commits never catches up
// with them on its own, and the index's log would grow by every row.
void tst_ReportStore::logStartsAgain()
{
    QTemporaryDir store;
    JxReportDatabase database(store.path(), QString());
    QString why;
    QVERIFY2(database.open(&why), qPrintable(why));
    JxReportStore reports(&database, signByFrameCount);
    const int threads = 8;
    const int perThread = 125;
    const QByteArray archive = JxTestArchives::report({QStringLiteral("steady()")});
    QAtomicInt stored;
    QThreadPool pool;
    pool.setMaxThreadCount(threads);
    for (int t = 0; t < threads; ++t) {
        pool.start([&] {
            for (int i = 0; i < perThread; ++i) {
                JxUpload upload;
                upload.crashGuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
                upload.archive = archive;
                if (reports.store(upload, QDateTime::currentMSecsSinceEpoch()).kind == JxOutcome::Kind::Stored)
                    stored.fetchAndAddRelaxed(1);
            }
        });
    }
    QVERIFY(pool.waitForDone(120000));
    QCOMPARE(int(stored), threads * perThread);
    // The rows are committed after the answers, on the indexing threads.
    QVERIFY(reports.waitIndexed(120000));
    // The log's header counts the times it was started again from its
    // beginning (big-endian, at byte 12).
    QFile log(store.filePath(QStringLiteral("jxcrash-index.sqlite-wal")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray header = log.read(16);
    QCOMPARE(header.size(), 16);
    QVERIFY2(qFromBigEndian<quint32>(header.constData() + 12) >= 1, "the log never started again");
}

// An archive left without its row (a crash between the synced files and
// the commit) is found by a reindex, or replaced by the next upload of its
// GUID; temporary files of uploads cut short go at the next start.
void tst_ReportStore::orphanFiles_data()
{
    QTest::addColumn<bool>("named");
    QTest::newRow("unnamed files where possible") << false;
    QTest::newRow("named files") << true;
}

void tst_ReportStore::orphanFiles()
{
    QFETCH(bool, named);
    QTemporaryDir store;
    JxReportDatabase database(store.path(), QString());
    QString why;
    QVERIFY2(database.open(&why), qPrintable(why));
    JxReportStore reports(&database, signByFrameCount);
    if (named)
        reports.useNamedFiles();
    const QString orphan = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString replaced = QUuid::createUuid().toString(QUuid::WithoutBraces);
    for (const QString &guid : {orphan, replaced}) {
        QFile file(store.filePath(guid + QStringLiteral(".zip")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(JxTestArchives::report({QStringLiteral("left()")}));
    }
    QFile incoming(reports.temporaryArchivePath());
    QVERIFY(incoming.open(QIODevice::WriteOnly));
    incoming.write("cut short");
    incoming.close();

    JxUpload upload;
    upload.crashGuid = replaced;
    upload.archive = JxTestArchives::report({QStringLiteral("arrived()")});
    const JxOutcome outcome = reports.store(upload, QDateTime::currentMSecsSinceEpoch());
    QCOMPARE(outcome.kind, JxOutcome::Kind::Stored);
    QVERIFY2(outcome.reason.startsWith("stored"), outcome.reason.constData());
    QByteArray stored;
    QVERIFY(reports.archive(replaced, &stored));
    QCOMPARE(stored, upload.archive);

    QVERIFY(reports.waitIndexed(60000));
    int indexed = 0;
    QVERIFY2(reports.reindex(&indexed, &why), qPrintable(why));
    QCOMPARE(indexed, 2);
    JxReportQueries queries(&database);
    JxReportQueries::Report report;
    QVERIFY2(queries.report(orphan, &report, &why), qPrintable(why));
    QCOMPARE(report.signature, QStringLiteral("left()/1"));

    QCOMPARE(reports.removeIncoming(), 1);
    QCOMPARE(QDir(store.path()).entryList({QStringLiteral(".incoming-*")}, QDir::Files | QDir::Hidden).size(), 0);
}

// The file system under the store, from the kernel's mount table: only
// where a folder sync commits a written file's blocks may a file go without
// a sync of its own.
void tst_ReportStore::durabilityByFileSystem_data()
{
    QTest::addColumn<QByteArray>("mountinfo");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<bool>("writesThenCommits");
    const QByteArray root = "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n";
    QTest::newRow("ext4 with a tag") << root << QByteArray("ext4") << true;
    QTest::newRow("xfs, no tags") << QByteArray("30 22 254:0 / /srv rw - xfs /dev/vdb rw\n") << QByteArray("xfs") << true;
    QTest::newRow("several tags") << QByteArray("30 22 254:0 / /srv rw shared:4 master:2 unbindable - ext4 /dev/vdb rw\n")
                                  << QByteArray("ext4") << true;
    QTest::newRow("other devices around") << QByteArray("1 0 0:21 / /proc rw - proc proc rw\n") + root
            + "40 22 0:45 / /dev/shm rw - tmpfs tmpfs rw\n"
                                          << QByteArray("ext4") << true;
    QTest::newRow("ext2, no journal") << QByteArray("22 1 254:0 / / rw - ext2 /dev/vda rw\n") << QByteArray("ext2")
                                      << false;
    QTest::newRow("btrfs") << QByteArray("22 1 254:0 / / rw - btrfs /dev/vda rw\n") << QByteArray("btrfs") << false;
    QTest::newRow("network") << QByteArray("22 1 254:0 / /srv rw - nfs4 host:/x rw\n") << QByteArray("nfs4") << false;
    QTest::newRow("not listed") << QByteArray("22 1 254:1 / / rw - ext4 /dev/vda rw\n") << QByteArray() << false;
    QTest::newRow("cut short") << QByteArray("22 1 254:0 / / rw -") << QByteArray() << false;
    QTest::newRow("a field named like the device")
        << QByteArray("22 1 8:1 / /254:0 rw - tmpfs 254:0 rw\n") << QByteArray() << false;
}

void tst_ReportStore::durabilityByFileSystem()
{
    QFETCH(QByteArray, mountinfo);
    QFETCH(QByteArray, type);
    QFETCH(bool, writesThenCommits);
    QCOMPARE(JxReportStore::fileSystemType(mountinfo, 254, 0), type);
    QCOMPARE(JxReportStore::writesThenCommits(type), writesThenCommits);
}

QTEST_GUILESS_MAIN(tst_ReportStore)
#include "tst_reportstore.moc"
