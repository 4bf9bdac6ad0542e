// SPDX-License-Identifier: MIT
// The index and the dashboard, end to end: real crashes of the test host
// uploaded to the collector, with SQLite and with a PostgreSQL server the
// test starts, read back over HTTP and in a headless browser.
#include "JxCollectorFixture.h"
#include "JxCrashLog.h"
#include "JxPostgresFixture.h"
#include "JxReportContent.h"
#include "JxReportDatabase.h"
#include "JxTestArchives.h"
#include "JxTestUploads.h"

#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QtTest>
#include <memory>
#include <unistd.h>

namespace {

// Stands alone on its line of the token file, without a name before it. Its 27 characters are
// above the minimum of 16 that startRefused() checks.
const QByteArray s_token = QByteArrayLiteral("test-token-0123456789abcdef");

// The ampersand has to be replaced last. The text "&amp;lt;" stands for "&lt;"; if the ampersand
// came first, the result would be turned once more and end as "<".
QString unescapeHtml(QString text)
{
    return text.replace(QLatin1String("&lt;"), QLatin1String("<"))
        .replace(QLatin1String("&gt;"), QLatin1String(">"))
        .replace(QLatin1String("&quot;"), QLatin1String("\""))
        .replace(QLatin1String("&#39;"), QLatin1String("'"))
        .replace(QLatin1String("&amp;"), QLatin1String("&"));
}

// signature -> count, as the groups page shows them.
QMap<QString, int> groupsOf(const QByteArray &html)
{
    // Depends on the exact markup of a row: the signature cell followed directly by the count
    // cell. If the page changes its classes or their order, nothing matches and the map is empty,
    // which the comparisons then report.
    static const QRegularExpression row(
        QStringLiteral("<tr class=\"group\"><td class=\"sig\"><a href=\"[^\"]*\">(.*?)</a></td>"
                       "<td class=\"n count\">(\\d+)</td>"));
    QMap<QString, int> groups;
    auto it = row.globalMatch(QString::fromUtf8(html));
    while (it.hasNext()) {
        const auto match = it.next();
        // The page holds the signature escaped, so it is turned back before it serves as the key
        // and can be compared with plain function names.
        groups.insert(unescapeHtml(match.captured(1)), match.captured(2).toInt());
    }
    return groups;
}

// The groups page's signatures, top to bottom.
QStringList signaturesInOrder(const QByteArray &html)
{
    // Matches the signature cell alone, without the count, and keeps the order of the page, which
    // groupsOf() loses in its sorted map.
    static const QRegularExpression cell(QStringLiteral("<td class=\"sig\"><a href=\"[^\"]*\">(.*?)</a></td>"));
    QStringList signatures;
    auto it = cell.globalMatch(QString::fromUtf8(html));
    while (it.hasNext())
        signatures << unescapeHtml(it.next().captured(1));
    return signatures;
}

// The crash site alone: its callers do not make another group.
QString signatureOf(const char *fault)
{
    // Callers pass the name of the function as the page shows it, and no frame below it is added.
    return QLatin1String(fault);
}

QUrl pageUrl(const JxCollectorFixture &collector, const QString &path, const QMap<QString, QString> &query)
{
    QUrl url = collector.dashboardUrl(path);
    QUrlQuery items;
    // The values are percent-encoded before they are added, so that characters with a meaning in a
    // query stay part of the value: "render<T>()" becomes "render%3CT%3E%28%29". The items follow
    // the order of the keys, as the map is sorted.
    for (auto it = query.cbegin(); it != query.cend(); ++it)
        items.addQueryItem(it.key(), QString::fromLatin1(QUrl::toPercentEncoding(it.value())));
    url.setQuery(items);
    return url;
}

} // namespace

// The slots start collectors of their own, mostly with the options from dashboardArgs(), and share
// the token file and the network manager. The private slots ending in _data supply the rows for
// the slot of the same name, as Qt Test looks them up by name.
class tst_Dashboard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void crashGroups_data();
    void crashGroups();
    void twoInstancesOnePostgreSQL();
    void sortedAndFiltered_data();
    void sortedAndFiltered();
    // Runs the test with the same two databases as crashGroups().
    void kindsApart_data() { crashGroups_data(); }
    void kindsApart();
    void browser();
    void triageInBrowser();
    void hostileArchives();
    void filesOfArchive();
    void reportFromIndex_data();
    void reportFromIndex();
    void crashingThreadFromTheFault();
    void session();
    void routes();
    void retentionAndReindex();
    void startRefused_data();
    void startRefused();
    void newerSchemaRefused();

private:
    // Port 0 lets the system choose a free port; pageUrl() and the tests get the real address from
    // the fixture.
    QStringList dashboardArgs() const
    {
        return {QStringLiteral("--dashboard"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--dashboard-token-file"),
                m_tokenFile};
    }
    int upload(const JxCollectorFixture &collector, const QByteArray &body);

    QTemporaryDir m_dir;
    // Set by initTestCase(), which Qt Test runs before the data functions, so startRefused_data()
    // can use it too.
    QString m_tokenFile;
    QNetworkAccessManager m_manager;
};

void tst_Dashboard::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_tokenFile = m_dir.filePath(QStringLiteral("token"));
    // Closed, and with that flushed, at the end of the function, before a collector reads it.
    QFile file(m_tokenFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(s_token + "\n");
}

// Gives the HTTP status of the POST, so that a caller can check for acceptance in the same
// statement.
int tst_Dashboard::upload(const JxCollectorFixture &collector, const QByteArray &body)
{
    return jxPostStatus(m_manager, collector.url(), body);
}

void tst_Dashboard::crashGroups_data()
{
    QTest::addColumn<bool>("postgresql");
    QTest::newRow("SQLite") << false;
    QTest::newRow("PostgreSQL") << true;
}

