// SPDX-License-Identifier: MIT
#ifndef JXMISSINGSYMBOLS_H
#define JXMISSINGSYMBOLS_H

#include <QList>
#include <QPair>
#include <QString>

class JxReportDatabase;

// The modules reports had no symbols for, as the index keeps them, so that
// a team knows what to upload.
namespace JxMissingSymbols {

constexpr int MaxListed = 500;

struct BuildId
{
    QString buildId;
    QString path; // one of the paths it was loaded from
    qint64 reports = 0;
    qint64 lastSeen = 0;
};

// A report's (path, build id) pairs.
bool ofReport(JxReportDatabase *database, const QString &guid, QList<QPair<QString, QString>> *missing,
              QString *why);
// Build ids by the reports they affect, most first.
bool ranking(JxReportDatabase *database, QList<BuildId> *ids, QString *why);

} // namespace JxMissingSymbols

#endif
