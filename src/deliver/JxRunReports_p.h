// SPDX-License-Identifier: MIT
// Internal to the library, not part of its interface.
#ifndef JXRUNREPORTS_P_H
#define JXRUNREPORTS_P_H

#include <QByteArray>
#include <QList>
#include <QString>

// Reports that are not crashes, a freeze or a run that ended unexpectedly,
// kept with the pending reports: the crash log and messages the caller
// made, a descriptor that names the kind, in one archive. Never in a signal
// handler.
namespace JxRunReports {

struct File
{
    QString name;
    QByteArray bytes;
};

// The kinds as reports and the service name them.
inline constexpr char s_hang[] = "hang";
inline constexpr char s_endedUnexpectedly[] = "ended unexpectedly";

// Keeps the report guid of kind with files and a crashrpt.xml of its own
// (the run's version and crash loop count, when known: -1 not); with
// replace, one kept before under guid gives way. Agreed to when the stored
// choice says "send without asking". False when nothing was kept.
bool keep(const QString &guid, const char *kind, const QString &appVersion, int loopCount, const QList<File> &files,
          bool replace = false);

// The start of a crash log: the document, the root, the record with its
// reason at time (UTC milliseconds), the system. The caller closes it with
// "\n</Exception>\n".
QString crashLogStart(const QString &reason, qint64 timeMs);

// A crash log's CallStack from the frames of one thread of a Threads
// element; an empty CallStack when that thread is not there.
QString callStackOf(const QString &threads, qint64 tid);

}

#endif
