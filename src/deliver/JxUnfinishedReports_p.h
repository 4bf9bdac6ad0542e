// SPDX-License-Identifier: MIT
// Internal to the library, not part of its interface.
#ifndef JXUNFINISHEDREPORTS_P_H
#define JXUNFINISHEDREPORTS_P_H

#include <QString>
#include <QStringList>

// Crash folders whose report was never finished (the process ended by its
// watchdog with a minimal report, a helper killed half way): each one still
// marked so, of a process that is gone, is packed into an archive and kept
// as a pending report, then removed.
namespace JxUnfinishedReports {

// Looks in the given folders for such crash folders and keeps them in the
// fallback folder. Returns how many became pending reports.
// Never in a signal handler.
int adopt(const QStringList &parents, const QString &mailTo);

}

#endif
