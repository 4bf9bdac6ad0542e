// SPDX-License-Identifier: MIT
#include "CJxZipWriter_p.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <libdeflate.h>

namespace {

// Level 1: an archive on the crash path is written while the user waits,
// and the report files are mostly text that compresses well even so.
constexpr int sLevel = 1;

constexpr quint32 sRegularFile = 0100000;
constexpr quint32 sDirectory = 0040000;
constexpr quint32 sSymLink = 0120000;
// Owner read and write; a directory also needs its search bit to be entered.
constexpr quint32 sOwnerReadWrite = 0600;
constexpr quint32 sOwnerAll = 0700;

// Made by Unix (3) so that readers take the upper half of the external
// attributes as a file mode; version 2.0 is what deflate needs.
constexpr quint16 sVersionMadeBy = 3 << 8;
constexpr quint16 sVersionNeeded = 20;
// Names in the local 8-bit encoding, which Qt 6 takes to be UTF-8.
constexpr quint16 sUtf8Names = 0x0800;
constexpr quint16 sDeflated = 8;

void put16(char *at, quint16 value)
{
    at[0] = char(value);
    at[1] = char(value >> 8);
}

void put32(char *at, quint32 value)
{
    put16(at, quint16(value));
    put16(at + 2, quint16(value >> 16));
}

void dosStamp(const QDateTime &local, quint16 *time, quint16 *date)
{
    const QDate day = local.date();
    const QTime clock = local.time();
    if (day.year() < 1980) {
        *time = 0;
        *date = (1 << 5) | 1;
        return;
    }
    *time = quint16((clock.hour() << 11) | (clock.minute() << 5) | (clock.second() / 2));
    *date = quint16(((day.year() - 1980) << 9) | (day.month() << 5) | day.day());
}

} // namespace

CJxZipWriter::CJxZipWriter(const QString &fileName, QIODevice::OpenMode mode)
    : m_archivePath(fileName)
    , m_ownDevice(new QFile(fileName))
    , m_device(m_ownDevice.get())
{
    m_complete = m_device->open(mode);
}

CJxZipWriter::CJxZipWriter(QIODevice *device)
    : m_device(device)
{
    m_complete = m_device && m_device->isWritable();
}

CJxZipWriter::~CJxZipWriter()
{
    if (!m_closed)
        close();
    if (m_compressor)
        libdeflate_free_compressor(m_compressor);
}

bool CJxZipWriter::isWritable() const
{
    return m_device && m_device->isWritable();
}

bool CJxZipWriter::exists() const
{
    const auto *file = qobject_cast<const QFile *>(m_device);
    return !file || file->exists();
}

// What the local header and the central directory record say alike, from
// the version needed to the name's length.
void CJxZipWriter::putShared(char *at, const Entry &entry)
{
    put16(at, sVersionNeeded);
    put16(at + 2, sUtf8Names);
    put16(at + 4, sDeflated);
    put16(at + 6, entry.dosTime);
    put16(at + 8, entry.dosDate);
    put32(at + 10, entry.crc);
    put32(at + 14, entry.compressedSize);
    put32(at + 18, entry.size);
    put16(at + 22, quint16(entry.name.size()));
}

bool CJxZipWriter::write(const char *bytes, qint64 size)
{
    if (!m_complete)
        return false;
    if (m_device->write(bytes, size) != size) {
        m_complete = false;
        return false;
    }
    m_written += size;
    return true;
}

