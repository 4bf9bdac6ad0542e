// SPDX-License-Identifier: MIT
// Internal to the library, not part of its interface.
#ifndef JXARCHIVEPLAN_P_H
#define JXARCHIVEPLAN_P_H

#include <QByteArray>
#include <QList>
#include <QString>
#include "JxReportFileList.h"

// What the report archive takes of each listed file. Each file is opened
// without blocking and looked at before anything is read: only regular
// files count (a FIFO, device, directory or socket is left out like a
// missing file), a large one contributes only its last bytes (logs grow at
// their end), and the whole stays small enough for the upload.
// Not async-signal-safe, yet the crash path runs it in signal context
// (the map in SignalHandler.cpp says where). All of it.
class JxArchivePlan
{
public:
    static constexpr qint64 MaxFileBytes = 16 * 1024 * 1024;
    // The archive stays under this, so that its upload fits the collector's
    // default body limit.
    static constexpr qint64 MaxArchiveBytes = 40 * 1024 * 1024;
    // The entry that tells which files were cut; there only when some were.
    static QString cutListName() { return QStringLiteral("truncated_files.txt"); }

    struct Item
    {
        QString path;      // as listed
        QString entryName; // the path's last component
        int fd = -1;       // -1: left out
        qint64 size = 0;   // when it was looked at
        qint64 kept = 0;   // the archive takes this many of its last bytes
        bool isCut() const { return fd >= 0 && kept < size; }
    };

    // Relative paths are taken relative to baseFolder.
    JxArchivePlan(const JxReportFileList &files, const QString &baseFolder);
    ~JxArchivePlan();
    JxArchivePlan(const JxArchivePlan &) = delete;
    JxArchivePlan &operator=(const JxArchivePlan &) = delete;

    const QList<Item> &items() const { return m_items; }
    // The bytes the archive takes of item i; empty for one left out.
    QByteArray read(qsizetype i) const;
    // One line per cut file, empty when nothing was cut.
    QByteArray cutList() const;

    // The file at path opened read-only without blocking, when it is a
    // regular file; -1 otherwise. size receives its size.
    static int openRegularFile(const QString &path, qint64 *size);

private:
    QList<Item> m_items;
};

#endif