// Crashes in two functions, uploaded several times each, make two groups
// with the right counts; a report shows its frames and its description.
void tst_Dashboard::crashGroups()
{
    QFETCH(bool, postgresql);
    std::unique_ptr<JxPostgresFixture> server;
    QStringList args = dashboardArgs();
    // Has to come before the collector starts, since the fixture may add the options for its
    // database to the arguments. The pointer can be null for the SQLite row, which is why the
    // message guards it.
    server = JxPostgresFixture::forCollector(postgresql, &args);
    QVERIFY2(!postgresql || server->isRunning(), qPrintable(server ? server->why() : QString()));
    JxCollectorFixture collector(args);
    // A collector without a dashboard port would fail the later requests with less to go on, so
    // the port is checked here and the log shown.
    QVERIFY2(collector.isRunning() && collector.dashboardPort() != 0, collector.log().constData());

    // Names the signal that the test host raises and how many times it is raised: three and two
    // make five reports.
    struct Crash { const char *signal; int times; };
    QMap<QString, QStringList> guids; // signal -> report GUIDs
    for (const Crash &crash : {Crash{"bus", 3}, Crash{"fpe", 2}}) {
        for (int i = 0; i < crash.times; ++i) {
            JxCrashRun run;
            // The ampersand and the angle brackets must come back escaped on the report page,
            // checked below for crash number 0 of the second signal.
            const QString description = QStringLiteral("%1 crash #%2: opened a file & it closed <quickly>")
                                            .arg(QLatin1String(crash.signal))
                                            .arg(i);
            // The host raises a real signal in its worker thread and uploads the report by itself,
            // with the answer to send given in advance.
            const JxCrashRun::Result result = run.runHost(
                {QStringLiteral("--signal"), QLatin1String(crash.signal), QStringLiteral("--thread"),
                 QStringLiteral("worker"), QStringLiteral("--upload"), collector.uploadAddress(),
                 QStringLiteral("--answer"), QStringLiteral("send"), QStringLiteral("--description"), description});
            // Although a signal was raised, the host is expected to end in an orderly way with
            // code 0; the upload is part of that run, so the report is with the collector by now.
            QVERIFY2(result.finished && !result.crashed && result.exitCode == 0, describe(result));
            // The host's observations give the GUID, which links this run to the rows on the
            // pages.
            guids[QLatin1String(crash.signal)] << run.observations().value(QStringLiteral("crashGuid"));
        }
    }

    const JxTestUploads::Page groups = JxTestUploads::get(m_manager, collector.dashboardUrl(), s_token);
    QCOMPARE(groups.status, 200);
    // The two faults lie in different functions called through the same worker thread body, so
    // grouping by the crash site gives two groups.
    const QMap<QString, int> expected{{signatureOf("JxFaults::busError()"), 3},
                                      {signatureOf("JxFaults::divideByZero(int)"), 2}};
    QCOMPARE(groupsOf(groups.body), expected);

    // The group is asked for by its signature here, not by its number as in kindsApart().
    const JxTestUploads::Page group = JxTestUploads::get(
        m_manager, pageUrl(collector, QStringLiteral("/group"), {{QStringLiteral("sig"), signatureOf("JxFaults::busError()")}}),
        s_token);
    QCOMPARE(group.status, 200);
    QCOMPARE(group.body.count("<tr class=\"report\">"), 3);
    for (const QString &guid : guids.value(QStringLiteral("bus")))
        QVERIFY2(group.body.contains(guid.toLatin1()), group.body.constData());

    // The first GUID of this signal belongs to the run with index 0, hence "crash #0" in the
    // description below.
    const QString guid = guids.value(QStringLiteral("fpe")).first();
    const JxTestUploads::Page report = JxTestUploads::get(
        m_manager, pageUrl(collector, QStringLiteral("/report"), {{QStringLiteral("guid"), guid}}), s_token);
    QCOMPARE(report.status, 200);
    // Covers the frames, the escaped description, the reason, a file of the archive, the version
    // and a source position. The description must be escaped once: a raw bracket or a doubly
    // escaped one would not match.
    for (const char *text : {"JxFaults::divideByZero(int)", "jxTestWorkerThreadBody(JxFaults::Kind)",
                             "fpe crash #0: opened a file &amp; it closed &lt;quickly&gt;", "Floating Point Exception",
                             "crashinfo.xml", "2.5.1", "examples/faults/JxFaults.cpp:"})
        QVERIFY2(report.body.contains(text), text);

    const JxTestUploads::Page archive = JxTestUploads::get(
        m_manager, pageUrl(collector, QStringLiteral("/archive"), {{QStringLiteral("guid"), guid}}), s_token);
    QCOMPARE(archive.status, 200);
    // The archive is read back as a report, so a page of HTML under this address would not pass.
    QVERIFY(JxReportContent::read(archive.body).readable);

    QCOMPARE(JxTestUploads::get(m_manager, collector.dashboardUrl()).status, 401);
    // Differs from the real token just in the case of its last letter, so the comparison has to be
    // exact.
    QCOMPARE(JxTestUploads::get(m_manager, collector.dashboardUrl(), "test-token-0123456789abcdeF").status, 401);
}

// Two collectors on one database: the GUID is stored once, and either
// dashboard shows every report.
void tst_Dashboard::twoInstancesOnePostgreSQL()
{
    // Declared before the collectors, so that it is destroyed after them.
    JxPostgresFixture server;
    QVERIFY2(server.isRunning(), qPrintable(server.why()));
    const QStringList args = dashboardArgs() + QStringList{QStringLiteral("--database"), server.url()};
    JxCollectorFixture first(args);
    JxCollectorFixture second(args);
    QVERIFY2(first.isRunning(), first.log().constData());
    QVERIFY2(second.isRunning(), second.log().constData());

    // Even numbers go to the first collector and odd ones to the second. The five function names
    // take turns, so f0() to f4() get eight reports each, four through either collector.
    const int distinct = 40;
    QList<QPair<QUrl, QByteArray>> posts;
    for (int i = 0; i < distinct; ++i)
        posts.append({(i % 2 ? second : first).url(),
                      JxTestUploads::body(JxTestArchives::report({QStringLiteral("f%1()").arg(i % 5)}),
                                          JxTestUploads::newGuid())});
    const QByteArray shared = JxTestUploads::newGuid();
    // The index of the first of the two uploads that share a GUID, here 40; the ones before it
    // have GUIDs of their own.
    const int contested = posts.size();
    // The two archives name different functions, so they are not the same report sent twice: the
    // GUID alone decides that one of them is turned away.
    posts.append({first.url(), JxTestUploads::body(JxTestArchives::report({QStringLiteral("one()")}), shared)});
    posts.append({second.url(), JxTestUploads::body(JxTestArchives::report({QStringLiteral("two()")}), shared)});

    // All at once, so that the two uploads of one GUID race.
    QList<int> statuses(posts.size(), -1);
    int pending = posts.size();
    QEventLoop loop;
    for (int i = 0; i < posts.size(); ++i) {
        QNetworkRequest request(posts.at(i).first);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        // A reply that stalls is ended after 30 seconds and still emits finished, so it counts
        // down like the others.
        request.setTransferTimeout(30000);
        QNetworkReply *reply = m_manager.post(request, posts.at(i).second);
        // The index and the reply are captured by value, since both change with the loop; the
        // statuses and the counter are shared, which needs no lock because the lambdas run in the
        // event loop of this thread.
        connect(reply, &QNetworkReply::finished, reply, [&, reply, i] {
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            statuses[i] = status.isValid() ? status.toInt() : -1;
            reply->deleteLater();
            // The last reply to finish ends the loop, whatever the order in which they arrive.
            if (--pending == 0)
                loop.quit();
        });
    }
    // Ends the wait after a minute even if replies are still missing, so the test fails on their
    // -1 and does not hang.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    QCOMPARE(statuses.mid(0, contested), QList<int>(contested, 200));
    // Which of the two wins is open, so the statuses are sorted before they are compared: one is
    // stored with 200, the other gets 409.
    QList<int> race = statuses.mid(contested);
    std::sort(race.begin(), race.end());
    QCOMPARE(race, (QList<int>{200, 409}));

    // After the loop this holds the groups as the second collector shows them, for the comparison
    // with the rebuilt index.
    QMap<QString, int> groups;
    for (JxCollectorFixture *collector : {&first, &second}) {
        // A page waits only for what its own instance answered; the other's
        // indexing may still be behind on a slow machine, never ahead.
        int total = 0;
        QDeadlineTimer deadline(30000);
        do {
            const JxTestUploads::Page page = JxTestUploads::get(m_manager, collector->dashboardUrl(), s_token);
            QCOMPARE(page.status, 200);
            groups = groupsOf(page.body);
            total = 0;
            for (int count : groups)
                total += count;
            // 40 reports and one of the contested pair make 41. Too few may just mean that the
            // indexing is behind, but too many can never be right, so that fails at once.
            QVERIFY2(total <= distinct + 1, "a report counted twice");
            if (total < distinct + 1)
                QTest::qWait(100);
        } while (total < distinct + 1 && !deadline.hasExpired());
        // Reached either with the full count or after the 30 seconds; in the second case this is
        // the line that fails.
        QCOMPARE(total, distinct + 1);
    }
    // Rebuilt from the archives in the database, the index is the same.
    JxCollectorFixture third(args + QStringList{QStringLiteral("--reindex")});
    QVERIFY2(third.isRunning(), third.log().constData());
    QCOMPARE(groupsOf(JxTestUploads::get(m_manager, third.dashboardUrl(), s_token).body), groups);
    // The archive under the contested GUID must be whole, not a mixture of the two uploads.
    const JxTestUploads::Page archive = JxTestUploads::get(
        m_manager, pageUrl(third, QStringLiteral("/archive"), {{QStringLiteral("guid"), QString::fromLatin1(shared)}}),
        s_token);
    QCOMPARE(archive.status, 200);
    QVERIFY(JxReportContent::read(archive.body).readable);
}