void CJxZipWriter::addEntry(const QByteArray &name, quint32 mode, const QByteArray &data)
{
    // Sizes and offsets are 32-bit without the ZIP64 records; nothing this
    // library archives comes near them.
    if (!m_complete || m_closed || m_entries.size() >= 0xFFFF || name.size() > 0xFFFF
        || quint64(data.size()) > 0xFFFFFFFFu || quint64(m_written) > 0xFFFFFFFFu) {
        m_complete = false;
        return;
    }
    if (!m_compressor && !(m_compressor = libdeflate_alloc_compressor(sLevel))) {
        m_complete = false;
        return;
    }
    Entry entry;
    entry.name = name;
    entry.mode = mode;
    entry.size = quint32(data.size());
    entry.offset = quint32(m_written);
    dosStamp(QDateTime::currentDateTime(), &entry.dosTime, &entry.dosDate);
    entry.crc = quint32(libdeflate_crc32(0, data.constData(), size_t(data.size())));

    // Header and compressed data in one buffer, one write to the device.
    const size_t bound = libdeflate_deflate_compress_bound(m_compressor, size_t(data.size()));
    const qint64 headerSize = 30 + name.size();
    QByteArray out(headerSize + qint64(bound), Qt::Uninitialized);
    const size_t compressed = libdeflate_deflate_compress(m_compressor, data.constData(), size_t(data.size()),
                                                          out.data() + headerSize, bound);
    if (compressed == 0 || compressed > 0xFFFFFFFFu) {
        m_complete = false;
        return;
    }
    entry.compressedSize = quint32(compressed);
    char *h = out.data();
    put32(h, 0x04034b50);
    putShared(h + 4, entry);
    put16(h + 28, 0);
    memcpy(h + 30, name.constData(), size_t(name.size()));
    if (write(out.constData(), headerSize + qint64(compressed)))
        m_entries.append(entry);
}

void CJxZipWriter::addFile(const QString &fileName, const QByteArray &data)
{
    addEntry(fileName.toLocal8Bit(), sRegularFile | sOwnerReadWrite, data);
}

void CJxZipWriter::addFile(const QString &fileName, QIODevice *device)
{
    const bool openedHere = !device->isReadable();
    if (openedHere && !device->open(QIODevice::ReadOnly)) {
        m_complete = false;
        return;
    }
    addFile(fileName, device->readAll());
    if (openedHere)
        device->close();
}

void CJxZipWriter::addDirectory(const QString &dirName)
{
    QString name = dirName;
    if (!name.endsWith(QDir::separator()))
        name += QDir::separator();
    addEntry(name.toLocal8Bit(), sDirectory | sOwnerAll, QByteArray());
}

void CJxZipWriter::addSymLink(const QString &fileName, const QString &destination)
{
    addEntry(fileName.toLocal8Bit(), sSymLink | sOwnerReadWrite, QFile::encodeName(destination));
}

bool CJxZipWriter::close()
{
    if (m_closed)
        return m_complete;
    m_closed = true;
    if (!m_device)
        return m_complete = false;
    if (m_device->isWritable()) {
        qint64 directorySize = 0;
        for (const Entry &entry : std::as_const(m_entries))
            directorySize += 46 + entry.name.size();
        QByteArray directory(directorySize + 22, '\0');
        char *d = directory.data();
        for (const Entry &entry : std::as_const(m_entries)) {
            put32(d, 0x02014b50);
            put16(d + 4, sVersionMadeBy);
            putShared(d + 6, entry);
            // Extra, comment, disk, internal attributes: none.
            put32(d + 38, entry.mode << 16);
            put32(d + 42, entry.offset);
            memcpy(d + 46, entry.name.constData(), size_t(entry.name.size()));
            d += 46 + entry.name.size();
        }
        const quint64 directoryOffset = quint64(m_written);
        put32(d, 0x06054b50);
        put16(d + 8, quint16(m_entries.size()));
        put16(d + 10, quint16(m_entries.size()));
        put32(d + 12, quint32(directorySize));
        put32(d + 16, quint32(directoryOffset));
        if (directoryOffset > 0xFFFFFFFFu)
            m_complete = false;
        write(directory.constData(), directory.size());
    } else {
        m_complete = false;
    }
    // A file's buffer reaches the disk only here; a full disk shows now.
    if (auto *file = qobject_cast<QFileDevice *>(m_device); file && file->isOpen() && !file->flush())
        m_complete = false;
    m_device->close();
    return m_complete;
}
