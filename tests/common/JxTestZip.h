// SPDX-License-Identifier: MIT
#ifndef JXTESTZIP_H
#define JXTESTZIP_H

#include "JxArchiveReader.h"

#include <QFile>
#include <QStringList>

// A report archive read back by the collector's reader: what the tests see
// of an archive is what the service sees.
class JxTestZip
{
public:
    explicit JxTestZip(const QByteArray &bytes) { m_valid = m_reader.open(bytes); }
    static JxTestZip fromFile(const QString &path)
    {
        QFile file(path);
        return JxTestZip(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }

    bool isValid() const { return m_valid; }
    QString error() const { return m_reader.error(); }
    const QList<JxArchiveReader::Entry> &entries() const { return m_reader.entries(); }
    QStringList names() const
    {
        QStringList names;
        for (const JxArchiveReader::Entry &entry : entries())
            names << entry.name;
        return names;
    }
    // Inflated and its CRC checked; null when damaged.
    QByteArray data(const JxArchiveReader::Entry &entry)
    {
        QByteArray bytes;
        return m_reader.read(entry, sMaxBytes, &bytes) ? bytes : QByteArray();
    }
    // The first entry of that name; null when there is none.
    QByteArray fileData(const QString &name)
    {
        const JxArchiveReader::Entry *entry = m_reader.find(name);
        return entry ? data(*entry) : QByteArray();
    }

private:
    static constexpr qint64 sMaxBytes = qint64(1) << 30;
    JxArchiveReader m_reader;
    bool m_valid = false;
};

#endif
