// SPDX-License-Identifier: MIT
// Internal to the library, not part of its interface.
#ifndef CJXZIPWRITER_P_H
#define CJXZIPWRITER_P_H

#include <QByteArray>
#include <QIODevice>
#include <QString>

class QZipWriter;

// Owns one Qt zip writer, always with its default settings, and keeps Qt's
// private header out of every other file.
// Not async-signal-safe, yet the crash path runs it in signal context
// (the map in SignalHandler.cpp says where). All of it.
class CJxZipWriter
{
public:
    // The writer creates, opens and later deletes the file object itself.
    CJxZipWriter(const QString &fileName, QIODevice::OpenMode mode);
    // The device stays the caller's; close() closes it.
    explicit CJxZipWriter(QIODevice *device);
    // Finishes an archive that was not closed yet.
    ~CJxZipWriter();

    bool isWritable() const;
    bool exists() const;

    void addFile(const QString &fileName, const QByteArray &data);
    void addFile(const QString &fileName, QIODevice *device);
    void addDirectory(const QString &dirName);
    void addSymLink(const QString &fileName, const QString &destination);
    void close();

private:
    Q_DISABLE_COPY(CJxZipWriter)

    QString m_archivePath;
    QZipWriter *m_writer;
};

#endif
