// SPDX-License-Identifier: MIT
#ifndef JXREPORTFILELIST_H
#define JXREPORTFILELIST_H

#include <QList>
#include <QPair>
#include <QString>

// The files of a crash report, in the order they were added: pairs of
// (file path, human-readable description). Duplicates are allowed.
typedef QList<QPair<QString, QString>> JxReportFileList;

#endif