void tst_Dashboard::sortedAndFiltered_data()
{
    // The query goes behind the question mark as it stands, so it is written in its encoded form.
    // The signatures are in the order in which the page must show them.
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("signatures");
    // The default order is by number of reports: three for a(), two for c(), one for b().
    QTest::newRow("by count") << QString() << QStringList{QStringLiteral("a()"), QStringLiteral("c()"), QStringLiteral("b()")};
    // The latest comes first, the reverse of the order in which sortedAndFiltered() uploads them.
    QTest::newRow("by last seen") << QStringLiteral("sort=last")
                                  << QStringList{QStringLiteral("b()"), QStringLiteral("c()"), QStringLiteral("a()")};
    // The two reports of c() belong to another application and drop out; a() and b() stay in the
    // order of their counts.
    QTest::newRow("one application") << QStringLiteral("app=App")
                                     << QStringList{QStringLiteral("a()"), QStringLiteral("b()")};
    QTest::newRow("application and version") << QStringLiteral("app=App&version=2.0") << QStringList{QStringLiteral("b()")};
    // Without an application the version is matched across both: a() of one and c() of the other
    // have 1.0.
    QTest::newRow("a version of any application")
        << QStringLiteral("version=1.0") << QStringList{QStringLiteral("a()"), QStringLiteral("c()")};
    QTest::newRow("an application with no reports") << QStringLiteral("app=None") << QStringList();
}

void tst_Dashboard::sortedAndFiltered()
{
    QFETCH(QString, query);
    QFETCH(QStringList, signatures);
    JxCollectorFixture collector(dashboardArgs());
    QVERIFY2(collector.isRunning(), collector.log().constData());
    // Function, version and application are what the rows of the data function sort and filter by.
    struct Upload { const char *function; const char *version; const char *app; };
    // Oldest first: c() is last seen before b(), a() before both.
    const Upload uploads[] = {{"a()", "1.0", "App"},   {"a()", "1.0", "App"}, {"a()", "1.0", "App"},
                              {"c()", "1.0", "Other"}, {"c()", "1.0", "Other"}, {"b()", "2.0", "App"}};
    for (const Upload &u : uploads) {
        // The upload must be accepted before the next one starts, so the order of the list is also
        // the order of arrival.
        QCOMPARE(upload(collector, JxTestUploads::body(JxTestArchives::report({QLatin1String(u.function)},
                                                                                QLatin1String(u.version),
                                                                                QLatin1String(u.app)),
                                                        JxTestUploads::newGuid())),
                 200);
        // Two reports with the same time would leave the order by last seen open.
        QTest::qWait(5); // distinct received times
    }
    // With an empty query this asks for "/?", which must show the same as the plain index page.
    const JxTestUploads::Page page =
        JxTestUploads::get(m_manager, collector.dashboardUrl(QStringLiteral("/?") + query), s_token);
    QCOMPARE(page.status, 200);
    QCOMPARE(signaturesInOrder(page.body), signatures);
}

// A report of a kind other than a crash, as the library makes them: the
// descriptor names the kind, the crash log adds what the kind tells.
QByteArray kindReport(const char *kind, const QStringList &functions, const char *version, const QByteArray &extra)
{
    QByteArray log = JxTestArchives::crashLog(functions, QStringLiteral("Application Not Responding"));
    // The extra element goes before the last closing tag and so becomes a child of the root
    // element, next to the call stack.
    log.insert(log.lastIndexOf("</Exception>"), extra);
    QByteArray descriptor = JxTestArchives::descriptor(QStringLiteral("App"), QLatin1String(version));
    // The empty file list serves as the place to insert the kind. If the descriptor no longer held
    // it in this very form, nothing would be replaced and the report would carry no kind.
    descriptor.replace("<FileList/>", QByteArray("<ReportKind>") + kind + "</ReportKind><FileList/>");
    return JxTestArchives::zip({{QStringLiteral("crashinfo.xml"), log}, {QStringLiteral("crashrpt.xml"), descriptor}});
}

// Crashes, hangs and unexpected ends never share a group: a hang at the
// same function as a crash is a group of its own, unexpected ends group by
// version and cause; each kind is a filter, and a hang group tells how long
// its freezes lasted.
void tst_Dashboard::kindsApart()
{
    QFETCH(bool, postgresql);
    QStringList args = dashboardArgs();
    // Has to come before the collector, as it may add options to the arguments. The pointer can be
    // null for the SQLite row.
    const std::unique_ptr<JxPostgresFixture> server = JxPostgresFixture::forCollector(postgresql, &args);
    QVERIFY2(!postgresql || server->isRunning(), qPrintable(server ? server->why() : QString()));
    JxCollectorFixture collector(args);
    QVERIFY2(collector.isRunning(), collector.log().constData());
    const QByteArray hang = "hang";
    const QByteArray ended = "ended unexpectedly";
    // Nine archives make five groups: a() with two crashes, b() with one, the hang at a() with
    // three, and the unexpected ends with two for version 1.0 and one for 2.0. The ends have no
    // frames, so the signature cannot come from a function.
    const QList<QByteArray> archives{
        JxTestArchives::report({QStringLiteral("a()")}),
        JxTestArchives::report({QStringLiteral("a()")}),
        JxTestArchives::report({QStringLiteral("b()")}),
        kindReport(hang, {QStringLiteral("a()")}, "1.0", "<Freeze ThresholdMs=\"1000\" DurationMs=\"1500\" Ended=\"true\"/>"),
        kindReport(hang, {QStringLiteral("a()")}, "1.0", "<Freeze ThresholdMs=\"1000\" DurationMs=\"7000\" Ended=\"true\"/>"),
        kindReport(hang, {QStringLiteral("a()")}, "1.0", "<Freeze ThresholdMs=\"1000\" DurationMs=\"4000\" Ended=\"false\"/>"),
        kindReport(ended, {}, "1.0", "<UnexpectedEnd Cause=\"out of memory\"/>"),
        kindReport(ended, {}, "1.0", "<UnexpectedEnd Cause=\"out of memory\"/>"),
        kindReport(ended, {}, "2.0", "<UnexpectedEnd Cause=\"unknown\"/>"),
    };
    for (const QByteArray &archive : archives)
        QCOMPARE(upload(collector, JxTestUploads::body(archive, JxTestUploads::newGuid())), 200);

    // The signature of these kinds starts with the kind, which keeps the hang at a() apart from
    // the crash at a(). The unexpected ends go on with the version and the cause, joined by a
    // middle dot.
    const QString hangGroup = QStringLiteral("hang: a()");
    const QString oom = QStringLiteral("ended unexpectedly: 1.0 \u00b7 out of memory");
    const QString unknown = QStringLiteral("ended unexpectedly: 2.0 \u00b7 unknown");
    // The expected lists are sorted by text, because the order on the page is not the subject
    // here. A kind that does not exist shows the same five groups as no filter.
    const struct
    {
        const char *query;
        QStringList signatures; // sorted
    } filters[] = {
        {"", {QStringLiteral("a()"), QStringLiteral("b()"), oom, unknown, hangGroup}},
        {"kind=crash", {QStringLiteral("a()"), QStringLiteral("b()")}},
        {"kind=hang", {hangGroup}},
        {"kind=ended%20unexpectedly", {oom, unknown}},
        {"kind=nonsense", {QStringLiteral("a()"), QStringLiteral("b()"), oom, unknown, hangGroup}},
    };
    // Kept from the round with the hang filter, to read the state of the filter and the link to
    // the group from it.
    QByteArray hangPage;
    for (const auto &filter : filters) {
        // Indexed after the answer: wait, bounded, for the groups to settle.
        QStringList found;
        JxTestUploads::Page page;
        // Up to 100 rounds with 50 milliseconds between them give about five seconds. The list is
        // empty at first and so differs from the expected ones, which makes sure that at least one
        // page is loaded.
        for (int attempt = 0; attempt < 100 && found != filter.signatures; ++attempt) {
            page = JxTestUploads::get(m_manager, collector.dashboardUrl(QStringLiteral("/?") + QLatin1String(filter.query)), s_token);
            QCOMPARE(page.status, 200);
            found = signaturesInOrder(page.body);
            found.sort();
            if (found != filter.signatures)
                QTest::qWait(50);
        }
        // Decides after the loop: if the rounds ran out, the difference is shown here.
        QCOMPARE(found, filter.signatures);
        if (QByteArray(filter.query) == "kind=hang")
            hangPage = page.body;
    }
    // The filter in use must stay selected in the form, so that the page tells what it shows.
    QVERIFY(hangPage.contains("<option value=\"hang\" selected>hang</option>"));
    // The hang page has one group, so the first link with a number leads to it.
    const QRegularExpressionMatch link =
        QRegularExpression(QStringLiteral("href=\"/group\\?id=(\\d+)\"")).match(QString::fromUtf8(hangPage));
    QVERIFY(link.hasMatch());
    const JxTestUploads::Page group =
        JxTestUploads::get(m_manager, collector.dashboardUrl(QStringLiteral("/group?id=") + link.captured(1)), s_token);
    QCOMPARE(group.status, 200);
    const QString html = QString::fromUtf8(group.body);
    QVERIFY2(html.contains(QLatin1String("How long the freezes lasted")), group.body);
    // One freeze each: 1500 ms falls under 2 s, 7000 ms into 5 to 10 s, and the one marked as not
    // ended into a row of its own.
    for (const char *range : {"under 2 s", "5 to 10 s", "never ended (killed, or frozen still)"})
        QVERIFY2(html.contains(QStringLiteral("<tr><td>%1</td><td class=\"n\">1</td>").arg(QLatin1String(range))), group.body);
    // The freeze of 4000 ms would belong here by its length, but it never ended, so its length is
    // not final and the row stays at 0.
    QVERIFY(html.contains(QLatin1String("<tr><td>2 to 5 s</td><td class=\"n\">0</td>")));
    // Only the freezes of 1.5 s and 7.0 s count. With two values the page gives the upper one as
    // the median, not the mean of 4.25 s.
    QVERIFY(html.contains(QLatin1String("Median 7.0 s, longest 7.0 s, of the 2 that ended.")));
}

