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
#include <QtTest>
#include <memory>

class tst_ReportStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void concurrentStores_data();
    void concurrentStores();
    void orphanFiles();
};

void tst_ReportStore::concurrentStores_data()
{
    QTest::addColumn<bool>("postgresql");
    QTest::newRow("SQLite") << false;
    QTest::newRow("PostgreSQL") << true;
}

void tst_ReportStore::concurrentStores()
{
    QFETCH(bool, postgresql);
    // Declared before the database so that it is destroyed after it: the server must outlive the
    // connections made to it.
    std::unique_ptr<JxPostgresFixture> server;
    if (postgresql) {
        server = std::make_unique<JxPostgresFixture>();
        QVERIFY2(server->isRunning(), qPrintable(server->why()));
    }
    QTemporaryDir store;
    JxReportDatabase database(store.path(), server ? server->url() : QString());
    QString why;
    QVERIFY2(database.open(&why), qPrintable(why));
    JxReportStore reports(&database);

    const int threads = 8;
    const int perThread = 25;
    // The one GUID all threads compete for; the other uploads get fresh ones and cannot collide.
    const QString contested = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QMutex mutex;
    QList<QByteArray> answers;
    // Declared after the mutex and the answers, so its destructor, which waits for running tasks,
    // comes before theirs even when a check returns early.
    QThreadPool pool;
    pool.setMaxThreadCount(threads);
    for (int t = 0; t < threads; ++t) {
        // The thread number is captured by value because the loop changes it while tasks run; the
        // rest is shared by reference.
        pool.start([&, t] {
            QList<QByteArray> mine;
            // The bound is inclusive: 25 uploads of its own and one contested, 26 a thread and 208
            // in all.
            for (int i = 0; i <= perThread; ++i) {
                JxUpload upload;
                // Each thread's last upload is its own archive under one shared GUID.
                upload.crashGuid = i == perThread ? contested : QUuid::createUuid().toString(QUuid::WithoutBraces);
                // The thread's number is in the function name, so the contested archives differ in
                // content and count as conflicts rather than repeats.
                upload.archive = JxTestArchives::report({QStringLiteral("thread%1()").arg(t)});
                QByteArray text;
                const int status = reports.store(upload, QDateTime::currentMSecsSinceEpoch(), &text);
                // Keeps the status and the start of the answer. Searching from index 4 passes over
                // the space in "a different", giving "409 a different", while "stored" ends at its
                // first space.
                mine << QByteArray::number(status) + ' ' + text.left(text.indexOf(' ', 4));
            }
            // Answers are gathered locally and merged under one lock at the end, so the mutex does
            // not serialize the stores under test.
            QMutexLocker lock(&mutex);
            answers += mine;
        });
    }
    QVERIFY(pool.waitForDone(120000));
    // 8 * 25 + 1 = 201: exactly one thread wins the contested GUID and the other 7 are refused.
    QCOMPARE(answers.count("200 stored"), threads * perThread + 1);
    QCOMPARE(answers.count("409 a different"), threads - 1);

    JxReportQueries queries(&database);
    QList<JxReportQueries::Group> groups;
    QVERIFY2(queries.groups({}, JxReportQueries::Order::Count, QDateTime::currentMSecsSinceEpoch(), &groups, &why),
             qPrintable(why));
    qint64 total = 0;
    for (const auto &group : groups)
        total += group.count;
    // The index must agree with the answers: a refused upload leaves no row, and no stored one is
    // lost or counted twice.
    QCOMPARE(total, threads * perThread + 1);
}

// An archive left without its row (a crash between the synced files and
// the commit) is found by a reindex, or replaced by the next upload of its
// GUID; temporary files of uploads cut short go at the next start.
void tst_ReportStore::orphanFiles()
{
    QTemporaryDir store;
    JxReportDatabase database(store.path(), QString());
    QString why;
    QVERIFY2(database.open(&why), qPrintable(why));
    JxReportStore reports(&database);
    const QString orphan = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString replaced = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Written straight into the store's folder, past the store, so neither archive has a row.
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
    QByteArray text;
    // The leftover archive has different content, yet this is no conflict: without a row it does
    // not claim the GUID.
    QCOMPARE(reports.store(upload, QDateTime::currentMSecsSinceEpoch(), &text), 200);
    QVERIFY2(text.startsWith("stored"), text.constData());
    QByteArray stored;
    QVERIFY(reports.archive(replaced, &stored));
    QCOMPARE(stored, upload.archive);

    int indexed = 0;
    QVERIFY2(reports.reindex(&indexed, &why), qPrintable(why));
    // Both archives count, the one just stored and the orphan; the temporary file does not.
    QCOMPARE(indexed, 2);
    JxReportQueries queries(&database);
    JxReportQueries::Report report;
    QVERIFY2(queries.report(orphan, &report, &why), qPrintable(why));
    QCOMPARE(report.signature, QStringLiteral("left()"));

    QCOMPARE(reports.removeIncoming(), 1);
    // The names start with a dot, so without QDir::Hidden the list would be empty whether or not
    // files remained.
    QCOMPARE(QDir(store.path()).entryList({QStringLiteral(".incoming-*")}, QDir::Files | QDir::Hidden).size(), 0);
}

QTEST_GUILESS_MAIN(tst_ReportStore)
#include "tst_reportstore.moc"
