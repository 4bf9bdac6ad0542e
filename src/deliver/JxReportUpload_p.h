// SPDX-License-Identifier: MIT
// Internal to the library, not part of its interface.
#ifndef JXREPORTUPLOAD_P_H
#define JXREPORTUPLOAD_P_H

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include "CJxNetworkAccessManager.h"
#include "JxCodecIsa_p.h"

class CCrashHandler;
class QIODevice;
class QNetworkReply;

// What the crash path and the sender of pending reports share: the upload
// form, its address, and how to read the service's answer.
namespace JxReportUpload {

// "https://" or "http://" at the front is kept; an address without a scheme
// goes in clear text, as hosts of earlier versions expect.
// Everything here: never in a signal handler, except what mailCrashReport
// calls on the crash path (not async-signal-safe, in signal context).
QUrl uploadUrl(const QString &address);

struct Fields
{
    QString mailTo;
    QString userEmail;
    QString crashGuid;
    QString description;
};

// The post for one archive, ready for the host's postForm.
CJxNetworkAccessManager::PostRequest makePost(const QString &address, const QByteArray &archive,
                                              const Fields &fields);
// The same from an open device, read from its position to its end, for an
// archive that need not be in memory whole.
CJxNetworkAccessManager::PostRequest makePost(const QString &address, QIODevice &archive, const Fields &fields);

// The form body of that post, as encodeForm gives it for the fields
// "crashrpt" (the archive's Base64 between double quotes, "+" and "/"
// percent-escaped), "md5" (of the archive), "to", "from", "crashguid" and
// "description", in that order. isa: the escapes' path; slices: how many
// parts of an archive in memory or in a file are written at once (0: as
// many as pay off for its size, none for a small one): both for the tests.
// Defined in JxReportUpload_formBody.cpp.
QByteArray formBody(QIODevice &archive, const Fields &fields, JxCodecs::Isa isa = JxCodecs::activeIsa(),
                    int slices = 0);

struct Outcome
{
    bool sent = false;
    // When the service said when to come back (429 or 503 with Retry-After);
    // invalid otherwise.
    QDateTime retryAt;
};

// Reads a finished reply.
Outcome outcomeOf(QNetworkReply *reply, const QDateTime &now);

// The time a Retry-After value names, seconds or an HTTP date, never
// earlier than now nor later than a day from now; invalid when unreadable.
QDateTime retryAfter(const QByteArray &value, const QDateTime &now);

// The crash path's upload with the service's answer; mailCrashReport is
// this without the answer.
// Not async-signal-safe, yet the crash path runs it in signal context
// (the map in SignalHandler.cpp says where).
// Defined in JxReportUpload_mailCrashReport.cpp.
Outcome mailCrashReport(CCrashHandler *handler);

// The report archive made in memory, for when no folder could take it: the
// files that can be read, and crashLog where the crash log's file is
// missing. Empty when it would hold nothing.
// Not async-signal-safe, yet the crash path runs it in signal context
// (the map in SignalHandler.cpp says where).
// Defined in CCrashHandler_createZipArchive.cpp, beside the archive on disk.
QByteArray archiveInMemory(const CCrashHandler *handler, const QByteArray &crashLog);

// Whether the archive at path was written to its end: a full disk leaves
// one cut short, which is never sent.
// Not async-signal-safe, yet the crash path runs it in signal context
// (the map in SignalHandler.cpp says where).
bool archiveComplete(const QString &path);

} // namespace JxReportUpload

#endif
