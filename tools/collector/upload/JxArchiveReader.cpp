// SPDX-License-Identifier: MIT
#include "JxArchiveReader.h"

#include <zlib.h>

namespace {

// Reads ZIP archives held in memory. open finds the end record, walks the central directory it
// points to and fills m_entries; read then follows an entry to its local header and copies or
// inflates the data behind it, so it needs an entry from the archive that was opened last.
// Failures leave their text in m_error. u16 and u32 read little-endian numbers without checking
// bounds, so a caller has to make sure first that the bytes are there.
quint16 u16(const QByteArray &data, qint64 at)
{
    const auto *p = reinterpret_cast<const uchar *>(data.constData() + at);
    return quint16(p[0] | (p[1] << 8));
}

quint32 u32(const QByteArray &data, qint64 at)
{
    const auto *p = reinterpret_cast<const uchar *>(data.constData() + at);
    // Widened before the shift, because a top byte of 0x80 or more would not fit an int shifted by
    // 24. The bytes 50 4b 05 06 give 0x06054b50.
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

constexpr quint32 EndSignature = 0x06054b50;
constexpr quint32 CentralSignature = 0x02014b50;
constexpr quint32 LocalSignature = 0x04034b50;
constexpr qint64 EndSize = 22;
constexpr qint64 CentralSize = 46;
constexpr qint64 LocalSize = 30;

} // namespace

bool JxArchiveReader::fail(const QString &why)
{
    m_error = why;
    // After a failed open no half-read list is left to look entries up in.
    m_entries.clear();
    return false;
}

bool JxArchiveReader::open(const QByteArray &archive)
{
    m_archive = archive;
    m_entries.clear();
    m_error.clear();
    const qint64 size = archive.size();
    if (size < EndSize)
        return fail(QStringLiteral("too short for an archive"));
    // The end record sits in the last 64 KiB (its comment's largest size).
    qint64 end = -1;
    // Searched from the back, and accepted only if the record and its comment end exactly where
    // the archive does, so a stray signature is passed over. In 122 bytes with a 10-byte comment
    // the record is at 90: 90 + 22 + 10 = 122.
    for (qint64 at = size - EndSize; at >= 0 && at >= size - EndSize - 0xFFFF; --at) {
        if (u32(archive, at) == EndSignature && at + EndSize + u16(archive, at + 20) == size) {
            end = at;
            break;
        }
    }
    if (end < 0)
        return fail(QStringLiteral("no end of central directory"));
    const qint64 count = u16(archive, end + 10);
    const qint64 directorySize = u32(archive, end + 12);
    const qint64 directoryOffset = u32(archive, end + 16);
    if (count > MaxEntries)
        return fail(QStringLiteral("more than %1 entries").arg(MaxEntries));
    // The sum is taken in 64 bits, so two large 32-bit values cannot wrap round to a small one.
    if (directoryOffset + directorySize > end)
        return fail(QStringLiteral("central directory out of bounds"));

    qint64 at = directoryOffset;
    for (qint64 i = 0; i < count; ++i) {
        if (at + CentralSize > end || u32(archive, at) != CentralSignature)
            return fail(QStringLiteral("damaged central directory"));
        Entry entry;
        const quint16 flags = u16(archive, at + 8);
        entry.method = u16(archive, at + 10);
        entry.crc = u32(archive, at + 16);
        entry.compressedSize = u32(archive, at + 20);
        entry.size = u32(archive, at + 24);
        const qint64 nameLength = u16(archive, at + 28);
        const qint64 extraLength = u16(archive, at + 30);
        const qint64 commentLength = u16(archive, at + 32);
        entry.localHeaderOffset = u32(archive, at + 42);
        if (at + CentralSize + nameLength > end)
            return fail(QStringLiteral("damaged central directory"));
        if (flags & 1)
            return fail(QStringLiteral("encrypted entry"));
        if (entry.compressedSize == 0xFFFFFFFF || entry.size == 0xFFFFFFFF || entry.localHeaderOffset == 0xFFFFFFFF)
            return fail(QStringLiteral("ZIP64 archives are not read"));
        const QByteArray name = archive.mid(at + CentralSize, nameLength);
        // Flag bit 11 marks a UTF-8 name.
        entry.name = (flags & 0x800) ? QString::fromUtf8(name) : QString::fromLatin1(name);
        m_entries.append(entry);
        // The extra and comment lengths are not checked by themselves: if they lead too far, the
        // check at the top of the next round refuses the archive, and after the last entry nothing
        // is read from here.
        at += CentralSize + nameLength + extraLength + commentLength;
    }
    return true;
}

// The first of several entries with the same name wins. The pointer goes into m_entries and is
// good until the next open.
const JxArchiveReader::Entry *JxArchiveReader::find(const QString &name) const
{
    for (const Entry &entry : m_entries) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

bool JxArchiveReader::inflateCapped(const Entry &entry, qint64 start, qint64 cap, QByteArray *data, int *result)
{
    z_stream stream = {};
    // Negative window bits mean raw deflate, without the zlib header that ZIP entries do not have.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        m_error = QStringLiteral("inflate failed to start");
        return false;
    }
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(m_archive.constData() + start));
    stream.avail_in = uInt(entry.compressedSize);
    // Grown as the output comes, never past the cap: the claimed size
    // may lie.
    data->resize(qMin<qint64>(qMax<qint64>(entry.size, 4096), cap));
    *result = Z_OK;
    // A full buffer is doubled up to the cap: an entry claiming 100 bytes under a cap of 10000
    // gets 4096, 8192, then 10000. A loop left with Z_OK therefore means the cap was reached;
    // input that ends too soon gives Z_BUF_ERROR.
    while (*result == Z_OK) {
        if (qint64(stream.total_out) == data->size()) {
            if (data->size() >= cap)
                break;
            data->resize(qMin<qint64>(data->size() * 2, cap));
        }
        stream.next_out = reinterpret_cast<Bytef *>(data->data() + stream.total_out);
        stream.avail_out = uInt(data->size() - qint64(stream.total_out));
        *result = inflate(&stream, Z_NO_FLUSH);
    }
    data->resize(qint64(stream.total_out));
    inflateEnd(&stream);
    return true;
}

