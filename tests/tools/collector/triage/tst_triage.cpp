// SPDX-License-Identifier: MIT
// Groups as a team works with them: aggregates that follow every insert
// and delete, states that new reports undo, merges, search, on both engines.
#include "JxCrashSignature.h"
#include "JxGroupStates.h"
#include "JxPostgresFixture.h"
#include "JxReportContent.h"
#include "JxReportDatabase.h"
#include "JxReportQueries.h"
#include "JxReportStore.h"
#include "JxTestArchives.h"
#include "JxUploadForm.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QUuid>
#include <QtTest>
#include <memory>

namespace {

// Runs the report store, the group states and the queries against SQLite in a temporary folder and
// PostgreSQL from a fixture. Store ties the objects together: construct it, open() it, then add()
// reports with chosen functions, versions and times, and read the result back through
// JxReportQueries and JxGroupStates, which share its database object. Time is passed in as a
// parameter, so the tests place reports in the past and let ignores run out without waiting.
// compareVersions() needs no database.
constexpr qint64 DayMs = 24 * 60 * 60 * 1000;

// A store on the engine of the test row.
struct Store
{
    // The constructor chooses the engine and creates the objects; open() does the part that can
    // fail and says why. A set server doubles as the mark for PostgreSQL, which searchIsWhole()
    // reads.
    explicit Store(bool postgresql)
    {
        if (postgresql)
            server = std::make_unique<JxPostgresFixture>();
        database = std::make_unique<JxReportDatabase>(folder.path(), server ? server->url() : QString());
    }
    bool open(QString *why)
    {
        if (server && !server->isRunning()) {
            *why = server->why();
            return false;
        }
        if (!database->open(why))
            return false;
        // Created here and not in the constructor, so add() must not be called before open() has
        // succeeded; reports would still be null. It is given a plain pointer to the database, so
        // it has to go before the database does.
        reports = std::make_unique<JxReportStore>(database.get(), JxCrashSignature::sign);
        return true;
    }
    // Stores an archive with the stack function, caller(), main under a fresh id, as received at
    // the given time. Returns the id, or a null string when the store gives another outcome, which
    // callers check with isEmpty().
    QString add(const QString &function, const QString &version, qint64 received,
                const QByteArray &description = "It crashed")
    {
        JxUpload upload;
        upload.crashGuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        upload.archive = JxTestArchives::report({function, QStringLiteral("caller()"), QStringLiteral("main")}, version);
        upload.description = description;
        // isNull() and not isEmpty(): QByteArray() means that no description was sent, while ""
        // would count as a description that is empty.
        upload.hasDescription = !description.isNull();
        const bool stored = reports->store(upload, received).kind == JxOutcome::Kind::Stored;
        // Its row follows the answer.
        reports->waitIndexed();
        return stored ? upload.crashGuid : QString();
    }
    // Members are destroyed from the bottom up: the store before the database it points to, the
    // database before its server, and the folder with the files last.
    QTemporaryDir folder;
    std::unique_ptr<JxPostgresFixture> server;
    std::unique_ptr<JxReportDatabase> database;
    std::unique_ptr<JxReportStore> reports;
};

// Whether SQLite's description search holds the reports with a description
// and only those, and agrees with itself; PostgreSQL's is the engine's own.
bool searchIsWhole(Store &store)
{
    if (store.server)
        return true;
    QSqlQuery query(store.database->connection());
    // This INSERT is a command to SQLite's full-text search and adds no row; it fails when the
    // index does not hold together.
    if (!query.exec(QStringLiteral("INSERT INTO jx_search (jx_search) VALUES ('integrity-check')")))
        return false;
    // -1 stands for a failed query. Without the check for indexed >= 0 below, two failed counts
    // would be equal and pass.
    auto count = [&](const QString &select) {
        return query.exec(select) && query.next() ? query.value(0).toLongLong() : -1;
    };
    // The docsize table has one row per indexed document, so its count gives away a report without
    // a description that got into the index.
    const qint64 indexed = count(QStringLiteral("SELECT COUNT(*) FROM jx_search_docsize"));
    return indexed >= 0 && indexed == count(QStringLiteral("SELECT COUNT(*) FROM jx_reports WHERE description IS NOT NULL"));
}

QString signatureOf(const QString &function)
{
    // Takes the way of an upload, archive to frames to signature, so expected values follow the
    // signature code. The three frames have to stay the same as in add(), or the tests would look
    // for groups that do not exist.
    return JxCrashSignature::compute(JxReportContent::read(JxTestArchives::report(
                                                               {function, QStringLiteral("caller()"), QStringLiteral("main")}))
                                         .frames);
}

} // namespace

