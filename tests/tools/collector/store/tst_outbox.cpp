// SPDX-License-Identifier: MIT
// The webhooks' outbox as several instances claim it: each event held by
// one claimer at a time, back to the others when its lease ends or it is
// released, gone once finished; a spike told once a window.
#include "JxOutbox.h"
#include "JxPostgresFixture.h"
#include "JxReportDatabase.h"
#include "JxSqlExec.h"

#include <QMutex>
#include <QSet>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <memory>

class tst_Outbox : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void claims_data();
    void claims();
    void concurrentClaims();
    void spikeOnce();

private:
    // A fresh index on the row's engine, with count events in its outbox.
    bool open(bool postgresql, int count);

    std::unique_ptr<JxPostgresFixture> m_server;
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<JxReportDatabase> m_database;
    QString m_url;
};

bool tst_Outbox::open(bool postgresql, int count)
{
    m_database.reset();
    m_server.reset();
    m_folder = std::make_unique<QTemporaryDir>();
    if (postgresql) {
        m_server = std::make_unique<JxPostgresFixture>();
        if (!m_server->isRunning())
            return false;
    }
    m_url = postgresql ? m_server->url() : QString();
    m_database = std::make_unique<JxReportDatabase>(m_folder->path(), m_url);
    QString why;
    if (!m_database->open(&why))
        return false;
    QSqlQuery query(m_database->connection());
    for (int i = 1; i <= count; ++i)
        if (!JxOutbox::add(query, QStringLiteral("new group"), i, QString(), 1000, &why))
            return false;
    return true;
}

void tst_Outbox::claims_data()
{
    QTest::addColumn<bool>("postgresql");
    QTest::newRow("SQLite") << false;
    QTest::newRow("PostgreSQL") << true;
}

void tst_Outbox::claims()
{
    QFETCH(bool, postgresql);
    if (!open(postgresql, 5))
        QSKIP("no index for this engine here");
    JxOutbox outbox(m_database.get());
    QList<JxOutbox::Event> events;
    QString why;
    auto claim = [&](int max, qint64 now) {
        return outbox.claim(max, now, 100, &events, &why) ? int(events.size()) : -1;
    };
    // Oldest first, each once while its lease runs.
    QCOMPARE(claim(3, 2000), 3);
    QCOMPARE(events.constFirst().group, 1);
    QCOMPARE(events.constFirst().kind, QStringLiteral("new group"));
    const qint64 finished = events.at(0).id;
    const qint64 released = events.at(1).id;
    QCOMPARE(claim(10, 2050), 2);
    QCOMPARE(claim(10, 2060), 0);
    QVERIFY(outbox.finish(finished, &why));
    QVERIFY(outbox.release({released}, &why));
    QCOMPARE(claim(10, 2070), 1);
    QCOMPARE(events.constFirst().id, released);
    // The leases of the others ended: a stopped claimer's events come back.
    QCOMPARE(claim(10, 2200), 4);
    // A day with no one to send them.
    QCOMPARE(outbox.dropOlderThan(1001, &why), 4);
    QCOMPARE(claim(10, 1000000), 0);
}

// Four claimers on connections of their own, at once: every event claimed
// by exactly one of them.
void tst_Outbox::concurrentClaims()
{
    constexpr int events = 400;
    if (!open(true, events))
        QSKIP("no PostgreSQL here");
    QMutex lock;
    QList<qint64> claimed;
    QList<QThread *> threads;
    for (int t = 0; t < 4; ++t) {
        threads << QThread::create([&] {
            JxReportDatabase database(m_folder->path(), m_url);
            QString why;
            if (!database.open(&why))
                return;
            JxOutbox outbox(&database);
            QList<JxOutbox::Event> batch;
            while (outbox.claim(7, 5000, 60000, &batch, &why) && !batch.isEmpty()) {
                const QMutexLocker locked(&lock);
                for (const JxOutbox::Event &event : std::as_const(batch))
                    claimed << event.id;
            }
        });
        threads.constLast()->start();
    }
    for (QThread *thread : std::as_const(threads)) {
        QVERIFY(thread->wait(60000));
        delete thread;
    }
    QCOMPARE(claimed.size(), events);
    QCOMPARE(QSet<qint64>(claimed.cbegin(), claimed.cend()).size(), events);
}

void tst_Outbox::spikeOnce()
{
    if (!open(true, 0))
        QSKIP("no PostgreSQL here");
    JxReportDatabase other(m_folder->path(), m_url);
    QString why;
    QVERIFY2(other.open(&why), qPrintable(why));
    JxOutbox here(m_database.get());
    JxOutbox there(&other);
    bool told = false;
    struct Step
    {
        JxOutbox *outbox;
        qint64 now;
        bool told;
    };
    // A window of 1000 ms: the second instance within it tells nothing.
    for (const Step &step : {Step{&here, 10000, true}, Step{&there, 10500, false}, Step{&here, 10999, false},
                             Step{&there, 11000, true}}) {
        QVERIFY2(step.outbox->addSpike(7, step.now, 1000, &told, &why), qPrintable(why));
        QCOMPARE(told, step.told);
    }
    QList<JxOutbox::Event> events;
    QVERIFY(here.claim(10, 20000, 100, &events, &why));
    QCOMPARE(events.size(), 2);
    QCOMPARE(events.constFirst().kind, QStringLiteral("spike"));
}

QTEST_GUILESS_MAIN(tst_Outbox)
#include "tst_outbox.moc"
