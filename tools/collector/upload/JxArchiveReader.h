// SPDX-License-Identifier: MIT
#ifndef JXARCHIVEREADER_H
#define JXARCHIVEREADER_H

#include <QByteArray>
#include <QList>
#include <QString>

// Reads a ZIP archive that a stranger sent. Every size and count is bounded
// and checked against the bytes that are really there, and no entry is
// inflated past the caller's cap, whatever its header claims: a damaged or
// hostile archive yields an error, never a crash or a flood of memory.
class JxArchiveReader
{
public:
    struct Entry
    {
        QString name;
        qint64 size = 0;           // as the archive claims, uncompressed
        qint64 compressedSize = 0;
        quint16 method = 0;
        quint32 crc = 0;
        qint64 localHeaderOffset = 0;
    };

    static constexpr int MaxEntries = 1000;

    // Reads the central directory. False, with error() set, when the bytes
    // are no archive this reader understands.
    bool open(const QByteArray &archive);

    const QList<Entry> &entries() const { return m_entries; }
    const Entry *find(const QString &name) const;

    // Inflates one entry. False when it is damaged or would exceed maxBytes;
    // *truncated, when given, allows a cut at maxBytes instead.
    bool read(const Entry &entry, qint64 maxBytes, QByteArray *data, bool *truncated = nullptr);

    QString error() const { return m_error; }

private:
    bool fail(const QString &why);
    // Inflates the entry's data, at most cap bytes of it; result is inflate's
    // last answer. False only when inflate cannot start.
    bool inflateCapped(const Entry &entry, qint64 start, qint64 cap, QByteArray *data, int *result);

    QByteArray m_archive;
    QList<Entry> m_entries;
    QString m_error;
};

#endif
