// SPDX-License-Identifier: MIT
// The dashboard's JSON API and its forms through the running collector:
// named bearer tokens, state changes and merges, a regression made by an
// upload, and POSTs that a page of another site could make, refused.
#include "JxCollectorFixture.h"
#include "JxPostgresFixture.h"
#include "JxTestArchives.h"
#include "JxTestHttp.h"
#include "JxTestUploads.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QtTest>
#include <memory>

namespace {

// The token file gives these tokens the names ana and ben, and the history of a group reports
// those names under "who". Using two tokens lets the tests tell who made which change.
const QByteArray s_ana = "ana-token-0123456789abcdef";
const QByteArray s_ben = "ben-token-0123456789abcdef";

// Gives a whole header line with its line end, so that it can be joined with further header lines
// such as Origin.
QByteArray bearer(const QByteArray &token)
{
    return "Authorization: Bearer " + token + "\r\n";
}

} // namespace

// The test slots start collectors of their own and share just the token file, written once by
// initTestCase(), and the network manager. No slot relies on reports that another one uploaded.
class tst_Api : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void triage_data();
    void triage();
    void forgedPosts();
    void signatureRulesAndSourceLinks();

private:
    // The default GUID is made anew at each call, so repeated uploads count as separate reports. A
    // caller passes its own GUID when it wants to look the report up later.
    int upload(const JxCollectorFixture &collector, const QString &function, const QString &version,
               const QByteArray &guid = JxTestUploads::newGuid());
    // Port 0 lets the system choose, so that collectors of parallel runs do not collide; the tests
    // ask the fixture for the port with dashboardPort().
    QStringList dashboardArgs() const
    {
        return {QStringLiteral("--dashboard"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--dashboard-token-file"),
                m_dir.filePath(QStringLiteral("tokens"))};
    }
    QTemporaryDir m_dir;
    QNetworkAccessManager m_manager;
};