class tst_Triage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void engines_data();
    void aggregatesAndSearch_data() { engines_data(); }
    void aggregatesAndSearch();
    void statesAndRegressions_data() { engines_data(); }
    void statesAndRegressions();
    void merge_data() { engines_data(); }
    void merge();
    void compareVersions_data();
    void compareVersions();
};

void tst_Triage::engines_data()
{
    QTest::addColumn<bool>("postgresql");
    QTest::newRow("SQLite") << false;
    QTest::newRow("PostgreSQL") << true;
}

// The counts a page shows come from the aggregates; they follow inserts,
// deletes by retention and filters, as a count of every row would.
void tst_Triage::aggregatesAndSearch()
{
    QFETCH(bool, postgresql);
    Store store(postgresql);
    QString why;
    QVERIFY2(store.open(&why), qPrintable(why));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The five reports are 0 to 4 days old, three of version 2.5.1 and two of 2.5.2. The counts,
    // days and versions checked below come from these numbers.
    for (int i = 0; i < 5; ++i)
        QVERIFY(!store.add(QStringLiteral("Editor::save()"), i < 3 ? QStringLiteral("2.5.1") : QStringLiteral("2.5.2"),
                           now - i * DayMs)
                     .isEmpty());
    // This report and the next are 40 and 41 days old, beyond the 10-day filters and the 20-day
    // retention limit further down.
    const QString guid = store.add(QStringLiteral("Parser::readToken(int)"), QStringLiteral("2.5.2"), now - 40 * DayMs,
                                   "Opened a large spreadsheet and it froze");
    QVERIFY(!guid.isEmpty());
    // Without a description: counted, and nothing for the search.
    QVERIFY(!store.add(QStringLiteral("Parser::readToken(int)"), QStringLiteral("2.5.2"), now - 41 * DayMs, QByteArray())
                 .isEmpty());
    if (!postgresql) {
        // An index from before, whose search held every report, those
        // without a description too: it is made whole again at the start.
        QSqlQuery old(store.database->connection());
        // Fills the search anew from its content, which brings in the report without a
        // description; version 5 then makes the next open() treat the index as old.
        QVERIFY(old.exec(QStringLiteral("INSERT INTO jx_search (jx_search) VALUES ('rebuild')")));
        QVERIFY(old.exec(QStringLiteral("UPDATE jx_schema SET version = 5")));
        // Releases the statement before the database object is destroyed; the store goes first
        // because it points to that object. The folder stays, so the new object finds the same
        // files.
        old.finish();
        store.reports.reset();
        store.database = std::make_unique<JxReportDatabase>(store.folder.path(), QString());
        QVERIFY2(store.open(&why), qPrintable(why));
        QVERIFY(searchIsWhole(store));
    }

    // Created after the block above, since that replaces the database object and a pointer taken
    // earlier would dangle.
    JxReportQueries queries(store.database.get());
    QList<JxReportQueries::Group> groups;
    qint64 total = 0;
    // total counts groups, not reports: 2 here for 7 reports.
    QVERIFY2(queries.groups({}, JxReportQueries::Order::Count, now, &groups, &why, &total), qPrintable(why));
    QCOMPARE(total, 2);
    QCOMPARE(groups.at(0).signature, signatureOf(QStringLiteral("Editor::save()")));
    QCOMPARE(groups.at(0).count, 5);
    QCOMPARE(groups.at(0).versions.value(QStringLiteral("2.5.1")), 3);
    QCOMPARE(groups.at(0).firstSeen, now - 4 * DayMs);
    QCOMPARE(groups.at(0).lastSeen, now);
    QCOMPARE(std::accumulate(groups.at(0).perDay.cbegin(), groups.at(0).perDay.cend(), 0), 5);
    QCOMPARE(groups.at(0).perDay.last(), 1);

    struct Case
    {
        JxReportQueries::Filter filter;
        QStringList functions; // of the groups found, most reports first
    };
    auto filter = [](auto set) {
        JxReportQueries::Filter f;
        set(f);
        return f;
    };
    // The functions are in the order of Order::Count, Editor::save() with 5 reports before
    // Parser::readToken(int) with 2. The searches cover part of a function name, description words
    // in other case, the id in upper case, and % and _, which SQL's LIKE would take as wildcards.
    // The retention check below uses the readTok case again by its index 2, so a new case belongs
    // at the end.
    const QList<Case> cases{
        {filter([](auto &f) { f.version = QStringLiteral("2.5.1"); }), {QStringLiteral("Editor::save()")}},
        {filter([](auto &f) { f.application = QStringLiteral("Other"); }), {}},
        {filter([](auto &f) { f.search = QStringLiteral("readTok"); }), {QStringLiteral("Parser::readToken(int)")}},
        {filter([](auto &f) { f.search = QStringLiteral("LARGE spreadsheet"); }), {QStringLiteral("Parser::readToken(int)")}},
        {filter([](auto &f) { f.search = QStringLiteral("main.cpp"); }),
         {QStringLiteral("Editor::save()"), QStringLiteral("Parser::readToken(int)")}},
        {filter([&](auto &f) { f.search = guid.toUpper(); }), {QStringLiteral("Parser::readToken(int)")}},
        {filter([](auto &f) { f.search = QStringLiteral("100%_"); }), {}},
        {filter([&](auto &f) { f.from = now - 10 * DayMs; }), {QStringLiteral("Editor::save()")}},
        {filter([&](auto &f) { f.to = now - 10 * DayMs; }), {QStringLiteral("Parser::readToken(int)")}},
        {filter([](auto &f) { f.state = QStringLiteral("resolved"); }), {}},
    };
    // groups is reused from case to case, so the query has to replace its content; leftovers would
    // show up in found.
    for (const Case &c : cases) {
        QVERIFY2(queries.groups(c.filter, JxReportQueries::Order::Count, now, &groups, &why, &total), qPrintable(why));
        QStringList found;
        for (const auto &group : groups)
            found << group.signature;
        QStringList expected;
        for (const QString &function : c.functions)
            expected << signatureOf(function);
        QCOMPARE(found, expected);
        QCOMPARE(total, expected.size());
    }
    // Pages of one group each.
    JxReportQueries::Filter paged;
    paged.limit = 1;
    paged.offset = 1;
    QVERIFY(queries.groups(paged, JxReportQueries::Order::Count, now, &groups, &why, &total));
    QCOMPARE(total, 2);
    QCOMPARE(groups.size(), 1);
    QCOMPARE(groups.at(0).signature, signatureOf(QStringLiteral("Parser::readToken(int)")));

    // Retention takes the old reports from their group's counts and the search.
    QVERIFY2(searchIsWhole(store), qPrintable(why));
    // The two Parser reports are past the limit; the oldest Editor report is 4 days old and stays.
    QCOMPARE(store.reports->removeReceivedBefore(now - 20 * DayMs, &why), 2);
    QVERIFY(searchIsWhole(store));
    QVERIFY(queries.groups({}, JxReportQueries::Order::Count, now, &groups, &why, &total));
    QCOMPARE(total, 1);
    QVERIFY(queries.groups(cases.at(2).filter, JxReportQueries::Order::Count, now, &groups, &why, &total));
    QCOMPARE(total, 0);

    // A reindex counts every report once again.
    int indexed = 0;
    QVERIFY2(store.reports->reindex(&indexed, &why), qPrintable(why));
    QVERIFY(queries.groups({}, JxReportQueries::Order::Count, now, &groups, &why, &total));
    // 5 and not 10: the reindex must replace the aggregates, not add to them.
    QCOMPARE(groups.at(0).count, 5);
    QCOMPARE(groups.at(0).versions.value(QStringLiteral("2.5.2")), 2);
    QVERIFY(searchIsWhole(store));
}

