// SPDX-License-Identifier: MIT
// Stores N reports (default 10000) with each engine, then times the two
// pages a developer opens first: the crash groups and one group of 1000
// reports. The reference is the plain folder of archives, which has to read
// every archive to answer either question.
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
#include <QSaveFile>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

constexpr int Signatures = 100;
constexpr int BigGroup = 1000;
constexpr qint64 DayMs = 24 * 60 * 60 * 1000;

struct Input
{
    QList<JxUpload> uploads;
    QList<qint64> received;
    QString bigSignature;
};

Input makeInput(int count)
{
    Input input;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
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
        upload.description = "It crashed while saving a file; " + QByteArray::number(i);
        upload.hasDescription = true;
        input.uploads << upload;
        input.received << now - qint64(i % 30) * DayMs - i;
    }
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

double elapsedMs(const QElapsedTimer &timer)
{
    return timer.nsecsElapsed() / 1e6;
}

// The best of a few renders: the first one also warms caches.
template <typename F>
double bestOf(int runs, F render)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        render();
        best = std::min(best, elapsedMs(timer));
    }
    return best;
}

JxDashboardPages::GroupView bigGroupView(const Input &input)
{
    JxDashboardPages::GroupView view;
    view.signature = input.bigSignature;
    view.limit = BigGroup;
    view.descriptionLength = 120;
    return view;
}

bool measureIndexed(const QString &storeDir, const QString &url, const Input &input, Figures *figures)
{
    JxReportDatabase database(storeDir, url);
    QString why;
    if (!database.open(&why)) {
        figures->note = why.toUtf8();
        return false;
    }
    JxReportStore store(&database);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < input.uploads.size(); ++i) {
        QByteArray text;
        if (store.store(input.uploads.at(i), input.received.at(i), &text) != 200) {
            figures->note = text;
            return false;
        }
    }
    figures->storeSeconds = timer.nsecsElapsed() / 1e9;

    JxReportQueries queries(&database);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    figures->groupsMs = bestOf(5, [&] {
        JxDashboardPages::GroupsView view;
        view.nowMs = now;
        queries.groups(view.filter, view.order, now, &view.groups, &why);
        queries.applications(&view.applications, &why);
        JxDashboardPages::groups(view);
    });
    figures->groupMs = bestOf(5, [&] {
        JxDashboardPages::GroupView view = bigGroupView(input);
        queries.reportsOf(view.signature, 0, view.limit, view.descriptionLength, &view.reports, &view.total, &why);
        JxDashboardPages::group(view);
    });
    return true;
}

// The store as it was: an archive and a description file per report, and
// nothing else. Grouping means reading every archive.
void measureFolder(const QString &storeDir, const Input &input, Figures *figures)
{
    const QDir dir(storeDir);
    QElapsedTimer timer;
    timer.start();
    for (const JxUpload &upload : input.uploads) {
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
            if (scanned.signature != view.signature)
                continue;
            JxReportQueries::Report report;
            report.guid = scanned.guid;
            report.received = scanned.received;
            report.reason = scanned.content.reason;
            report.appVersion = scanned.content.appVersion;
            QFile text(dir.filePath(scanned.guid + QStringLiteral(".txt")));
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
    const int count = argc > 1 ? std::max(BigGroup, atoi(argv[1])) : 10000;
    const Input input = makeInput(count);
    const qint64 archiveBytes = input.uploads.first().archive.size();

    printf("Storing and indexing %d reports (archives of %lld bytes, %d signatures, one group of %d)\n", count,
           archiveBytes, Signatures, BigGroup);
    printf("%-28s %14s %12s %14s %16s\n", "store", "reports/s", "ratio", "groups page", "group of 1000");

    QTemporaryDir folderDir;
    Figures folder;
    measureFolder(folderDir.path(), input, &folder);
    auto row = [&](const char *name, const Figures &f) {
        printf("%-28s %14.0f %11.2fx %11.1f ms %13.1f ms\n", name, count / f.storeSeconds,
               folder.storeSeconds / f.storeSeconds, f.groupsMs, f.groupMs);
    };
    row("folder of archives (before)", folder);

    QTemporaryDir sqliteDir;
    Figures sqlite;
    if (measureIndexed(sqliteDir.path(), QString(), input, &sqlite))
        row("SQLite index", sqlite);
    else
        printf("%-28s failed: %s\n", "SQLite index", sqlite.note.constData());

    // A durable server: fsync on, as in production.
    JxPostgresFixture server(true);
    Figures postgres;
    if (!server.isRunning())
        printf("%-28s skipped: %s\n", "PostgreSQL", qPrintable(server.why()));
    else if (measureIndexed(QString(), server.url(), input, &postgres))
        row("PostgreSQL (index+archives)", postgres);
    else
        printf("%-28s failed: %s\n", "PostgreSQL", postgres.note.constData());
    printf("ratio: reports/s against the folder of archives; pages: best of several renders,"
           " query and HTML included (the folder reads every archive)\n");
    return 0;
}
