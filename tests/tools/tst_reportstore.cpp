// The store and its index used from many threads at once, as the
// collector's workers do.
#include "JxPostgresFixture.h"
#include "JxReportDatabase.h"
#include "JxReportQueries.h"
#include "JxReportStore.h"
#include "JxTestArchives.h"
#include "JxUploadForm.h"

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
                QByteArray text;
                const int status = reports.store(upload, QDateTime::currentMSecsSinceEpoch(), &text);
                mine << QByteArray::number(status) + ' ' + text.left(text.indexOf(' ', 4));
            }
            QMutexLocker lock(&mutex);
            answers += mine;
        });
    }
    QVERIFY(pool.waitForDone(120000));
    QCOMPARE(answers.count("200 stored"), threads * perThread + 1);
    QCOMPARE(answers.count("409 a different"), threads - 1);

    JxReportQueries queries(&database);
    QList<JxReportQueries::Group> groups;
    QVERIFY2(queries.groups({}, JxReportQueries::Order::Count, QDateTime::currentMSecsSinceEpoch(), &groups, &why),
             qPrintable(why));
    qint64 total = 0;
    for (const auto &group : groups)
        total += group.count;
    QCOMPARE(total, threads * perThread + 1);
}

QTEST_GUILESS_MAIN(tst_ReportStore)
#include "tst_reportstore.moc"
