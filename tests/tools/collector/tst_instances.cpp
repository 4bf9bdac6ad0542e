// SPDX-License-Identifier: MIT
// Several collectors on one PostgreSQL database, started at the same moment
// on an empty one, working as one service: every upload stored once, every
// webhook sent once, a session good on every instance and ended on all of
// them when its token leaves the token file.
#include "JxCollectorFixture.h"
#include "JxPostgresFixture.h"
#include "JxTestArchives.h"
#include "JxTestHttp.h"
#include "JxTestUploads.h"
#include "JxTestWebhookListener.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QtTest>
#include <csignal>
#include <memory>
#include <vector>

namespace {

const QByteArray s_ana = "ana-token-0123456789abcdef";
const QByteArray s_bob = "bob-token-0123456789abcdef";

using Instances = std::vector<std::unique_ptr<JxCollectorFixture>>;

// count instances on server, started together; each has its own store
// folder, which with PostgreSQL holds nothing of the reports.
bool startTogether(const JxPostgresFixture &server, int count, const QStringList &args, Instances *instances)
{
    for (int i = 0; i < count; ++i)
        instances->push_back(std::make_unique<JxCollectorFixture>(
            QStringList{QStringLiteral("--database"), server.url()} + args, nullptr, JxCollectorFixture::Wait::Not));
    bool all = true;
    for (auto &instance : *instances)
        all = instance->waitListening() && all;
    return all;
}

QString logs(Instances &instances)
{
    QString text;
    for (auto &instance : instances)
        text += QString::fromUtf8(instance->log().right(3000));
    return text;
}

// One request on a connection of its own, without a cookie jar: what a
// browser holding exactly these headers sends.
QByteArray sessionCookie(const Answer &answer)
{
    static const QRegularExpression cookie(QStringLiteral("\r\nSet-Cookie: ([^=]+=[^;\r]+)"));
    return cookie.match(QString::fromLatin1(answer.head)).captured(1).toLatin1();
}

QByteArray csrfOf(const Answer &page)
{
    static const QRegularExpression csrf(QStringLiteral("name=\"csrf\" value=\"([0-9a-f]+)\""));
    return csrf.match(QString::fromUtf8(page.body)).captured(1).toLatin1();
}

void writeTokens(const QString &path, const QByteArray &lines)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(lines);
}

} // namespace

class tst_Instances : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void uploadsStoredOnce_data();
    void uploadsStoredOnce();
    void webhooksOnceEach();
    void sessionsOnEveryInstance();

private:
    QNetworkAccessManager m_manager;
};

void tst_Instances::uploadsStoredOnce_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("two") << 2;
    QTest::newRow("three") << 3;
}

// Every start succeeds on an empty database; the same GUIDs sent to every
// instance at the same moment are stored once, and the groups count each once.
void tst_Instances::uploadsStoredOnce()
{
    QFETCH(int, count);
    JxPostgresFixture server;
    if (!server.isRunning())
        QSKIP(qPrintable(server.why()));
    QTemporaryDir dir;
    const QString tokens = dir.filePath(QStringLiteral("tokens"));
    writeTokens(tokens, "ana " + s_ana + "\n");
    Instances instances;
    QVERIFY2(startTogether(server, count,
                           {QStringLiteral("--dashboard"), QStringLiteral("127.0.0.1:0"),
                            QStringLiteral("--dashboard-token-file"), tokens},
                           &instances),
             qPrintable(logs(instances)));

    constexpr int guids = 48;
    constexpr int signatures = 6;
    QList<QNetworkReply *> replies;
    for (int g = 0; g < guids; ++g) {
        const QByteArray body = JxTestUploads::body(
            JxTestArchives::report({QStringLiteral("Shared::crash%1()").arg(g % signatures)}), JxTestUploads::newGuid());
        for (auto &instance : instances) {
            QNetworkRequest post(instance->url());
            post.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
            replies << m_manager.post(post, body);
        }
    }
    for (QNetworkReply *reply : std::as_const(replies)) {
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 30000);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        reply->deleteLater();
    }
    // Whichever instance is asked, the same exact counts, once each
    // instance has indexed what it answered.
    auto counts = [&](JxCollectorFixture &instance) {
        const JxTestUploads::Page page = JxTestUploads::get(m_manager, instance.dashboardUrl(QStringLiteral("/api/groups")), s_ana);
        QList<int> reports;
        for (const QJsonValue &group : QJsonDocument::fromJson(page.body).object().value(QStringLiteral("groups")).toArray())
            reports << group.toObject().value(QStringLiteral("reports")).toInt();
        return reports;
    };
    const QList<int> exact(signatures, guids / signatures);
    for (auto &instance : instances)
        QTRY_COMPARE_WITH_TIMEOUT(counts(*instance), exact, 20000);
}

