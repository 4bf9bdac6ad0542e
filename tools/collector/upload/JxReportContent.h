// SPDX-License-Identifier: MIT
#ifndef JXREPORTCONTENT_H
#define JXREPORTCONTENT_H

#include "JxCrashFrame.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// What the collector reads out of a stored archive: the crash descriptor
// (crashrpt.xml) and the crash log (crashinfo.xml). Archives come from
// strangers, so everything is bounded and a report that cannot be read is
// still a report: readable is false and why says what went wrong.
struct JxReportContent
{
    bool readable = false;
    QString why;

    QString appName;
    QString appVersion;
    QString imageName;
    QString operatingSystem;
    QString systemTime; // UTC, as the descriptor gives it
    QString reason;
    QString crashTime;  // the crash log's local time text
    // JxReportKind: "crash", "hang" or "ended unexpectedly".
    QString kind = QStringLiteral("crash");
    qint64 freezeMs = -1;     // how long a hang lasted, or had when it was kept; -1 unknown
    bool freezeEnded = false; // the main thread answered again
    QString endCause;         // why a run ended unexpectedly, as the client tells it
    QList<QPair<QString, QString>> systemInfo; // (what, value) from the crash log
    JxCrashFrames frames;
    struct Module
    {
        QString path;
        QString buildId;
        QString base;
        QString size;
    };
    QList<Module> modules; // the crash log's loaded modules, when it lists them
    QList<QPair<QString, qint64>> files; // (name, size) of every archive entry

    // What the crash log says beyond the crashing thread's stack.
    struct Message
    {
        QString kind; // "fatal", "assert" or "exception"; empty when the log has none
        QString text;
        QString type;
    };
    Message message;
    QList<QPair<QString, QString>> registers; // (name, value) in the log's order
    // Where the signal interrupted the thread (rip or pc); 0 when unknown.
    quint64 interruptedPc() const;
    struct Thread
    {
        QString id;
        QString name;
        bool crashed = false;
        QString problem;
        JxCrashFrames frames;
    };
    QList<Thread> threads;
    bool threadsCut = false;
    // Read back from details() that had to leave some of the lists out.
    bool detailsCut = false;

    // Bounds on what is inflated and parsed.
    static constexpr qint64 MaxXmlBytes = 8 * 1024 * 1024;
    static constexpr int MaxFrames = 10000;
    static constexpr int MaxModules = 10000;
    static constexpr int MaxTextLength = 4096;
    static constexpr int MaxAttributes = 256;
    static constexpr int MaxThreads = 256;
    static constexpr int MaxThreadFrames = 256;

    static constexpr int MaxDetailsBytes = 1024 * 1024;

    static JxReportContent read(const QByteArray &archive);

    // What the report page shows that the index has no column for, as CBOR
    // of at most MaxDetailsBytes, so that the page needs no archive. The
    // lists that do not fit are cut, the last ones first.
    QByteArray details() const;
    // False when data holds no details, as for rows indexed before them.
    static bool fromDetails(const QByteArray &data, JxReportContent *content);

    // One entry's bytes for a plain-text view, at most maxBytes of them.
    static bool readFile(const QByteArray &archive, const QString &name, qint64 maxBytes, QByteArray *data,
                         bool *truncated);
};

#endif