// The pages in a real browser: with the token and without, and a stranger's
// markup shown as text.
void tst_Dashboard::browser()
{
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty())
        QSKIP("no chromium on PATH (Debian package chromium)");
    JxCollectorFixture collector(dashboardArgs());
    QVERIFY2(collector.isRunning(), collector.log().constData());
    const QByteArray guid = JxTestUploads::newGuid();
    // Both parts would show if the page took them as markup: the script would change the title,
    // and the image would be an element of the page.
    const QByteArray description = "<script>document.title='owned'</script><img src=x onerror=alert(1)>";
    QCOMPARE(upload(collector, JxTestUploads::body(JxTestArchives::report({QStringLiteral("render<T>()")}), guid,
                                                    description)),
             200);

    // Loads the address in a browser of its own and returns the page as it is after parsing. A new
    // profile per visit means that no session cookie is carried over, so a visit without the token
    // really has no credentials.
    auto dumpDom = [&](const QUrl &url) {
        QTemporaryDir profile;
        QStringList args{QStringLiteral("--headless"), QStringLiteral("--disable-gpu"), QStringLiteral("--disable-quic"),
                         QStringLiteral("--no-first-run"), QStringLiteral("--disable-background-networking"),
                         QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                         QStringLiteral("--user-data-dir=") + profile.path()};
        if (geteuid() == 0)
            args << QStringLiteral("--no-sandbox"); // Chromium refuses to start as root with its sandbox
        // The address is passed in its fully encoded form, so that the encoding made by pageUrl()
        // reaches the browser unchanged.
        args << QStringLiteral("--dump-dom") << url.toString(QUrl::FullyEncoded);
        QProcess process;
        process.start(chromium, args);
        // After a minute the browser is killed and a plain text is returned; it contains none of
        // the expected strings, so the caller fails and prints it.
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished(5000);
            return QByteArray("chromium did not finish");
        }
        return process.readAllStandardOutput();
    };
    const QString token = QString::fromLatin1(s_token);
    const QString signature = QStringLiteral("render<T>()");
    // The last member is text that must appear with the token and must not appear without it.
    struct Visit { QString path; QMap<QString, QString> query; QByteArray shows; };
    const Visit visits[] = {
        {QStringLiteral("/"), {}, "render&lt;T&gt;()"},
        {QStringLiteral("/group"), {{QStringLiteral("sig"), signature}}, guid},
        {QStringLiteral("/report"), {{QStringLiteral("guid"), QString::fromLatin1(guid)}},
         "&lt;script&gt;document.title='owned'&lt;/script&gt;&lt;img src=x onerror=alert(1)&gt;"},
    };
    for (const Visit &visit : visits) {
        QMap<QString, QString> query = visit.query;
        // Goes first and without the token: the page must ask for one and give away nothing of the
        // content.
        const QByteArray refused = dumpDom(pageUrl(collector, visit.path, query));
        QVERIFY2(refused.contains("Token needed") && !refused.contains(visit.shows), refused.constData());
        query.insert(QStringLiteral("token"), token);
        const QByteArray dom = dumpDom(pageUrl(collector, visit.path, query));
        QVERIFY2(dom.contains(visit.shows), dom.constData());
        // The browser writes out elements as tags, so a script or image from the description would
        // be found here, as would the changed title. Escaped text has no bare bracket and does not
        // match.
        QVERIFY2(!dom.contains("<script") && !dom.contains("<img") && !dom.contains("owned</title>"), dom.constData());
    }
}

