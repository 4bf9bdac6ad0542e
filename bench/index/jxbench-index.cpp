// SPDX-License-Identifier: MIT
// Fills the index of each engine through the store's own code to each size
// asked (default 10000, 100000), and at each size times what a team opens:
// the groups page, one group's page, a search by function and by
// description text, and the API's two group calls; plus reports/s into the
// index. The reference of each figure is its own at the first size: pages
// read aggregates, so they must not grow with the reports. At the first
// size the plain folder of archives is measured too, which has to read
// every archive to answer.
#include "JxApi.h"
#include "JxCrashSignature.h"
#include "JxDashboardPages.h"
#include "JxPostgresFixture.h"
#include "JxReportContent.h"
#include "JxReportDatabase.h"
#include "JxReportQueries.h"
#include "JxReportStore.h"
#include "JxTestArchives.h"
#include "JxUploadForm.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QThreadPool>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// makeInput() builds one archive for each of these, differing in the number of the module in its
// top frame, and later shares them out among all the reports.
constexpr int Signatures = 1000;
// Reports 0 to 999 make up this group. main() also uses it as the least size, so the group is
// whole after the first fill and later fills add only to the other groups: the group page shows
// the same number of reports at each size.
constexpr int BigGroup = 1000;
constexpr qint64 DayMs = 24 * 60 * 60 * 1000;

struct Input
{
    QList<JxUpload> uploads;
    QList<qint64> received;
    QString bigSignature;
};

// Builds the reports once, in memory, so that both engines store the same ones and the time of
// making them stays out of the figures.
Input makeInput(int count)
{
    Input input;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Only 1000 archives are made, however many reports are asked for. The uploads share their
    // bytes, as a copied QByteArray does not copy its data, so 100000 reports do not need 100000
    // archives in memory.
    QList<QByteArray> archives;
    for (int s = 0; s < Signatures; ++s)
        archives << JxTestArchives::report({QStringLiteral("Module%1::crashHere(int)").arg(s), QStringLiteral("caller()"),
                                            QStringLiteral("main")},
                                           QStringLiteral("1.%1").arg(s % 4));
    for (int i = 0; i < count; ++i) {
        // The first signature gets the big group; the rest share the others.
        const int s = i < BigGroup ? 0 : 1 + i % (Signatures - 1);
        JxUpload upload;
        upload.crashGuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        upload.archive = archives.at(s);
        // The semicolon after the number ends it for the text search: "file; 4321;" matches
        // neither report 43210 nor report 14321.
        upload.description = "It crashed while saving a file; " + QByteArray::number(i) + ';';
        upload.hasDescription = true;
        input.uploads << upload;
        // Spreads the reports over 30 days. The last term takes off one millisecond per report, so
        // reports of the same day differ in time: report 31 arrived one day and 31 ms ago.
        input.received << now - qint64(i % 30) * DayMs - i;
    }
    // Computed from the archive read back, the same way measureFolder() does it, so that its
    // comparison with the signatures it scans holds.
    input.bigSignature = JxCrashSignature::compute(JxReportContent::read(archives.at(0)).frames);
    return input;
}

struct Figures
{
    double storeSeconds = 0;
    double groupsMs = 0;
    double groupMs = 0;
    QByteArray note;
};

// The medians, slowest and fastest of one size.
struct Timing
{
    double median = 0;
    double slowest = 0;
    double fastest = 0;
};
constexpr int Measures = 6;
// The values index the timings and reference arrays as well as s_measureNames, so their order must
// be that of the names and their count must be Measures.
enum Measure { GroupsPage, GroupPage, SearchFunction, SearchText, ApiGroups, ApiGroup };
const char *const s_measureNames[Measures] = {"groups page",      "group page (1000)", "search: function",
                                              "search: text",     "GET /api/groups",   "GET /api/groups/ID"};

double elapsedMs(const QElapsedTimer &timer)
{
    // Taken from nanoseconds because a page may need less than a millisecond, which elapsed()
    // would round to whole ones.
    return timer.nsecsElapsed() / 1e6;
}

// The best of a few renders: the first one also warms caches.
template <typename F>
double bestOf(int runs, F render)
{
    // Larger than any real time, so the first run replaces it.
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        render();
        best = std::min(best, elapsedMs(timer));
    }
    return best;
}

// The database side and the folder side both start from this view, so their group pages have the
// same limit and description length. The caller fills in the reports.
JxDashboardPages::GroupView bigGroupView(const Input &input)
{
    JxDashboardPages::GroupView view;
    view.signature = input.bigSignature;
    view.limit = BigGroup;
    view.descriptionLength = 120;
    return view;
}