void tst_Triage::statesAndRegressions()
{
    QFETCH(bool, postgresql);
    Store store(postgresql);
    QString why;
    QVERIFY2(store.open(&why), qPrintable(why));
    JxReportQueries queries(store.database.get());
    JxGroupStates states(store.database.get());
    // A minute back, so the steps below, 7 seconds in all, stay behind the real clock.
    qint64 now = QDateTime::currentMSecsSinceEpoch() - 60000;
    QVERIFY(!store.add(QStringLiteral("a()"), QStringLiteral("2.5.1"), now).isEmpty());
    QVERIFY(!store.add(QStringLiteral("b()"), QStringLiteral("2.5.1"), now).isEmpty());
    QVERIFY(!store.add(QStringLiteral("c()"), QStringLiteral("2.5.1"), now).isEmpty());
    const qint64 a = queries.groupOf(signatureOf(QStringLiteral("a()")), &why);
    const qint64 b = queries.groupOf(signatureOf(QStringLiteral("b()")), &why);
    const qint64 c = queries.groupOf(signatureOf(QStringLiteral("c()")), &why);
    QVERIFY(a > 0 && b > 0 && c > 0);

    // Changes that make no sense are refused.
    QCOMPARE(states.setState(a, {QStringLiteral("fixed"), {}, 0, 0}, QStringLiteral("ana"), now, &why), JxOutcome::Kind::Invalid);
    QCOMPARE(states.setState(a, {QStringLiteral("open"), QStringLiteral("2.5.2"), 0, 0}, QStringLiteral("ana"), now, &why),
             JxOutcome::Kind::Invalid);
    // All three ids are positive, so their sum is above each of them and belongs to no group.
    QCOMPARE(states.setState(a + b + c, {QStringLiteral("open"), {}, 0, 0}, QStringLiteral("ana"), now, &why), JxOutcome::Kind::Missing);

    QCOMPARE(states.setState(a, {QStringLiteral("resolved"), QStringLiteral("2.5.2"), 0, 0}, QStringLiteral("ana"), now, &why),
             JxOutcome::Kind::Stored);
    QVERIFY2(states.setState(b, {QStringLiteral("resolved"), {}, 0, 0}, QStringLiteral("ben"), now, &why) == JxOutcome::Kind::Stored, qPrintable(why));
    // The last two fields limit an ignore: a point in time, and a number of further reports, here
    // 2. 0 leaves a limit out.
    QCOMPARE(states.setState(c, {QStringLiteral("ignored"), {}, 0, 2}, QStringLiteral("ben"), now, &why), JxOutcome::Kind::Stored);

    auto stateOf = [&](qint64 id) {
        JxReportQueries::GroupDetail detail;
        return queries.group(id, now, &detail, &why) ? detail.group.state : why;
    };
    QList<JxGroupStates::Event> events;
    // An older version's report leaves "resolved in 2.5.2" alone, a later
    // one regresses it; with no version, any report does; an ignore for two
    // more reports ends with the second.
    now += 1000;
    QVERIFY(!store.add(QStringLiteral("a()"), QStringLiteral("2.5.1"), now).isEmpty());
    QVERIFY(!store.add(QStringLiteral("c()"), QStringLiteral("2.5.1"), now).isEmpty());
    QVERIFY2(states.review(now, &events, &why), qPrintable(why));
    QCOMPARE(events.size(), 0);
    QCOMPARE(stateOf(a), QStringLiteral("resolved"));
    QCOMPARE(stateOf(c), QStringLiteral("ignored"));
    now += 1000;
    // As text 2.5.10 would sort before 2.5.2; compared by number, 10 is above 2 and the group
    // regresses. The next one was resolved without a version, so even a report from 1.0 brings it
    // back.
    QVERIFY(!store.add(QStringLiteral("a()"), QStringLiteral("2.5.10"), now).isEmpty());
    QVERIFY(!store.add(QStringLiteral("b()"), QStringLiteral("1.0"), now).isEmpty());
    QVERIFY(!store.add(QStringLiteral("c()"), QStringLiteral("2.5.1"), now).isEmpty());
    QVERIFY2(states.review(now, &events, &why), qPrintable(why));
    QCOMPARE(events.size(), 3);
    QCOMPARE(stateOf(a), QStringLiteral("regressed"));
    QCOMPARE(stateOf(b), QStringLiteral("regressed"));
    QCOMPARE(stateOf(c), QStringLiteral("open"));
    // A second review at the same time finds nothing new, so an event is reported once.
    QVERIFY(states.review(now, &events, &why));
    QCOMPARE(events.size(), 0);

    // An ignore until a date ends at that date.
    QCOMPARE(states.setState(c, {QStringLiteral("ignored"), {}, now + 5000, 0}, QStringLiteral("ben"), now, &why), JxOutcome::Kind::Stored);
    QVERIFY(states.review(now + 4000, &events, &why));
    QCOMPARE(stateOf(c), QStringLiteral("ignored"));
    // The end is inclusive: at exactly now + 5000 the group is open again.
    QVERIFY(states.review(now + 5000, &events, &why));
    QCOMPARE(stateOf(c), QStringLiteral("open"));

    JxReportQueries::GroupDetail detail;
    QVERIFY(queries.group(a, now, &detail, &why));
    // Newest first. The two refused changes to this group left no entry, so the history holds the
    // resolve and the regression.
    QCOMPARE(detail.history.size(), 2);
    QCOMPARE(detail.history.at(0).action, QStringLiteral("regressed"));
    QCOMPARE(detail.history.at(0).detail, QStringLiteral("a report from version 2.5.10"));
    QCOMPARE(detail.history.at(1).who, QStringLiteral("ana"));
    QCOMPARE(detail.history.at(1).detail, QStringLiteral("in version 2.5.2"));

    // The open filter takes in the regressed.
    JxReportQueries::Filter open;
    open.state = QStringLiteral("open");
    QList<JxReportQueries::Group> groups;
    QVERIFY(queries.groups(open, JxReportQueries::Order::Count, now, &groups, &why));
    QCOMPARE(groups.size(), 3);
}