// New groups made on two instances at once: each told once, by one of them,
// none skipped whatever order their transactions commit in.
void tst_Instances::webhooksOnceEach()
{
    JxPostgresFixture server;
    if (!server.isRunning())
        QSKIP(qPrintable(server.why()));
    JxTestWebhooks::Listener listener({});
    QVERIFY(listener.port() != 0);
    Instances instances;
    QVERIFY2(startTogether(server, 2,
                           {QStringLiteral("--webhook"), QStringLiteral("http://127.0.0.1:%1/hook").arg(listener.port())},
                           &instances),
             qPrintable(logs(instances)));
    constexpr int groups = 300;
    QList<QNetworkReply *> replies;
    for (int g = 0; g < groups; ++g) {
        QNetworkRequest post(instances.at(g % 2)->url());
        post.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        replies << m_manager.post(post, JxTestUploads::body(JxTestArchives::report({QStringLiteral("Group%1::crash()").arg(g)}),
                                                            JxTestUploads::newGuid()));
    }
    for (QNetworkReply *reply : std::as_const(replies)) {
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 30000);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        reply->deleteLater();
    }
    QTRY_VERIFY2_WITH_TIMEOUT(listener.requests.size() >= groups,
                              qPrintable(QStringLiteral("%1 delivered\n").arg(listener.requests.size()) + logs(instances)),
                              15000);
    // A late copy from the other instance would come within its next polls.
    QTest::qWait(2500);
    QSet<QString> told;
    for (const auto &delivery : std::as_const(listener.requests)) {
        const QJsonObject event = delivery.json();
        QCOMPARE(event.value(QStringLiteral("event")).toString(), QStringLiteral("new group"));
        told << event.value(QStringLiteral("group")).toObject().value(QStringLiteral("signature")).toString();
    }
    QCOMPARE(listener.requests.size(), groups);
    QCOMPARE(told.size(), groups);
    const QString log = logs(instances);
    QVERIFY2(!log.contains(QLatin1String("results lost")), qPrintable(log));
}

// A session made on one instance holds on the other; signing out ends it on
// both; a token taken out of the file, then SIGHUP, ends its sessions and its
// bearer while the other token's go on.
void tst_Instances::sessionsOnEveryInstance()
{
    JxPostgresFixture server;
    if (!server.isRunning())
        QSKIP(qPrintable(server.why()));
    QTemporaryDir dir;
    const QString tokens = dir.filePath(QStringLiteral("tokens"));
    writeTokens(tokens, "ana " + s_ana + "\nbob " + s_bob + "\n");
    Instances instances;
    QVERIFY2(startTogether(server, 2,
                           {QStringLiteral("--dashboard"), QStringLiteral("127.0.0.1:0"),
                            QStringLiteral("--dashboard-token-file"), tokens},
                           &instances),
             qPrintable(logs(instances)));
    const quint16 a = instances.at(0)->dashboardPort();
    const quint16 b = instances.at(1)->dashboardPort();
    auto signIn = [&](const QByteArray &token) { return sessionCookie(call(a, "GET", "/?token=" + token, {})); };
    auto status = [](quint16 port, const QByteArray &headers) { return call(port, "GET", "/", headers).status; };

    const QByteArray first = signIn(s_ana);
    QVERIFY(!first.isEmpty());
    const Answer onB = call(b, "GET", "/", "Cookie: " + first + "\r\n");
    QCOMPARE(onB.status, 200);
    const QByteArray csrf = csrfOf(onB);
    QVERIFY2(!csrf.isEmpty(), onB.body.constData());
    const Answer out = call(b, "POST", "/logout",
                               "Cookie: " + first + "\r\nOrigin: http://127.0.0.1:" + QByteArray::number(b)
                                   + "\r\nContent-Type: application/x-www-form-urlencoded\r\n",
                               "csrf=" + csrf);
    QCOMPARE(out.status, 200);
    QVERIFY2(out.head.contains("Max-Age=0"), out.head.constData());
    QCOMPARE(status(a, "Cookie: " + first + "\r\n"), 401);

    const QByteArray ana = signIn(s_ana);
    const QByteArray bob = signIn(s_bob);
    QCOMPARE(status(b, "Cookie: " + ana + "\r\n"), 200);
    writeTokens(tokens, "bob " + s_bob + "\n");
    for (auto &instance : instances)
        QCOMPARE(::kill(pid_t(instance->processId()), SIGHUP), 0);
    for (auto &instance : instances)
        QTRY_VERIFY_WITH_TIMEOUT(instance->log().contains("SIGHUP: 1 dashboard tokens"), 10000);
    for (const quint16 port : {a, b}) {
        QCOMPARE(status(port, "Cookie: " + ana + "\r\n"), 401);
        QCOMPARE(status(port, "Authorization: Bearer " + s_ana + "\r\n"), 401);
        QCOMPARE(status(port, "Cookie: " + bob + "\r\n"), 200);
    }
    // Still running: SIGHUP is no stop.
    for (auto &instance : instances)
        QVERIFY(instance->isRunning());
}

QTEST_GUILESS_MAIN(tst_Instances)
#include "tst_instances.moc"