void tst_Api::initTestCase()
{
    // The file has a comment line and then one name and token per line. It is closed, and with
    // that flushed, when the function returns, before a test slot starts a collector that reads
    // it.
    QFile file(m_dir.filePath(QStringLiteral("tokens")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("# the team\nana " + s_ana + "\nben " + s_ben + "\n");
}

int tst_Api::upload(const JxCollectorFixture &collector, const QString &function, const QString &version,
                    const QByteArray &guid)
{
    // The uploaded stack is the given function called by main, so the function decides the group.
    // The result is the HTTP status of the upload, 200 where the tests expect it to be accepted.
    return jxPostStatus(m_manager, collector.url(),
                        JxTestUploads::body(JxTestArchives::report({function, QStringLiteral("main")}, version), guid,
                                            "It crashed on save"));
}

void tst_Api::triage_data()
{
    QTest::addColumn<bool>("postgresql");
    QTest::newRow("SQLite") << false;
    QTest::newRow("PostgreSQL") << true;
}

// Resolved in 2.5.2 by one token, regressed by a 2.5.3 upload, merged by
// the other; the history names them both.
void tst_Api::triage()
{
    QFETCH(bool, postgresql);
    // Declared before the collector, so that the database server is destroyed after the collector
    // that uses it.
    std::unique_ptr<JxPostgresFixture> server;
    QStringList args = dashboardArgs();
    // The arguments are passed by pointer because the fixture may add the options for its
    // database; this has to come before the collector is started with them. For the SQLite row the
    // pointer may be null, hence the guarded checks on the next line.
    server = JxPostgresFixture::forCollector(postgresql, &args);
    QVERIFY2(!postgresql || server->isRunning(), qPrintable(server ? server->why() : QString()));
    JxCollectorFixture collector(args);
    QVERIFY(collector.isRunning());
    const quint16 port = collector.dashboardPort();
    // Kept for the report of version 2.5.1, which is later searched for and fetched by this GUID.
    const QByteArray guid = JxTestUploads::newGuid();
    // Three reports make two groups: Editor::save() with one report each from 2.5.1 and 2.5.2, and
    // Parser::next() with one.
    QCOMPARE(upload(collector, QStringLiteral("Editor::save()"), QStringLiteral("2.5.1"), guid), 200);
    QCOMPARE(upload(collector, QStringLiteral("Editor::save()"), QStringLiteral("2.5.2")), 200);
    QCOMPARE(upload(collector, QStringLiteral("Parser::next()"), QStringLiteral("2.5.2")), 200);

    // Asking for JSON does not replace the token: a request without credentials gets 401.
    QCOMPARE(call(port, "GET", "/api/groups", "Accept: application/json\r\n").status, 401);
    Answer list = call(port, "GET", "/api/groups", bearer(s_ana));
    QCOMPARE(list.status, 200);
    QVERIFY2(list.head.contains("Content-Type: application/json"), list.head.constData());
    QCOMPARE(list.json().value(QStringLiteral("total")).toInt(), 2);
    // The group with more reports comes first, here Editor::save() with two against one for
    // Parser::next().
    const QJsonObject top = list.json().value(QStringLiteral("groups")).toArray().at(0).toObject();
    QCOMPARE(top.value(QStringLiteral("signature")).toString(), QStringLiteral("Editor::save()"));
    QCOMPARE(top.value(QStringLiteral("state")).toString(), QStringLiteral("open"));
    QCOMPARE(top.value(QStringLiteral("reports")).toInt(), 2);
    QCOMPARE(top.value(QStringLiteral("versions")).toObject(),
             QJsonObject({{QStringLiteral("2.5.1"), 1}, {QStringLiteral("2.5.2"), 1}}));
    // Both times are ISO 8601 text; the trailing Z shows that they are given in UTC.
    QVERIFY(QDateTime::fromString(top.value(QStringLiteral("lastSeen")).toString(), Qt::ISODateWithMs).isValid());
    QVERIFY(top.value(QStringLiteral("firstSeen")).toString().endsWith(QLatin1Char('Z')));
    const int id = top.value(QStringLiteral("id")).toInt();
    // The number is taken from the answer and not assumed, and the later requests on this group
    // are built from it.
    const QByteArray groupPath = "/api/groups/" + QByteArray::number(id);

    // Filters and search, as on the pages.
    QCOMPARE(call(port, "GET", "/api/groups?q=Parser%3A%3Anext", bearer(s_ben)).json().value(QStringLiteral("total")).toInt(), 1);
    // Only Editor::save() has a report from 2.5.1, so one group of the two is left; the GUID on
    // the next line finds the same group through one of its reports.
    QCOMPARE(call(port, "GET", "/api/groups?version=2.5.1", bearer(s_ben)).json().value(QStringLiteral("total")).toInt(), 1);
    QCOMPARE(call(port, "GET", "/api/groups?q=" + guid, bearer(s_ben)).json().value(QStringLiteral("total")).toInt(), 1);

    const Answer report = call(port, "GET", "/api/reports/" + guid, bearer(s_ben));
    QCOMPARE(report.status, 200);
    const QJsonObject r = report.json();
    QCOMPARE(r.value(QStringLiteral("application")).toString(), QStringLiteral("App"));
    QCOMPARE(r.value(QStringLiteral("version")).toString(), QStringLiteral("2.5.1"));
    // The report names its group by the same number that the list gave, which ties the two answers
    // together.
    QCOMPARE(r.value(QStringLiteral("group")).toInt(), id);
    QCOMPARE(r.value(QStringLiteral("description")).toString(), QStringLiteral("It crashed on save"));
    const QJsonObject frame = r.value(QStringLiteral("frames")).toArray().at(0).toObject();
    QCOMPARE(frame.value(QStringLiteral("function")).toString(), QStringLiteral("Editor::save()"));
    QCOMPARE(frame.value(QStringLiteral("file")).toString(), QStringLiteral("/src/app/main.cpp"));
    QCOMPARE(frame.value(QStringLiteral("line")).toInt(), 42);
    // A well-formed GUID that was never uploaded gives 404.
    QCOMPARE(call(port, "GET", "/api/reports/" + JxTestUploads::newGuid(), bearer(s_ben)).status, 404);

    struct Post
    {
        QByteArray path;
        QByteArray body;
        int status;
    };
    // An unknown state, a body that is not JSON and a merge of a group into itself are 400, a
    // group number that does not exist is 404, and the list itself takes no POST, 405. None of
    // them may change the group: the history is later expected to hold just two entries.
    const QList<Post> refused{
        {groupPath + "/state", R"({"state": "fixed"})", 400},
        {groupPath + "/state", "not json", 400},
        {"/api/groups/999999/state", R"({"state": "open"})", 404},
        {groupPath + "/merge", "{\"into\": " + QByteArray::number(id) + '}', 400},
        {"/api/groups", "{}", 405},
    };
    for (const Post &post : refused)
        QCOMPARE(call(port, "POST", post.path, bearer(s_ana), post.body).status, post.status);
    // The version says where the crash is resolved. Reports up to 2.5.2 are then expected and
    // leave the state alone, while a later version reopens the matter.
    const Answer resolved = call(port, "POST", groupPath + "/state", bearer(s_ana),
                                 R"({"state": "resolved", "version": "2.5.2"})");
    QCOMPARE(resolved.status, 200);
    QCOMPARE(resolved.json().value(QStringLiteral("state")).toString(), QStringLiteral("resolved"));

    // Version 2.5.1 is older than 2.5.2, so this late report is counted but the group stays
    // resolved.
    QCOMPARE(upload(collector, QStringLiteral("Editor::save()"), QStringLiteral("2.5.1")), 200);
    QCOMPARE(call(port, "GET", groupPath, bearer(s_ben)).json().value(QStringLiteral("state")).toString(),
             QStringLiteral("resolved"));
    // Version 2.5.3 is newer than 2.5.2, so the upload itself turns the state to regressed,
    // without a request to the API.
    QCOMPARE(upload(collector, QStringLiteral("Editor::save()"), QStringLiteral("2.5.3")), 200);
    const QJsonObject group = call(port, "GET", groupPath, bearer(s_ben)).json();
    QCOMPARE(group.value(QStringLiteral("state")).toString(), QStringLiteral("regressed"));
    // The four are the uploads from 2.5.1, 2.5.2, 2.5.1 again and 2.5.3.
    QCOMPARE(group.value(QStringLiteral("reports")).toArray().size(), 4);
    // The newest entry comes first: index 0 is the regression made by the upload, index 1 the
    // resolution by ana.
    const QJsonArray history = group.value(QStringLiteral("history")).toArray();
    QCOMPARE(history.size(), 2);
    QCOMPARE(history.at(0).toObject().value(QStringLiteral("action")).toString(), QStringLiteral("regressed"));
    QCOMPARE(history.at(1).toObject().value(QStringLiteral("who")).toString(), QStringLiteral("ana"));
    QCOMPARE(history.at(1).toObject().value(QStringLiteral("detail")).toString(), QStringLiteral("in version 2.5.2"));

    // The search by part of the name finds the group of Parser::next(), whose number is needed as
    // the source of the merge.
    const int other = call(port, "GET", "/api/groups?q=Parser", bearer(s_ben))
                          .json().value(QStringLiteral("groups")).toArray().at(0).toObject().value(QStringLiteral("id")).toInt();
    // The path names the group that goes away and the body the one that takes its reports.
    QCOMPARE(call(port, "POST", "/api/groups/" + QByteArray::number(other) + "/merge", bearer(s_ben),
                  "{\"into\": " + QByteArray::number(id) + '}')
                 .status,
             200);
    list = call(port, "GET", "/api/groups", bearer(s_ana));
    QCOMPARE(list.json().value(QStringLiteral("total")).toInt(), 1);
    // Four reports of Editor::save() and the one of Parser::next() make five, under the one group
    // that is left.
    QCOMPARE(list.json().value(QStringLiteral("groups")).toArray().at(0).toObject().value(QStringLiteral("reports")).toInt(), 5);
    const QJsonObject merged = call(port, "GET", groupPath, bearer(s_ana)).json();
    // The signature of the merged group lives on as an alias, and the merge is the newest history
    // entry, made by ben.
    QCOMPARE(merged.value(QStringLiteral("aliases")).toArray().at(0).toString(), QStringLiteral("Parser::next()"));
    QCOMPARE(merged.value(QStringLiteral("history")).toArray().at(0).toObject().value(QStringLiteral("who")).toString(),
             QStringLiteral("ben"));
}

// A session's POST needs its anti-forgery token and this origin; a bearer
// token needs neither, being no ambient credential.
void tst_Api::forgedPosts()
{
    JxCollectorFixture collector(dashboardArgs());
    QVERIFY(collector.isRunning());
    const quint16 port = collector.dashboardPort();
    // One report is enough to have a group whose state the POSTs below try to change.
    QCOMPARE(upload(collector, QStringLiteral("Editor::save()"), QStringLiteral("2.5.1")), 200);
    // Opening a page with the token in its address starts a session; the answer carries the cookie
    // that the next requests send instead of the token.
    const Answer login = call(port, "GET", "/?token=" + s_ben);
    QCOMPARE(login.status, 200);
    // Takes the name and value of the cookie and stops at the first semicolon, since the
    // attributes behind it are not sent back.
    static const QRegularExpression cookieLine(QStringLiteral("Set-Cookie: ([^;\r]+)"));
    const QByteArray cookie = "Cookie: " + cookieLine.match(QString::fromLatin1(login.head)).captured(1).toLatin1() + "\r\n";
    const int id = call(port, "GET", "/api/groups", cookie).json().value(QStringLiteral("groups")).toArray().at(0)
                       .toObject().value(QStringLiteral("id")).toInt();
    const Answer page = call(port, "GET", "/group?id=" + QByteArray::number(id), cookie);
    QCOMPARE(page.status, 200);
    // The anti-forgery token is read from the hidden field of a page, as a browser would get it.
    // If the field were missing the capture would be empty, and the length check of 64 hexadecimal
    // digits would fail here and not in a later case.
    static const QRegularExpression csrfField(QStringLiteral("name=\"csrf\" value=\"([0-9a-f]+)\""));
    const QByteArray csrf = csrfField.match(QString::fromUtf8(page.body)).captured(1).toLatin1();
    QCOMPARE(csrf.size(), 64);

    const QByteArray form = "id=" + QByteArray::number(id) + "&state=ignored";
    // The origin of the dashboard itself has to include the port, which differs from run to run.
    const QByteArray origin = "Origin: http://127.0.0.1:" + QByteArray::number(port) + "\r\n";
    const QByteArray formType = "Content-Type: application/x-www-form-urlencoded\r\n";
    struct Case
    {
        const char *name;
        QByteArray path;
        QByteArray headers;
        QByteArray body;
        int status;
    };
    // The order matters. The first five are refused and must leave no trace; the last three
    // succeed and set ignored, open and resolved in turn. The login link shows that a token in the
    // address does not count as a bearer header for a change, even with the right origin.
    const QList<Case> cases{
        {"form without the token", "/group/state", cookie + origin + formType, form, 403},
        {"form with another token", "/group/state", cookie + origin + formType, form + "&csrf=" + QByteArray(64, 'a'), 403},
        {"form from another site", "/group/state", cookie + "Origin: http://evil.example\r\n" + formType,
         form + "&csrf=" + csrf, 403},
        {"API without the header", "/api/groups/" + QByteArray::number(id) + "/state", cookie + origin,
         R"({"state": "ignored"})", 403},
        {"API by the login link", "/api/groups/" + QByteArray::number(id) + "/state?token=" + s_ben, origin,
         R"({"state": "ignored"})", 403},
        {"form of this page", "/group/state", cookie + origin + formType, form + "&csrf=" + csrf, 303},
        {"API with the header", "/api/groups/" + QByteArray::number(id) + "/state",
         cookie + origin + "X-CSRF-Token: " + csrf + "\r\n", R"({"state": "open"})", 200},
        {"bearer from anywhere", "/api/groups/" + QByteArray::number(id) + "/state",
         bearer(s_ana) + "Origin: http://evil.example\r\n", R"({"state": "resolved"})", 200},
    };
    for (const Case &c : cases) {
        const Answer answer = call(port, "POST", c.path, c.headers, c.body);
        // The name of the case is the failure message, since the status alone would not tell which
        // row failed.
        QVERIFY2(answer.status == c.status, c.name);
    }
    const QJsonArray history = call(port, "GET", "/api/groups/" + QByteArray::number(id), bearer(s_ana))
                                   .json().value(QStringLiteral("history")).toArray();
    // Three entries for the three accepted POSTs, newest first: index 0 is the bearer request by
    // ana, index 2 the form sent in the session of ben. An entry from a refused POST would raise
    // the count.
    QCOMPARE(history.size(), 3);
    QCOMPARE(history.at(0).toObject().value(QStringLiteral("who")).toString(), QStringLiteral("ana"));
    QCOMPARE(history.at(2).toObject().value(QStringLiteral("who")).toString(), QStringLiteral("ben"));
    QCOMPARE(history.at(2).toObject().value(QStringLiteral("action")).toString(), QStringLiteral("ignored"));
    // A body larger than a form is not read.
    QCOMPARE(call(port, "POST", "/group/state", cookie, QByteArray(64 * 1024, 'x')).status, 413);
}

// A changed rules file, applied by --reindex, regroups the stored reports;
// frames with a file link to the repository.
void tst_Api::signatureRulesAndSourceLinks()
{
    // Two collectors run on this store one after the other, so the second finds the reports of the
    // first.
    QTemporaryDir store;
    const QStringList storeArgs = dashboardArgs() + QStringList{QStringLiteral("--store"), store.path()};
    // Uploads three frames: the given function, Editor::save() and main. The rules below decide
    // how many of them make the signature.
    auto uploadStack = [&](const JxCollectorFixture &collector, const QString &top) {
        return jxPostStatus(m_manager, collector.url(),
                            JxTestUploads::body(JxTestArchives::report({top, QStringLiteral("Editor::save()"),
                                                                        QStringLiteral("main")}),
                                                JxTestUploads::newGuid()));
    };
    // Sorted, because groups with equal counts should not make the comparison depend on the order
    // of the list.
    auto signatures = [&](const JxCollectorFixture &collector) {
        QStringList list;
        const QJsonArray groups = call(collector.dashboardPort(), "GET", "/api/groups", bearer(s_ana))
                                      .json().value(QStringLiteral("groups")).toArray();
        for (const QJsonValue &group : groups)
            list << group.toObject().value(QStringLiteral("signature")).toString();
        list.sort();
        return list;
    };
    {
        // The block ends the first collector before another one opens the same store.
        JxCollectorFixture collector(storeArgs);
        QVERIFY(collector.isRunning());
        QCOMPARE(uploadStack(collector, QStringLiteral("checkedCopy(char*, int)")), 200);
        QCOMPARE(uploadStack(collector, QStringLiteral("checkedMove(char*, int)")), 200);
        // Without the rules, the top frame alone is the signature.
        QCOMPARE(signatures(collector), QStringList({QStringLiteral("checkedCopy(char*, int)"), QStringLiteral("checkedMove(char*, int)")}));
    }
    QFile rules(m_dir.filePath(QStringLiteral("rules.txt")));
    QVERIFY(rules.open(QIODevice::WriteOnly));
    // A frame that matches checked* under prefix no longer ends the signature: the next frame is
    // added, which gives "checkedCopy(char*, int) | Editor::save()".
    rules.write("[machinery]\nsignal_handler\n[skip]\n__restore_rt\n[prefix]\nchecked*\n");
    rules.close();
    JxCollectorFixture collector(storeArgs
                                 + QStringList{QStringLiteral("--signature-rules"), rules.fileName(),
                                               QStringLiteral("--reindex"), QStringLiteral("--source-url"),
                                               QStringLiteral("https://git.example/app/blob/v{version}/{file}#L{line}"),
                                               QStringLiteral("--source-prefix"), QStringLiteral("/src/")});
    QVERIFY(collector.isRunning());
    QCOMPARE(signatures(collector), QStringList({QStringLiteral("checkedCopy(char*, int) | Editor::save()"),
                                                 QStringLiteral("checkedMove(char*, int) | Editor::save()")}));
    const int id = call(collector.dashboardPort(), "GET", "/api/groups", bearer(s_ana))
                       .json().value(QStringLiteral("groups")).toArray().at(0).toObject().value(QStringLiteral("id")).toInt();
    const Answer page = call(collector.dashboardPort(), "GET", "/group?id=" + QByteArray::number(id), bearer(s_ana));
    QVERIFY2(page.body.contains("<a class=\"source\" href=\"https://git.example/app/blob/v1.0/app/main.cpp#L42\">"
                                "/src/app/main.cpp:42</a>"),
             page.body.constData());

    // A rules file that does not read stops the start.
    QVERIFY(rules.open(QIODevice::WriteOnly));
    // Opening for writing has emptied the file, so this unknown section is all it holds.
    rules.write("[nonsense]\nx\n");
    rules.close();
    // Started as a bare process, because here the collector is expected to end by itself with a
    // failure code and to name the option at fault.
    QProcess bad;
    bad.start(jxCollectorPath(), {QStringLiteral("--store"), store.path(), QStringLiteral("--port"), QStringLiteral("0"),
                                  QStringLiteral("--signature-rules"), rules.fileName()});
    QVERIFY(bad.waitForFinished(10000));
    QVERIFY(bad.exitCode() != 0);
    QVERIFY2(bad.readAllStandardError().contains("--signature-rules"), "no reason given");
}

// The tests need an event loop for the network but no display. The moc file is included below
// because the class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(tst_Api)
#include "tst_api.moc"