// A merged group's reports, old and new, count in the other one, whose page
// lists the signature as an alias; a group merged before follows along.
void tst_Triage::merge()
{
    QFETCH(bool, postgresql);
    Store store(postgresql);
    QString why;
    QVERIFY2(store.open(&why), qPrintable(why));
    JxReportQueries queries(store.database.get());
    JxGroupStates states(store.database.get());
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const char *function : {"a()", "a()", "b()", "c()"})
        QVERIFY(!store.add(QLatin1String(function), QStringLiteral("3.0"), now - DayMs).isEmpty());
    const qint64 a = queries.groupOf(signatureOf(QStringLiteral("a()")), &why);
    const qint64 b = queries.groupOf(signatureOf(QStringLiteral("b()")), &why);
    const qint64 c = queries.groupOf(signatureOf(QStringLiteral("c()")), &why);
    QCOMPARE(states.merge(a, a, QStringLiteral("ana"), now, &why), JxOutcome::Kind::Invalid);
    // The first id is merged into the second. c goes into b and b then into a, so c has to move
    // along; b is gone afterwards and gives Missing.
    QCOMPARE(states.merge(c, b, QStringLiteral("ana"), now, &why), JxOutcome::Kind::Stored);
    QCOMPARE(states.merge(b, a, QStringLiteral("ana"), now, &why), JxOutcome::Kind::Stored);
    QCOMPARE(states.merge(b, c, QStringLiteral("ana"), now, &why), JxOutcome::Kind::Missing);
    // Comes in after the merge under the signature of c() and has to be counted in the remaining
    // group: 2 + 1 + 1 + 1 = 5 reports, 4 of them of version 3.0.
    QVERIFY(!store.add(QStringLiteral("c()"), QStringLiteral("3.1"), now).isEmpty());

    QList<JxReportQueries::Group> groups;
    qint64 total = 0;
    QVERIFY(queries.groups({}, JxReportQueries::Order::Count, now, &groups, &why, &total));
    QCOMPARE(total, 1);
    QCOMPARE(groups.at(0).id, a);
    QCOMPARE(groups.at(0).count, 5);
    QCOMPARE(groups.at(0).versions.value(QStringLiteral("3.0")), 4);
    QCOMPARE(std::accumulate(groups.at(0).perDay.cbegin(), groups.at(0).perDay.cend(), 0), 5);
    JxReportQueries::GroupDetail detail;
    QVERIFY(queries.group(a, now, &detail, &why));
    QCOMPARE(detail.aliases, QStringList({signatureOf(QStringLiteral("b()")), signatureOf(QStringLiteral("c()"))}));
    QList<JxReportQueries::Report> reports;
    QVERIFY(queries.reportsOfGroup(a, 0, 100, 10, false, &reports, &why));
    QCOMPARE(reports.size(), 5);
    QCOMPARE(reports.at(0).appVersion, QStringLiteral("3.1"));
    QCOMPARE(queries.groupOf(signatureOf(QStringLiteral("c()")), &why), a);
    // A group that is gone gives false with an empty why, which tells it from a failed query.
    QVERIFY(!queries.group(b, now, &detail, &why));
    QVERIFY(why.isEmpty());
}

void tst_Triage::compareVersions_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    // The result is compared as a number, so it must be exactly -1, 0 or 1, not just of the right
    // sign.
    QTest::addColumn<int>("order");
    QTest::newRow("equal") << "2.5.2" << "2.5.2" << 0;
    QTest::newRow("numbers, not text") << "2.10" << "2.9" << 1;
    QTest::newRow("missing part is 0") << "2.5" << "2.5.0" << 0;
    QTest::newRow("patch") << "2.5.3" << "2.5.2" << 1;
    QTest::newRow("pre-release first") << "2.5.0-beta" << "2.5.0" << -1;
    QTest::newRow("older") << "1.9.9" << "2.0" << -1;
}

void tst_Triage::compareVersions()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    QCOMPARE(JxGroupStates::compareVersions(a, b), order);
    // Swapping the arguments must flip the sign, which covers the reverse of each row.
    QCOMPARE(JxGroupStates::compareVersions(b, a), -order);
}

QTEST_GUILESS_MAIN(tst_Triage)
#include "tst_triage.moc"