template <typename F>
Timing timed(int runs, F render)
{
    // Each run is kept, the first one included: a cold first run shows up as the slowest and
    // hardly moves the median.
    QList<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        render();
        times << elapsedMs(timer);
    }
    std::sort(times.begin(), times.end());
    // With 7 runs the median is element 3 of the sorted list. At least one run is needed, as an
    // empty list has no element to take.
    return {times.at(times.size() / 2), times.last(), times.first()};
}

// Stores input.uploads[from, to) with a pool of workers, as the collector does.
bool fill(JxReportStore *store, const Input &input, int from, int to, QByteArray *note)
{
    QThreadPool pool;
    pool.setMaxThreadCount(8);
    QAtomicInt failures;
    const int chunk = 256;
    // Each task takes a range of 256 reports: 0 to 10000 makes 40 tasks, the last one from 9984
    // with 16 reports. start is captured by value because the loop moves on while tasks run; the
    // rest is captured by reference.
    for (int start = from; start < to; start += chunk) {
        pool.start([&, start] {
            for (int i = start; i < std::min(to, start + chunk); ++i) {
                const JxOutcome outcome = store->store(input.uploads.at(i), input.received.at(i));
                // fetchAndAddRelaxed() returns the count before the addition, so only the first
                // failure sees 0 and writes the note. That keeps two workers from writing the same
                // QByteArray. A failure does not stop the other reports.
                if (outcome.kind != JxOutcome::Kind::Stored && failures.fetchAndAddRelaxed(1) == 0)
                    *note = outcome.reason;
            }
        });
    }
    // The tasks refer to locals of this function and to the caller's note, so all must have ended
    // before the count is read and the function returns.
    pool.waitForDone();
    // Indexed as well as stored: the rows follow the answers.
    store->waitIndexed();
    return failures.loadRelaxed() == 0;
}

// What a server does between fills on its own: PostgreSQL's autovacuum
// clears the old versions of the aggregate rows and gathers statistics;
// SQLite folds its write-ahead log back.
void settle(JxReportDatabase *database)
{
    QSqlQuery query(database->connection());
    if (database->engine() == JxReportDatabase::Engine::PostgreSQL) {
        // VACUUM cannot run inside a transaction block, so it goes out as a statement of its own.
        query.exec(QStringLiteral("VACUUM ANALYZE"));
    } else {
        // Copies the whole log into the database file and cuts the log to zero length, so the page
        // queries that follow do not have to look through what the fill left there.
        query.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        query.exec(QStringLiteral("PRAGMA optimize"));
    }
}

// Fills one entry of timings for each Measure. Each timed run makes its view or lists afresh, so a
// run never starts with the results of the one before, and the rendered output is thrown away.
void measurePages(JxReportDatabase *database, const Input &input, Timing *timings)
{
    JxReportQueries queries(database);
    QString why;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The group is looked up by its signature once, outside the timings, so the group figures
    // cover the page's own queries only.
    const qint64 bigGroup = queries.groupOf(input.bigSignature, &why);
    const int runs = 7;
    timings[GroupsPage] = timed(runs, [&] {
        JxDashboardPages::GroupsView view;
        view.nowMs = now;
        view.filter.limit = 50;
        queries.groups(view.filter, view.order, now, &view.groups, &why, &view.total);
        queries.applications(&view.applications, &why);
        JxDashboardPages::groups(view);
    });
    timings[GroupPage] = timed(runs, [&] {
        JxDashboardPages::GroupView view = bigGroupView(input);
        queries.group(bigGroup, now, &view.detail, &why);
        // The page takes two lists of the same group: up to 1000 reports with 120 characters of
        // description each, then 100 samples with a description length of 0.
        queries.reportsOfGroup(bigGroup, 0, view.limit, view.descriptionLength, false, &view.reports, &why);
        queries.reportsOfGroup(bigGroup, 0, 100, 0, true, &view.samples, &why);
        JxDashboardPages::group(view);
    });
    // Unlike the plain groups page, a search run does not ask for the applications, so its figure
    // is the filtered query and the rendering alone.
    auto search = [&](const QString &text) {
        return timed(runs, [&] {
            JxDashboardPages::GroupsView view;
            view.nowMs = now;
            view.filter.search = text;
            view.filter.limit = 50;
            queries.groups(view.filter, view.order, now, &view.groups, &why, &view.total);
            JxDashboardPages::groups(view);
        });
    };
    // A function of one group in a thousand, and one report's own words.
    timings[SearchFunction] = search(QStringLiteral("Module517::crashHere"));
    // Report 4321 exists only from a size of 4322 up; at a smaller size this times a search that
    // finds nothing.
    timings[SearchText] = search(QStringLiteral("saving a file; 4321;"));
    timings[ApiGroups] = timed(runs, [&] {
        JxReportQueries::Filter filter;
        filter.limit = 50;
        QList<JxReportQueries::Group> groups;
        qint64 total = 0;
        queries.groups(filter, JxReportQueries::Order::Count, now, &groups, &why, &total);
        QJsonDocument(JxApi::groups(groups, total)).toJson(QJsonDocument::Compact);
    });
    timings[ApiGroup] = timed(runs, [&] {
        JxReportQueries::GroupDetail detail;
        QList<JxReportQueries::Report> reports;
        queries.group(bigGroup, now, &detail, &why);
        // Asks for 50 reports where the group page asks for 1000, so the two group figures do not
        // measure the same amount of work.
        queries.reportsOfGroup(bigGroup, 0, 50, 120, false, &reports, &why);
        QJsonDocument(JxApi::groupDetail(detail, reports)).toJson(QJsonDocument::Compact);
    });
}

