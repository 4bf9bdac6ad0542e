// SPDX-License-Identifier: MIT
// Webhooks as a team's service receives them: a local listener that
// answers 500 once and then 200, a new group, a spike and a regression,
// each signed, the failed one delivered again, and no secret of its URL
// in the log.
#include "JxCollectorFixture.h"
#include "JxTestArchives.h"
#include "JxTestUploads.h"
#include "JxTestWebhookListener.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

const QByteArray s_secret = "webhook-secret-0123456789";
const QByteArray s_token = "ana-token-0123456789abcdef";

using JxTestWebhooks::Listener;

} // namespace

class tst_Webhooks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void newGroupSpikeAndRegression();

private:
    QNetworkAccessManager m_manager;
};

void tst_Webhooks::newGroupSpikeAndRegression()
{
    QTemporaryDir dir;
    QFile secret(dir.filePath(QStringLiteral("secret")));
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write(s_secret + "\n");
    secret.close();
    QFile tokens(dir.filePath(QStringLiteral("tokens")));
    QVERIFY(tokens.open(QIODevice::WriteOnly));
    tokens.write("ana " + s_token + "\n");
    tokens.close();

    Listener listener({500});
    QVERIFY(listener.port() != 0);
    JxCollectorFixture collector({QStringLiteral("--webhook"),
                                  QStringLiteral("http://hook-user:hook-password-42@127.0.0.1:%1/hook?key=hook-key-0123456789").arg(listener.port()),
                                  QStringLiteral("--webhook-secret-file"), secret.fileName(),
                                  QStringLiteral("--spike-reports"), QStringLiteral("3"),
                                  QStringLiteral("--spike-window"), QStringLiteral("600"),
                                  QStringLiteral("--dashboard"), QStringLiteral("127.0.0.1:0"),
                                  QStringLiteral("--dashboard-token-file"), tokens.fileName()});
    QVERIFY(collector.isRunning());
    auto upload = [&](const QString &version) {
        return jxPostStatus(m_manager, collector.url(),
                            JxTestUploads::body(JxTestArchives::report({QStringLiteral("Editor::save()")}, version),
                                                JxTestUploads::newGuid()));
    };
    auto verifySigned = [](const Listener::Request &request) {
        return request.header(QByteArrayLiteral("X-JxCrash-Signature"))
            == "sha256=" + QMessageAuthenticationCode::hash(request.body, s_secret, QCryptographicHash::Sha256).toHex();
    };

    QCOMPARE(upload(QStringLiteral("2.5.1")), 200);
    // Refused once, delivered again after the wait.
    QTRY_COMPARE_WITH_TIMEOUT(listener.requests.size(), 2, 15000);
    QCOMPARE(listener.requests.at(0).body, listener.requests.at(1).body);
    QVERIFY(listener.requests.at(0).head.startsWith("POST /hook?key=hook-key-0123456789 "));
    const QJsonObject created = listener.requests.at(1).json();
    QCOMPARE(created.value(QStringLiteral("event")).toString(), QStringLiteral("new group"));
    const QJsonObject group = created.value(QStringLiteral("group")).toObject();
    QCOMPARE(group.value(QStringLiteral("signature")).toString(), QStringLiteral("Editor::save()"));
    QVERIFY(verifySigned(listener.requests.at(0)));
    QVERIFY(verifySigned(listener.requests.at(1)));

    QCOMPARE(upload(QStringLiteral("2.5.1")), 200);
    QCOMPARE(upload(QStringLiteral("2.5.1")), 200);
    QTRY_COMPARE_WITH_TIMEOUT(listener.requests.size(), 3, 15000);
    const QJsonObject spike = listener.requests.at(2).json();
    QCOMPARE(spike.value(QStringLiteral("event")).toString(), QStringLiteral("spike"));
    QCOMPARE(spike.value(QStringLiteral("group")).toObject().value(QStringLiteral("reports")).toInt(), 3);
    QCOMPARE(upload(QStringLiteral("2.5.1")), 200);

    // Resolved in 2.5.2, regressed by a 2.5.3 report.
    QNetworkRequest resolve(collector.dashboardUrl(QStringLiteral("/api/groups/%1/state")
                                                       .arg(group.value(QStringLiteral("id")).toInt())));
    resolve.setRawHeader("Authorization", "Bearer " + s_token);
    resolve.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *reply = m_manager.post(resolve, R"({"state": "resolved", "version": "2.5.2"})");
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    reply->deleteLater();
    QCOMPARE(upload(QStringLiteral("2.5.3")), 200);
    QTRY_COMPARE_WITH_TIMEOUT(listener.requests.size(), 4, 15000);
    const QJsonObject regression = listener.requests.at(3).json();
    QCOMPARE(regression.value(QStringLiteral("event")).toString(), QStringLiteral("regression"));
    QCOMPARE(regression.value(QStringLiteral("version")).toString(), QStringLiteral("2.5.3"));
    QCOMPARE(regression.value(QStringLiteral("group")).toObject().value(QStringLiteral("state")).toString(),
             QStringLiteral("regressed"));
    QVERIFY(verifySigned(listener.requests.at(3)));

    const QByteArray log = collector.log();
    QVERIFY2(log.contains("new group attempt 1: 500, again in"), log.constData());
    QVERIFY2(log.contains("new group attempt 2: delivered 200"), log.constData());
    QVERIFY2(log.contains("webhook http://***:***@127.0.0.1:"), log.constData());
    for (const QByteArray &secret : {QByteArray("hook-user"), QByteArray("hook-password-42"), QByteArray("hook-key-0123456789"), s_secret, s_token})
        QVERIFY2(!log.contains(secret), secret.constData());
    // Nothing more: a spike is told once a window.
    QTest::qWait(1500);
    QCOMPARE(listener.requests.size(), 4);
}

QTEST_GUILESS_MAIN(tst_Webhooks)
#include "tst_webhooks.moc"
