// SPDX-License-Identifier: MIT
// The answer comes once a report is safe, its row after it: a collector
// killed or stopped right after answering deep reports indexes every one of
// them at its next start, by itself, with SQLite also when the crash took
// the index's last commits.
#include "JxCollectorFixture.h"
#include "JxPostgresFixture.h"
#include "JxTestArchives.h"
#include "JxTestUploads.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>
#include <csignal>

namespace {

const QByteArray s_token = "resume-token-0123456789abcdef";

} // namespace

class tst_Resume : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killedAfterAnswers_data();
    void killedAfterAnswers();

private:
    QNetworkAccessManager m_manager;
};

void tst_Resume::killedAfterAnswers_data()
{
    QTest::addColumn<bool>("postgresql");
    // As a power loss leaves a SQLite index: the log there, its last
    // commits (the records of what was answered) gone.
    QTest::addColumn<bool>("recordsLost");
    // Stopped, not killed: what was still queued is recorded on the way out.
    QTest::addColumn<bool>("stopped");
    QTest::newRow("SQLite") << false << false << false;
    QTest::newRow("SQLite, records lost") << false << true << false;
    QTest::newRow("SQLite, stopped") << false << false << true;
    QTest::newRow("PostgreSQL") << true << false << false;
    QTest::newRow("PostgreSQL, stopped") << true << false << true;
}

void tst_Resume::killedAfterAnswers()
{
    QFETCH(bool, postgresql);
    QFETCH(bool, recordsLost);
    QFETCH(bool, stopped);
    QTemporaryDir dir;
    const QString tokens = dir.filePath(QStringLiteral("tokens"));
    {
        QFile file(tokens);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(s_token + "\n");
    }
    QStringList args{QStringLiteral("--dashboard"), QStringLiteral("127.0.0.1:0"),
                     QStringLiteral("--dashboard-token-file"), tokens};
    const std::unique_ptr<JxPostgresFixture> server = JxPostgresFixture::forCollector(postgresql, &args);
    if (server && !server->isRunning())
        QSKIP(qPrintable(server->why()));

    constexpr int reports = 12;
    QStringList deep;
    for (int i = 0; i < 10000; ++i)
        deep << QStringLiteral("Deep::level%1()").arg(i % 97);
    const QByteArray archive = JxTestArchives::report(deep);

    auto first = std::make_unique<JxCollectorFixture>(args);
    QVERIFY2(first->isRunning(), first->log().constData());
    QList<QNetworkReply *> replies;
    for (int i = 0; i < reports; ++i) {
        QNetworkRequest post(first->url());
        post.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        replies << m_manager.post(post, JxTestUploads::body(archive, JxTestUploads::newGuid()));
    }
    for (QNetworkReply *reply : std::as_const(replies)) {
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 60000);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        reply->deleteLater();
    }
    if (stopped)
        QVERIFY2(first->stop() == 0, first->log().constData());
    else
        QCOMPARE(::kill(pid_t(first->processId()), SIGKILL), 0);
    QTRY_VERIFY_WITH_TIMEOUT(first->hasExited(), 10000);

    if (recordsLost) {
        const QString index = first->storePath() + QStringLiteral("/jxcrash-index.sqlite");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("lost"));
            db.setDatabaseName(index);
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("DELETE FROM jx_received")));
            QVERIFY(query.exec(QStringLiteral("DELETE FROM jx_reports")));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("lost"));
        // Closed cleanly above, which removes the log; a crash leaves it.
        QFile wal(index + QStringLiteral("-wal"));
        QVERIFY(wal.open(QIODevice::WriteOnly));
    }

    JxCollectorFixture second(args, first.get());
    QVERIFY2(second.isRunning(), second.log().constData());
    auto indexed = [&] {
        const JxTestUploads::Page page = JxTestUploads::get(m_manager, second.dashboardUrl(QStringLiteral("/api/groups")), s_token);
        int count = 0;
        for (const QJsonValue &group : QJsonDocument::fromJson(page.body).object().value(QStringLiteral("groups")).toArray())
            count += group.toObject().value(QStringLiteral("reports")).toInt();
        return count;
    };
    QTRY_COMPARE_WITH_TIMEOUT(indexed(), reports, 30000);
    QVERIFY2(!second.log().contains("cannot index"), second.log().constData());
}

QTEST_GUILESS_MAIN(tst_Resume)
#include "tst_resume.moc"