// Damaged and hostile archives are stored as received, marked unreadable,
// and the service goes on answering.
// Resolve, regress, ignore, merge, search and a forged POST, clicked in
// headless Chromium by puppeteer-core (installed from npm into the build
// folder on first use).
void tst_Dashboard::triageInBrowser()
{
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    const QString npm = QStandardPaths::findExecutable(QStringLiteral("npm"));
    // Missing programs skip the test and do not fail it, since they are not needed to build or run
    // the collector.
    if (chromium.isEmpty() || node.isEmpty() || npm.isEmpty())
        QSKIP("needs chromium, node and npm on PATH");
    // Lies beside the folder of the test program, so the installed package stays in the build tree
    // and serves later runs.
    const QString modules = QCoreApplication::applicationDirPath() + QStringLiteral("/../node");
    const QString puppeteer = modules + QStringLiteral("/node_modules/puppeteer-core");
    // The network is needed only when the package is not there yet.
    if (!QFileInfo::exists(puppeteer)) {
        QProcess install;
        install.start(npm, {QStringLiteral("install"), QStringLiteral("--no-audit"), QStringLiteral("--no-fund"),
                            QStringLiteral("--prefix"), modules, QStringLiteral("puppeteer-core@22")});
        // A failed or overlong installation says nothing about the dashboard, so it also ends in a
        // skip. The process is killed first, so that it is not left running.
        if (!install.waitForFinished(180000) || install.exitCode() != 0) {
            install.kill();
            install.waitForFinished(5000);
            QSKIP("puppeteer-core could not be installed from npm");
        }
    }
    QFile tokens(m_dir.filePath(QStringLiteral("browser-tokens")));
    QVERIFY(tokens.open(QIODevice::WriteOnly));
    // Here the token has a name in front of it, unlike in the shared token file, so changes made
    // with it can be shown under that name.
    tokens.write("browser " + s_token + "\n");
    // Closed now, because the collector that reads the file starts in this same function.
    tokens.close();
    JxCollectorFixture collector({QStringLiteral("--dashboard"), QStringLiteral("127.0.0.1:0"),
                                  QStringLiteral("--dashboard-token-file"), tokens.fileName()});
    QVERIFY2(collector.isRunning(), collector.log().constData());
    struct Crash { const char *function; const char *version; QByteArray description; };
    // Four reports in three groups; Editor::save() has two from different versions, so it leads
    // the list.
    const Crash crashes[] = {
        {"Editor::save()", "2.5.1", "Pressed Save"},
        {"Editor::save()", "2.5.2", "Saved to the network share"},
        {"Parser::next()", "2.5.2", "Pasted a formula"},
        {"Render::draw()", "2.5.2", "Opened a large spreadsheet and it closed"},
    };
    for (const Crash &crash : crashes)
        QCOMPARE(upload(collector, JxTestUploads::body(JxTestArchives::report({QLatin1String(crash.function),
                                                                               QStringLiteral("main")},
                                                                              QLatin1String(crash.version)),
                                                        JxTestUploads::newGuid(), crash.description)),
                 200);
    // The complete form of an upload from 2.5.3 is written to a file and not sent here. The script
    // gets its path and the upload address, and so can choose the moment at which the group
    // regresses.
    QFile regression(m_dir.filePath(QStringLiteral("regression.form")));
    QVERIFY(regression.open(QIODevice::WriteOnly));
    regression.write(JxTestUploads::body(JxTestArchives::report({QStringLiteral("Editor::save()"), QStringLiteral("main")},
                                                                QStringLiteral("2.5.3")),
                                         JxTestUploads::newGuid(), "Still crashes in 2.5.3"));
    regression.close();

    // The script and the browser it starts get an empty home folder that is removed at the end.
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without the path, just the scheme, the address and the port are left, to which paths can be
    // added.
    environment.insert(QStringLiteral("DASHBOARD"),
                       collector.dashboardUrl(QStringLiteral("/")).toString(QUrl::RemovePath));
    environment.insert(QStringLiteral("TOKEN"), QString::fromLatin1(s_token));
    environment.insert(QStringLiteral("UPLOAD"), collector.url().toString());
    environment.insert(QStringLiteral("REGRESSION_FORM"), regression.fileName());
    environment.insert(QStringLiteral("CHROMIUM"), chromium);
    environment.insert(QStringLiteral("PUPPETEER"), puppeteer);
    environment.insert(QStringLiteral("HOME"), home.path());
    QProcess driver;
    driver.setProcessEnvironment(environment);
    // Both output channels go into one text, in the order written, which becomes the failure
    // message.
    driver.setProcessChannelMode(QProcess::MergedChannels);
    driver.start(node, {QStringLiteral(JX_SOURCE_DIR "/tests/tools/collector/dashboard/browser/triage.cjs")});
    // A killed process does not count as a normal exit, so a timeout fails below with the output
    // gathered until then.
    if (!driver.waitForFinished(120000)) {
        driver.kill();
        driver.waitForFinished(5000);
    }
    const QByteArray output = driver.readAll();
    QVERIFY2(driver.exitStatus() == QProcess::NormalExit && driver.exitCode() == 0, output.constData());
}