// The store as it was: an archive and a description file per report, and
// nothing else. Grouping means reading every archive.
void measureFolder(const QString &storeDir, const Input &input, Figures *figures)
{
    const QDir dir(storeDir);
    QElapsedTimer timer;
    timer.start();
    for (const JxUpload &upload : input.uploads) {
        // The archive is written after its description, so an archive that is there stands for a
        // report already written, and the loop passes over it.
        const QString zip = dir.filePath(upload.crashGuid + QStringLiteral(".zip"));
        if (QFileInfo::exists(zip))
            continue;
        QSaveFile text(dir.filePath(upload.crashGuid + QStringLiteral(".txt")));
        text.open(QIODevice::WriteOnly);
        text.write(upload.description);
        text.commit();
        QSaveFile file(zip);
        file.open(QIODevice::WriteOnly);
        file.write(upload.archive);
        file.commit();
    }
    figures->storeSeconds = timer.nsecsElapsed() / 1e9;

    struct Scanned
    {
        QString guid;
        qint64 received;
        JxReportContent content;
        QString signature;
    };
    // Reads and signs every archive again on each call and keeps nothing between calls, which is
    // the cost to be shown. The arrival time comes from the file's modification time, as the
    // folder holds no other record of it.
    auto scan = [&] {
        QList<Scanned> all;
        for (const QFileInfo &info : dir.entryInfoList({QStringLiteral("*.zip")}, QDir::Files)) {
            QFile file(info.filePath());
            file.open(QIODevice::ReadOnly);
            Scanned scanned{info.completeBaseName(), info.lastModified().toMSecsSinceEpoch(),
                            JxReportContent::read(file.readAll()), QString()};
            scanned.signature = JxCrashSignature::compute(scanned.content.frames);
            all << scanned;
        }
        return all;
    };
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    figures->groupsMs = bestOf(2, [&] {
        QHash<QString, JxReportQueries::Group> groups;
        for (const Scanned &scanned : scan()) {
            JxReportQueries::Group &group = groups[scanned.signature];
            group.signature = scanned.signature;
            // count is still 0 at a group's first report, so its time is taken as it is; a minimum
            // against the field's start value could stay there. The count must therefore go up
            // after this line.
            group.firstSeen = group.count ? std::min(group.firstSeen, scanned.received) : scanned.received;
            group.lastSeen = std::max(group.lastSeen, scanned.received);
            ++group.count;
            group.versions[scanned.content.appVersion]++;
        }
        JxDashboardPages::GroupsView view;
        view.nowMs = now;
        view.groups = groups.values();
        JxDashboardPages::groups(view);
    });
    figures->groupMs = bestOf(2, [&] {
        JxDashboardPages::GroupView view = bigGroupView(input);
        for (const Scanned &scanned : scan()) {
            // Reports of other groups are dropped only after their archives were read, so one
            // group costs as much reading as all of them.
            if (scanned.signature != view.signature)
                continue;
            JxReportQueries::Report report;
            report.guid = scanned.guid;
            report.received = scanned.received;
            report.reason = scanned.content.reason;
            report.appVersion = scanned.content.appVersion;
            QFile text(dir.filePath(scanned.guid + QStringLiteral(".txt")));
            // A character takes at most four bytes in UTF-8, so 480 bytes are enough for the 120
            // characters shown.
            if (text.open(QIODevice::ReadOnly))
                report.description = QString::fromUtf8(text.read(view.descriptionLength * 4));
            view.reports << report;
        }
        view.total = view.reports.size();
        JxDashboardPages::group(view);
    });
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QList<int> sizes;
    // atoi() gives 0 for an argument that is no number, which becomes 1000 here.
    for (int i = 1; i < argc; ++i)
        sizes << std::max(BigGroup, atoi(argv[i]));
    if (sizes.isEmpty())
        sizes = {10000, 100000};
    // Ascending order is needed below: the last size decides how many reports are made, and each
    // fill goes on from where the one before stopped.
    std::sort(sizes.begin(), sizes.end());
    const Input input = makeInput(sizes.last());
    printf("Index of up to %d reports (archives of %lld bytes, %d signatures, one group of %d), filled by the store\n",
           sizes.last(), qint64(input.uploads.first().archive.size()), Signatures, BigGroup);

    {
        // The folder of archives at the first size only: it reads them all.
        Input first = input;
        first.uploads = input.uploads.mid(0, sizes.first());
        first.received = input.received.mid(0, sizes.first());
        QTemporaryDir folderDir;
        Figures folder;
        measureFolder(folderDir.path(), first, &folder);
        printf("folder of archives at %d reports: groups %.1f ms, group of 1000 %.1f ms\n\n", sizes.first(),
               folder.groupsMs, folder.groupMs);
    }

    printf("%-11s %9s %-20s %11s %11s %11s %9s\n", "engine", "reports", "measure", "median", "slowest", "fastest",
           "ratio");
    // Measures one engine over all sizes with a single index that grows. A failure prints its line
    // and leaves this engine only, so the next one still gets its turn.
    auto run = [&](const char *engine, const QString &storeDir, const QString &url) {
        JxReportDatabase database(storeDir, url);
        QString why;
        if (!database.open(&why)) {
            printf("%-11s failed: %s\n", engine, qPrintable(why));
            return;
        }
        // The store keeps using the database, so it is declared after it and goes away first.
        JxReportStore store(&database, JxCrashSignature::sign);
        Timing reference[Measures];
        int filled = 0;
        double referenceRate = 0;
        for (const int size : sizes) {
            QElapsedTimer timer;
            timer.start();
            QByteArray note;
            if (!fill(&store, input, filled, size, &note)) {
                printf("%-11s failed at %d: %s\n", engine, size, note.constData());
                return;
            }
            // Counts only the reports this fill added: going from 10000 to 100000 it is 90000 over
            // the fill's time. It is taken before settle(), whose work is not part of the rate.
            const double rate = (size - filled) / (timer.nsecsElapsed() / 1e9);
            filled = size;
            settle(&database);
            if (referenceRate == 0)
                referenceRate = rate;
            Timing timings[Measures];
            measurePages(&database, input, timings);
            printf("%-11s %9d %-20s %9.0f/s %11s %11s %8.2fx\n", engine, size, "into the index", rate, "", "",
                   rate / referenceRate);
            for (int m = 0; m < Measures; ++m) {
                // The reference is set before the line is printed, so the first size shows a ratio
                // of 1.00.
                if (size == sizes.first())
                    reference[m] = timings[m];
                printf("%-11s %9d %-20s %8.2f ms %8.2f ms %8.2f ms %8.2fx\n", engine, size, s_measureNames[m],
                       timings[m].median, timings[m].slowest, timings[m].fastest,
                       timings[m].median / std::max(1e-6, reference[m].median));
            }
            // The next fill can take long; when the output goes to a file or a pipe, the finished
            // size would otherwise wait in the buffer.
            fflush(stdout);
        }
    };
    // JX_BENCH_ENGINE=SQLite or PostgreSQL measures one of them only.
    const QByteArray only = qgetenv("JX_BENCH_ENGINE");
    QTemporaryDir sqliteDir;
    if (only.isEmpty() || only == "SQLite")
        run("SQLite", sqliteDir.path(), QString());
    // Returns before the fixture below is made, so measuring SQLite alone starts no PostgreSQL
    // server.
    if (!only.isEmpty() && only != "PostgreSQL")
        return 0;
    // A durable server: fsync on, as in production.
    JxPostgresFixture server(true);
    if (!server.isRunning())
        printf("%-11s skipped: %s\n", "PostgreSQL", qPrintable(server.why()));
    else
        run("PostgreSQL", QString(), server.url());
    printf("median, slowest and fastest of 7 runs, query and HTML or JSON included; ratio: to the same figure at %d"
           " reports (reports/s: to the first fill)\n",
           sizes.first());
    return 0;
}