bool JxArchiveReader::read(const Entry &entry, qint64 maxBytes, QByteArray *data, bool *truncated)
{
    data->clear();
    if (truncated)
        *truncated = false;
    const qint64 size = m_archive.size();
    const qint64 local = entry.localHeaderOffset;
    if (local + LocalSize > size || u32(m_archive, local) != LocalSignature) {
        m_error = QStringLiteral("%1: damaged local header").arg(entry.name);
        return false;
    }
    // The name and extra lengths come from the local header, as they may differ from those in the
    // central directory.
    const qint64 start = local + LocalSize + u16(m_archive, local + 26) + u16(m_archive, local + 28);
    if (start + entry.compressedSize > size) {
        m_error = QStringLiteral("%1: data out of bounds").arg(entry.name);
        return false;
    }
    // One byte over the limit is enough to notice an entry that is too large: with maxBytes at 100
    // the cap is 101, and 101 bytes produced are refused.
    const qint64 cap = truncated ? maxBytes : maxBytes + 1;
    if (entry.method == 0) {
        if (entry.compressedSize > maxBytes && !truncated) {
            m_error = QStringLiteral("%1: larger than %2 bytes").arg(entry.name).arg(maxBytes);
            return false;
        }
        *data = m_archive.mid(start, qMin(entry.compressedSize, maxBytes));
        if (truncated)
            *truncated = entry.compressedSize > maxBytes;
    } else if (entry.method == 8) {
        int result = Z_OK;
        if (!inflateCapped(entry, start, cap, data, &result))
            return false;
        const qint64 produced = data->size();
        if (result != Z_STREAM_END && !(result == Z_OK && produced >= cap)) {
            m_error = QStringLiteral("%1: damaged deflate data").arg(entry.name);
            data->clear();
            return false;
        }
        if (result != Z_STREAM_END || produced > maxBytes) {
            if (!truncated) {
                m_error = QStringLiteral("%1: larger than %2 bytes").arg(entry.name).arg(maxBytes);
                data->clear();
                return false;
            }
            *truncated = true;
            return true;
        }
    } else {
        m_error = QStringLiteral("%1: compression method %2 is not read").arg(entry.name).arg(entry.method);
        return false;
    }
    // The CRC covers the whole entry, so a cut one cannot be checked against it.
    if (truncated && *truncated)
        return true;
    if (crc32(0, reinterpret_cast<const Bytef *>(data->constData()), uInt(data->size())) != entry.crc) {
        m_error = QStringLiteral("%1: CRC mismatch").arg(entry.name);
        data->clear();
        return false;
    }
    return true;
}