void tst_Dashboard::hostileArchives()
{
    // The limit is raised so that the large archives are not refused by their size before they are
    // stored; what matters here is how their contents are handled.
    JxCollectorFixture collector(dashboardArgs() + QStringList{QStringLiteral("--max-body"), QStringLiteral("20000000")});
    QVERIFY2(collector.isRunning(), collector.log().constData());
    const JxTestArchives::Files hostile = JxTestArchives::hostile();
    QStringList stored;
    for (const auto &entry : hostile) {
        const QByteArray guid = JxTestUploads::newGuid();
        // Half of the limit at most, which leaves room for what the encoding of the form adds to
        // the archive.
        QVERIFY2(entry.second.size() < 10000000, qPrintable(entry.first));
        QCOMPARE(upload(collector, JxTestUploads::body(entry.second, guid)), 200);
        // The store keeps the archive as a file named after the GUID. It must match byte for byte,
        // so nothing was repaired or cut on the way.
        QFile file(collector.storePath() + QLatin1Char('/') + QString::fromLatin1(guid) + QStringLiteral(".zip"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(file.readAll() == entry.second, qPrintable(entry.first));
        stored << QString::fromLatin1(guid);
    }
    // An ordinary report after all the damaged ones shows that they have not stopped the
    // collector.
    QCOMPARE(upload(collector, JxTestUploads::body(JxTestArchives::report({QStringLiteral("main")}),
                                                    JxTestUploads::newGuid())),
             200);
    const JxTestUploads::Page groups = JxTestUploads::get(m_manager, collector.dashboardUrl(), s_token);
    // The unreadable archives have no frames to group by and share one group, whose count must be
    // the number of them.
    QCOMPARE(groupsOf(groups.body), (QMap<QString, int>{{QStringLiteral("unreadable"), int(hostile.size())},
                                                        {QStringLiteral("main"), 1}}));
    // The report page has to work for such an archive too, and to say that it could not be read.
    const JxTestUploads::Page report = JxTestUploads::get(
        m_manager, pageUrl(collector, QStringLiteral("/report"), {{QStringLiteral("guid"), stored.first()}}), s_token);
    QCOMPARE(report.status, 200);
    QVERIFY(report.body.contains("<dt>Unreadable</dt>"));
}

// A file of the archive is shown a page at a time, and each is one download
// away, under its own name and type.
void tst_Dashboard::filesOfArchive()
{
    JxCollectorFixture collector(dashboardArgs());
    QVERIFY2(collector.isRunning(), collector.log().constData());
    // Has to equal the number of bytes that the dashboard shows on one page, as the marks below
    // are placed by it.
    const qint64 pageBytes = 256 * 1024;
    QByteArray log;
    // The mark and its padding together fill exactly one page, so a new mark starts at each page
    // boundary.
    for (const char *mark : {"first-page", "second-page", "last-page"})
        log += QByteArray(mark) + QByteArray(pageBytes - qsizetype(strlen(mark)), 'x');
    // Leaves two and a half pages, 655360 bytes, so the last page is a short one.
    log.chop(pageBytes / 2);
    // The folder, the quotation marks and the brackets test three things at once: the lookup by
    // full name, the escaping in the page and the file name in the download header.
    const QString logName = QStringLiteral("logs/big \"<1>\".txt");
    const QByteArray guid = JxTestUploads::newGuid();
    const QByteArray archive = JxTestArchives::zip(
        {{QStringLiteral("crashinfo.xml"), JxTestArchives::crashLog({QStringLiteral("main")})},
         {logName, log}, {QStringLiteral("screen.png"), QByteArray("\x89PNG")},
         {QStringLiteral("core.dmp"), QByteArray("MDMP")}});
    QCOMPARE(upload(collector, JxTestUploads::body(archive, guid)), 200);
    // The page is left out of the query when the string is null, as for the downloads, which know
    // no pages.
    auto get = [&](const char *path, const QString &name, const QString &page = QString()) {
        QMap<QString, QString> query{{QStringLiteral("guid"), QString::fromLatin1(guid)},
                                     {QStringLiteral("name"), name}};
        if (!page.isNull())
            query.insert(QStringLiteral("page"), page);
        return JxTestUploads::get(m_manager, pageUrl(collector, QLatin1String(path), query), s_token);
    };

    // Tells the page number, the text it begins with and which of the two links it has: the first
    // page has no previous one, the last no next one.
    struct Paged { const char *page; const char *mark; bool previous; bool next; };
    for (const Paged &paged : {Paged{"0", "first-page", false, true}, Paged{"1", "second-page", true, true},
                               Paged{"2", "last-page", true, false}}) {
        const JxTestUploads::Page page = get("/file", logName, QLatin1String(paged.page));
        QCOMPARE(page.status, 200);
        // The mark has to follow the opening tag directly, which shows that the page starts at the
        // right byte and not just near it.
        QVERIFY(page.body.contains("<pre class=\"file\">" + QByteArray(paged.mark)));
        QCOMPARE(page.body.contains(">Previous</a>"), paged.previous);
        QCOMPARE(page.body.contains(">Next</a>"), paged.next);
        QVERIFY(page.body.contains("&lt;1&gt;") && !page.body.contains("<1>"));
        QVERIFY(page.body.contains(">Download</a>"));
    }
    // Pages count from 0, so the three pages are 0, 1 and 2, and 3 is the first one past the end.
    QCOMPARE(get("/file", logName, QStringLiteral("3")).status, 404);
    // Multiplied by the page size, this number is far beyond 32 bits; it must end in 404 as well
    // and not wrap around to a page that exists.
    QCOMPARE(get("/file", logName, QStringLiteral("999999999")).status, 404);

    const JxTestUploads::Page whole = get("/download", logName);
    QCOMPARE(whole.status, 200);
    // The download is the whole file, not the page that was last shown.
    QCOMPARE(whole.body, log);
    QCOMPARE(whole.contentType, QByteArray("text/plain; charset=utf-8"));
    // The folder is dropped. The plain name has underscores for the quotation marks, which would
    // end the quoted value early; the second form holds the exact name in percent-encoding for
    // clients that read it.
    QCOMPARE(whole.disposition,
             QByteArray("attachment; filename=\"big _<1>_.txt\"; filename*=UTF-8''big%20%22%3C1%3E%22.txt"));
    QCOMPARE(get("/download", QStringLiteral("screen.png")).contentType, QByteArray("image/png"));
    QCOMPARE(get("/download", QStringLiteral("core.dmp")).contentType, QByteArray("application/octet-stream"));
    QCOMPARE(get("/download", QStringLiteral("missing.txt")).status, 404);
}

void tst_Dashboard::reportFromIndex_data()
{
    crashGroups_data();
}

// A report's page comes from its row alone: a row indexed before the row
// held the page's details shows the same page, read from its archive, and
// keeps them; the page then shows without the archive, which is gone.
void tst_Dashboard::reportFromIndex()
{
    QFETCH(bool, postgresql);
    // Outlives both collectors, so that the second one finds the store as the first one left it
    // and as the statements below changed it.
    QTemporaryDir store;
    QStringList args = dashboardArgs() + QStringList{QStringLiteral("--store"), store.path()};
    const std::unique_ptr<JxPostgresFixture> server = JxPostgresFixture::forCollector(postgresql, &args);
    QVERIFY2(!postgresql || server->isRunning(), qPrintable(server ? server->why() : QString()));
    // Runs a statement directly on the index, in the server's database or in the store. If a
    // variable is given, it receives the first column of the first row and stays as it was when
    // there is no row.
    auto sql = [&](const QString &statement, QVariant *value = nullptr) {
        JxReportDatabase database(store.path(), server ? server->url() : QString());
        QSqlQuery query(database.connection());
        const bool done = query.exec(statement);
        if (value && query.next())
            *value = query.value(0);
        if (!done)
            qWarning() << query.lastError().text();
        return done;
    };
    const QByteArray guid = JxTestUploads::newGuid();
    // Begins with a space, so that it can be appended to a statement.
    const QString where = QStringLiteral(" WHERE guid = '%1'").arg(QString::fromLatin1(guid));
    // The file name is meant for the paths that show or load a file; it is sent to the others as
    // well, so that one lambda serves all of them.
    auto get = [&](const JxCollectorFixture &collector, const char *path) {
        return JxTestUploads::get(m_manager,
                                  pageUrl(collector, QLatin1String(path),
                                          {{QStringLiteral("guid"), QString::fromLatin1(guid)},
                                           {QStringLiteral("name"), QStringLiteral("notes.txt")}}),
                                  s_token);
    };

    QByteArray fromRow;
    {
        // The block ends this collector before the index is changed behind it.
        JxCollectorFixture collector(args);
        QVERIFY2(collector.isRunning(), collector.log().constData());
        // Built by hand and not with report(), to have a further file whose size of 3000 bytes
        // must show on the page.
        const QByteArray archive = JxTestArchives::zip(
            {{QStringLiteral("crashinfo.xml"), JxTestArchives::crashLog({QStringLiteral("main")})},
             {QStringLiteral("crashrpt.xml"), JxTestArchives::descriptor(QStringLiteral("App"), QStringLiteral("1.0"))},
             {QStringLiteral("notes.txt"), QByteArray(3000, 'n')}});
        QCOMPARE(upload(collector, JxTestUploads::body(archive, guid)), 200);
        const JxTestUploads::Page page = get(collector, "/report");
        QCOMPARE(page.status, 200);
        // The page made from the details in the row is the reference that the two later pages are
        // compared with.
        fromRow = page.body;
    }
    // Makes sure that the reference really holds the details; otherwise an equally poor page would
    // pass the comparisons.
    for (const char *text : {"<code>/opt/app/bin/app</code>", "<code>4f2a</code>", "Processor Architecture", "x86_64",
                             "/opt/app/bin/app</dd>", "name=notes.txt\">notes.txt</a> <span class=\"muted\">3000 bytes"})
        QVERIFY2(fromRow.contains(text), text);

    // The index as a collector before the details left it.
    QVERIFY(sql(QStringLiteral("ALTER TABLE jx_reports DROP COLUMN details")));
    // The older version number makes the next start upgrade the index; with the current one, the
    // missing column would not be noticed.
    QVERIFY(sql(QStringLiteral("UPDATE jx_schema SET version = 4")));

    JxCollectorFixture collector(args);
    QVERIFY2(collector.isRunning(), collector.log().constData());
    QVariant kept;
    // The start has brought the column back but has not filled it. Without the column the
    // statement itself would fail.
    QVERIFY(sql(QStringLiteral("SELECT COUNT(*) FROM jx_reports") + where + QStringLiteral(" AND details IS NULL"), &kept));
    QCOMPARE(kept.toInt(), 1);
    const JxTestUploads::Page fromArchive = get(collector, "/report");
    QCOMPARE(fromArchive.status, 200);
    // Compared as a whole: a reader must not be able to tell whether the page came from the row or
    // from the archive.
    QCOMPARE(fromArchive.body, fromRow);
    // Viewing the report has filled the details in, so the archive does not have to be read again.
    QVERIFY(sql(QStringLiteral("SELECT COUNT(*) FROM jx_reports") + where + QStringLiteral(" AND details IS NOT NULL"), &kept));
    QCOMPARE(kept.toInt(), 1);

    // With PostgreSQL the archives are rows in the database, with SQLite they are files in the
    // store, so the archive has to be removed in two ways.
    if (postgresql)
        QVERIFY(sql(QStringLiteral("DELETE FROM jx_archives") + where));
    else
        QVERIFY(QFile::remove(store.filePath(QString::fromLatin1(guid) + QStringLiteral(".zip"))));
    const JxTestUploads::Page withoutArchive = get(collector, "/report");
    QCOMPARE(withoutArchive.status, 200);
    // With the archive gone, the details kept by the previous view are the only source left for
    // the page.
    QCOMPARE(withoutArchive.body, fromRow);
    // These need the archive itself, so they answer 404 and say why, while the report page still
    // works.
    for (const char *path : {"/archive", "/file", "/download"}) {
        const JxTestUploads::Page gone = get(collector, path);
        QCOMPARE(gone.status, 404);
        QVERIFY2(gone.body.contains("The archive of this report is gone."), path);
    }
}

// A report of an older client began with the crash handler, on CallStack
// and on its crashed thread: the page shows both from the fault down, the
// handler's frames folded away above it.
void tst_Dashboard::crashingThreadFromTheFault()
{
    JxCollectorFixture collector(dashboardArgs());
    QVERIFY2(collector.isRunning(), collector.log().constData());
    // Two frames without a function name: one in the crash reporting library, the other in libc.
    // They stand above the fault, because the handler ran on the stack of the crashed thread.
    const QByteArray handler =
        "<Frame ModuleName=\"/usr/lib/libJXCrashRpt.so.1\" Function=\"\" Offset=\"334631\" Address=\"0x7f10051b27\"/>"
        "<Frame ModuleName=\"/lib/x86_64-linux-gnu/libc.so.6\" Function=\"\" Offset=\"245840\" Address=\"0x7f1003c050\"/>";
    // The part that the page must start with: the function at fault and its caller.
    const QByteArray fault =
        "<Frame ModuleName=\"/opt/app/bin/app\" Function=\"Document::save()\" Offset=\"16\" Address=\"0x55aa10\"/>"
        "<Frame ModuleName=\"/opt/app/bin/app\" Function=\"main\" Offset=\"40\" Address=\"0x55ab00\"/>";
    // The same frames stand in the call stack and in the crashed thread, where a libc function
    // comes before the handler. The rip register holds 0x55aa10, the address of the
    // Document::save() frame, so the log itself tells where the fault is.
    const QByteArray log = "<?xml version=\"1.0\"?>\n<Exception><ExceptionRecord DateTime=\"Wed Dec 23 01:25:41 2026\""
                           " Reason=\"Segmentation Violation\"/><CallStack>" + handler + fault + "</CallStack>"
                           "<Registers rip=\"0x000000000055aa10\"/><Threads><Thread Id=\"41\" Name=\"app\" Crashed=\"true\">"
                           "<Frame ModuleName=\"/lib/x86_64-linux-gnu/libc.so.6\" Function=\"pause\" Offset=\"12\" Address=\"0x7f10099000\"/>"
                           + handler + fault + "</Thread></Threads></Exception>\n";
    const QByteArray guid = JxTestUploads::newGuid();
    QCOMPARE(upload(collector, JxTestUploads::body(JxTestArchives::zip({{QStringLiteral("crashinfo.xml"), log}}), guid)), 200);
    const JxTestUploads::Page page = JxTestUploads::get(
        m_manager, pageUrl(collector, QStringLiteral("/report"), {{QStringLiteral("guid"), QString::fromLatin1(guid)}}), s_token);
    QCOMPARE(page.status, 200);
    const QByteArray body = page.body;
    // Frame 0 of each table of the crashing thread is the fault.
    const QByteArray fromFault = "<tbody><tr class=\"frame\"><td class=\"n\">0</td><td><code>Document::save()</code>";
    // One table for the call stack and one for the crashed thread.
    QCOMPARE(body.count(fromFault), 2);
    QCOMPARE(body.count("frames of the crash handler above the fault</summary>"), 2);
    // The crashed thread is unfolded from the start, so the frames can be seen without a click.
    QVERIFY(body.contains("<details class=\"thread\" open><summary>app"));
    // The group is named after the fault too. With the handler on top of the signature, older and
    // newer clients would give different groups for the same crash.
    QVERIFY(body.contains("href=\"/group?sig=Document%3A%3Asave%28%29\""));
}

// The token is swapped for a random session cookie that ends; the token
// itself is never a cookie. The answer honours "Connection: close".
void tst_Dashboard::session()
{
    JxCollectorFixture collector(dashboardArgs());
    QVERIFY2(collector.isRunning(), collector.log().constData());
    // Uses a bare socket, because the test needs the raw header lines and has to see the
    // connection close. It gives the HTTP status, -1 without a connection, or -2 if the service
    // kept the connection open.
    auto get = [&](const QByteArray &target, const QByteArray &headers, QByteArray *head = nullptr) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, collector.dashboardPort());
        if (!socket.waitForConnected(5000))
            return -1;
        socket.write("GET " + target + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n" + headers + "\r\n");
        QByteArray in;
        // Ends when the service closes the connection or when nothing comes for five seconds; the
        // state of the socket tells the two apart.
        while (socket.waitForReadyRead(5000))
            in += socket.readAll();
        // Closed by the service after the answer, as asked.
        if (socket.state() == QAbstractSocket::ConnectedState)
            return -2;
        if (head)
            *head = in.left(in.indexOf("\r\n\r\n"));
        // The answer starts with "HTTP/1.1 200": the first nine characters are the version and a
        // space, the next three the status.
        return in.mid(9, 3).toInt();
    };
    QByteArray head;
    QCOMPARE(get("/?token=" + s_token, QByteArray(), &head), 200);
    // Three parts are captured: the name, the value up to the first semicolon, and the attributes
    // up to the end of the line.
    static const QRegularExpression cookie(QStringLiteral("\r\nSet-Cookie: ([^=]+)=([^;\r]+)([^\r]*)"));
    const auto match = cookie.match(QString::fromLatin1(head));
    QVERIFY2(match.hasMatch(), head.constData());
    const QByteArray pair = (match.captured(1) + QLatin1Char('=') + match.captured(2)).toLatin1();
    QVERIFY(!pair.contains(s_token));
    // A length of at least 32 characters leaves room for a value that cannot be found by trying.
    QVERIFY(match.captured(2).size() >= 32);
    for (const char *attribute : {"HttpOnly", "SameSite=Strict", "Max-Age="})
        QVERIFY2(match.captured(3).contains(QLatin1String(attribute)), head.constData());
    // The session is found behind another cookie, so the whole header has to be searched and not
    // just its first pair.
    QCOMPARE(get("/", "Cookie: other=1; " + pair + "\r\n"), 200);
    // The right cookie name with the token as its value is refused: a session is known by its own
    // value alone.
    QCOMPARE(get("/", "Cookie: " + match.captured(1).toLatin1() + '=' + s_token + "\r\n"), 401);
    // One character more than the real value is another value, so a match of the beginning is not
    // enough.
    QCOMPARE(get("/", "Cookie: " + pair + "x\r\n"), 401);
    // The scheme in any case.
    QCOMPARE(get("/", "Authorization: BEARER " + s_token + "\r\n"), 200);
}

// The route table as a client meets it: method, path, who calls.
void tst_Dashboard::routes()
{
    // One request of the table; the flag tells whether the bearer token is sent with it.
    struct Case
    {
        const char *name;
        QByteArray method;
        QByteArray path;
        bool bearer;
        int status;
    };
    // The credentials are checked before the path: the unknown page is 401 without the token and
    // 404 with it. A path that exists gives 405 for the wrong method. The merge has an empty body
    // and names no group, 400, and a bearer has no session to end, 403.
    const Case cases[] = {
        {"groups", "GET", "/", true, 200},
        {"HEAD as GET", "HEAD", "/symbols", true, 200},
        {"no token", "GET", "/", false, 401},
        {"no token, no page", "GET", "/nothing", false, 401},
        {"no such page", "GET", "/nothing", true, 404},
        {"a form by GET", "GET", "/group/state", true, 405},
        {"a page by POST", "POST", "/", true, 405},
        {"a form, no such group", "POST", "/group/merge", true, 400},
        {"signing out a bearer", "POST", "/logout", true, 403},
        {"another method", "PUT", "/", true, 405},
        {"API", "GET", "/api/groups", true, 200},
        {"API, POST to a list", "POST", "/api/groups", true, 405},
        {"API, no token", "GET", "/api/groups", false, 401},
        {"API, no such path", "GET", "/api/nothing", true, 404},
        {"API, a change by GET", "GET", "/api/groups/1/state", true, 405},
        {"API, a group by POST", "POST", "/api/groups/1", true, 405},
        {"API, no such report", "GET", "/api/reports/00000000-0000-0000-0000-000000000000", true, 404},
    };
    JxCollectorFixture collector(dashboardArgs());
    QVERIFY2(collector.isRunning(), collector.log().constData());
    for (const Case &c : cases) {
        // A new connection for each case, since the request asks the service to close it after the
        // answer.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, collector.dashboardPort());
        QVERIFY(socket.waitForConnected(5000));
        // The length of 0 is sent with all methods, so that a POST is complete without a body and
        // the service does not wait for one.
        socket.write(c.method + ' ' + c.path + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Length: 0\r\n"
                     + (c.bearer ? "Authorization: Bearer " + s_token + "\r\n" : QByteArray()) + "\r\n");
        QByteArray in;
        while (socket.waitForReadyRead(5000))
            in += socket.readAll();
        // The message joins the name of the case with the start of the status line, "HTTP/1.1 "
        // and the code, so that a failure shows what came instead.
        QVERIFY2(in.mid(9, 3).toInt() == c.status, (QByteArray(c.name) + ": " + in.left(12)).constData());
    }
}

// A store from before the index is indexed at the first start, the received
// time taken from the archive's file; --keep-days then removes what is too
// old, archive and row together.
void tst_Dashboard::retentionAndReindex()
{
    QTemporaryDir store;
    QVERIFY(store.isValid());
    // Ten days beyond the 30 that the collector is told to keep.
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-40);
    QStringList kept;
    // The archives are written straight into the store, without a collector, so no index exists
    // yet. Numbers 0 and 1 get the old time; number 2 keeps the present one and must remain.
    for (int i = 0; i < 3; ++i) {
        const QString guid = QString::fromLatin1(JxTestUploads::newGuid());
        QFile file(store.filePath(guid + QStringLiteral(".zip")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(JxTestArchives::report({QStringLiteral("old%1()").arg(i)}));
        file.flush(); // a later flush would set the time anew
        if (i < 2)
            QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
        else
            kept << file.fileName().section(QLatin1Char('/'), -1);
    }
    // Cutting the four characters of ".zip" leaves the GUID; the description of a report lies
    // beside its archive under the same name.
    QFile description(store.filePath(kept.first().chopped(4) + QStringLiteral(".txt")));
    QVERIFY(description.open(QIODevice::WriteOnly));
    description.write("kept with its archive");
    description.close();
    // The list below is sorted by name, where ".txt" comes before ".zip", so the description goes
    // to the front.
    kept.prepend(kept.first().chopped(4) + QStringLiteral(".txt"));

    JxCollectorFixture collector(dashboardArgs()
                                 + QStringList{QStringLiteral("--store"), store.path(), QStringLiteral("--keep-days"),
                                               QStringLiteral("30")});
    QVERIFY2(collector.isRunning(), collector.log().constData());
    // Both steps must be done once the collector is running: the old archives are already gone
    // from the folder, without a wait.
    QCOMPARE(QDir(store.path()).entryList({QStringLiteral("*.zip"), QStringLiteral("*.txt")}, QDir::Files, QDir::Name),
             kept);
    const JxTestUploads::Page groups = JxTestUploads::get(m_manager, collector.dashboardUrl(), s_token);
    // The two removed reports have left no group behind, so the rows went with the files.
    QCOMPARE(groupsOf(groups.body), (QMap<QString, int>{{QStringLiteral("old2()"), 1}}));
}

void tst_Dashboard::startRefused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("message");
    // Lets startRefused() tell wrong options apart from a database that does not open.
    QTest::addColumn<int>("code"); // 2: the options are wrong, 1: the index cannot be opened
    // Six characters with the line end, below the minimum of 16; the file can be read, so the
    // refusal is about the length.
    const QString shortToken = m_dir.filePath(QStringLiteral("short-token"));
    QFile file(shortToken);
    if (file.open(QIODevice::WriteOnly))
        file.write("short\n");
    QTest::newRow("dashboard without a token file")
        << QStringList{QStringLiteral("--dashboard"), QStringLiteral("127.0.0.1:0")}
        << QByteArray("--dashboard needs --dashboard-token-file") << 2;
    QTest::newRow("token file missing")
        << QStringList{QStringLiteral("--dashboard"), QStringLiteral("127.0.0.1:0"),
                       QStringLiteral("--dashboard-token-file"), m_dir.filePath(QStringLiteral("none"))}
        << QByteArray("cannot read the token file") << 2;
    QTest::newRow("token too short")
        << QStringList{QStringLiteral("--dashboard"), QStringLiteral("127.0.0.1:0"),
                       QStringLiteral("--dashboard-token-file"), shortToken}
        << QByteArray("no token of at least 16 characters") << 2;
    QTest::newRow("dashboard address without a port")
        << QStringList{QStringLiteral("--dashboard"), QStringLiteral("127.0.0.1"), QStringLiteral("--dashboard-token-file"),
                       m_tokenFile}
        << QByteArray("expected --dashboard address:port") << 2;
    QTest::newRow("not a PostgreSQL URL") << QStringList{QStringLiteral("--database"), QStringLiteral("mysql://x/y")}
                                          << QByteArray("expected postgresql://") << 2;
    // The host is a folder, which PostgreSQL clients take as the place of a local socket. No
    // server listens in it, so the options are right but the connection fails, hence code 1.
    QTest::newRow("no PostgreSQL server there")
        << QStringList{QStringLiteral("--database"),
                       QStringLiteral("postgresql://nobody@localhost/x?host=") + m_dir.path()}
        << QByteArray("cannot open postgresql://") << 1;
    // Zero can be read as a number, but it is refused as a count of days, with the code for wrong
    // options.
    QTest::newRow("keep-days not a number") << QStringList{QStringLiteral("--keep-days"), QStringLiteral("0")}
                                            << QByteArray("--keep-days: not a valid days") << 2;
}

void tst_Dashboard::startRefused()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, message);
    QFETCH(int, code);
    // A store of its own, so that a row which did start would not touch another test's files.
    QTemporaryDir store;
    QProcess process;
    // Started as a bare process, because the fixture is made for collectors that keep running. The
    // arguments of the row follow the ones that every start here needs.
    process.start(jxCollectorPath(), QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--store"),
                                                 store.path()}
                                         + args);
    // A collector that starts in spite of the arguments does not end, so this fails after 20
    // seconds.
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitCode(), code);
    const QByteArray error = process.readAllStandardError();
    // The reason has to be on the error output, not just in the exit code, so that an
    // administrator can see what to change.
    QVERIFY2(error.contains(message), error.constData());
}

