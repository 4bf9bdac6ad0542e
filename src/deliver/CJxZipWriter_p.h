// SPDX-License-Identifier: MIT
// Internal to the library, not part of its interface.
#ifndef CJXZIPWRITER_P_H
#define CJXZIPWRITER_P_H

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <memory>

struct libdeflate_compressor;

// Writes a ZIP archive: every entry deflated at a fast level, its CRC taken
// from the same bytes in memory, with owner read and write permissions, the
// local time at which it was added and its name in the local 8-bit
// encoding. An entry is compressed whole: what the writer holds at a time is
// one entry's compressed form beside the caller's bytes, so callers bound
// the entries they add (JxArchivePlan does on the crash path).
// Not async-signal-safe, yet the crash path runs it in signal context
// (the map in SignalHandler.cpp says where). All of it.
class CJxZipWriter
{
public:
    // Creates and opens the file itself, and closes it in close().
    CJxZipWriter(const QString &fileName, QIODevice::OpenMode mode);
    // The device stays the caller's, written from its position; close()
    // closes it.
    explicit CJxZipWriter(QIODevice *device);
    // Finishes an archive that was not closed yet.
    ~CJxZipWriter();

    bool isWritable() const;
    // False only when the device is a file that does not exist on disk.
    bool exists() const;

    void addFile(const QString &fileName, const QByteArray &data);
    // Read whole; opened for reading here when it is not, and then closed.
    void addFile(const QString &fileName, QIODevice *device);
    void addDirectory(const QString &dirName);
    void addSymLink(const QString &fileName, const QString &destination);
    // Writes the central directory and the end record, then closes the
    // device. True when every entry added and the end were written whole.
    bool close();

    // Whether everything asked of the writer so far reached the device.
    bool isComplete() const { return m_complete; }

private:
    Q_DISABLE_COPY(CJxZipWriter)

    struct Entry
    {
        QByteArray name;
        quint32 crc = 0;
        quint32 compressedSize = 0;
        quint32 size = 0;
        quint32 offset = 0;
        quint16 dosTime = 0;
        quint16 dosDate = 0;
        quint32 mode = 0;
    };

    static void putShared(char *at, const Entry &entry);
    void addEntry(const QByteArray &name, quint32 mode, const QByteArray &data);
    bool write(const char *bytes, qint64 size);

    QString m_archivePath;
    std::unique_ptr<QIODevice> m_ownDevice;
    QIODevice *m_device = nullptr;
    libdeflate_compressor *m_compressor = nullptr;
    QList<Entry> m_entries;
    qint64 m_written = 0;
    bool m_complete = true;
    bool m_closed = false;
};

#endif