// An index written by a newer collector is left alone.
void tst_Dashboard::newerSchemaRefused()
{
    QTemporaryDir store;
    {
        // A connection with a name of its own, made before a collector runs. The block makes sure
        // that the connection object and its query are gone before the name is removed below, as
        // Qt requires.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
        // The name comes from the index itself, so the collector finds this file as its own.
        db.setDatabaseName(store.filePath(QLatin1String(JxReportDatabase::IndexFileName)));
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("CREATE TABLE jx_schema (version INTEGER NOT NULL)")));
        // One above the version that this build knows, so the test goes on working when that
        // version is raised.
        QVERIFY(query.exec(QStringLiteral("INSERT INTO jx_schema (version) VALUES (%1)")
                               .arg(JxReportDatabase::SchemaVersion + 1)));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("newer"));
    QProcess process;
    process.start(jxCollectorPath(), {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--store"), store.path()});
    QVERIFY(process.waitForFinished(20000));
    // The same code as for a database that does not open: the options are right, but the index
    // cannot be used.
    QCOMPARE(process.exitCode(), 1);
    QVERIFY(process.readAllStandardError().contains("this collector knows up to"));
}

// The tests need an event loop but no display, as the browser runs headless in a process of its
// own.
QTEST_GUILESS_MAIN(tst_Dashboard)
#include "tst_dashboard.moc"
