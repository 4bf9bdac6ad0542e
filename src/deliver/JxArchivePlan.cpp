// SPDX-License-Identifier: MIT
#include "JxArchivePlan_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Room for the zip headers of each entry and for deflate's worst case on
// data that does not compress.
const qint64 s_headroom = 1024 * 1024;
const qint64 s_perEntryOverhead = 128;

// Grows or stays equal as cap grows, which the bisection below relies on. Sizes 8, 5 and 1 with
// cap 4 give 4 + 4 + 1 = 9.
qint64 sumCapped(const QList<qint64> &sizes, qint64 cap)
{
    qint64 sum = 0;
    for (const qint64 size : sizes)
        sum += std::min(size, cap);
    return sum;
}

} // namespace

int JxArchivePlan::openRegularFile(const QString &path, qint64 *size)
{
    // O_NONBLOCK: opening a FIFO with no writer would otherwise wait forever.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info;
    // Judged by the open descriptor, so the path cannot come to mean another file between the
    // check and the reads.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    *size = info.st_size;
    return fd;
}

JxArchivePlan::JxArchivePlan(const JxReportFileList &files, const QString &baseFolder)
{
    const QDir base(baseFolder);
    qint64 budget = MaxArchiveBytes - s_headroom - qint64(cutListName().size()) - s_perEntryOverhead;
    QList<qint64> sizes;
    for (const auto &entry : files) {
        Item item;
        item.path = entry.first;
        item.entryName = QFileInfo(entry.first).fileName();
        item.fd = openRegularFile(base.filePath(entry.first), &item.size);
        if (item.fd >= 0) {
            item.kept = std::min(item.size, MaxFileBytes);
            sizes.append(item.kept);
            // A zip stores the name twice, in the local header and in the central directory: a
            // 10-byte name costs 128 + 20 = 148 bytes.
            budget -= s_perEntryOverhead + 2 * item.entryName.toLocal8Bit().size();
        }
        // Left-out files are appended too, so item i stays the i-th listed file.
        m_items.append(item);
    }
    // Many entries can push the budget below zero; at zero, a cap of 0 still fits, as the
    // bisection assumes of low.
    budget = std::max<qint64>(budget, 0);
    if (sumCapped(sizes, MaxFileBytes) <= budget)
        return;
    // The largest files give way first: the largest cap under which all
    // files together fit, found by bisection.
    qint64 low = 0, high = MaxFileBytes;
    while (low < high) {
        // Rounded up: with low 4 and high 5, rounding down would pick 4 again and never end.
        const qint64 middle = low + (high - low + 1) / 2;
        if (sumCapped(sizes, middle) <= budget)
            low = middle;
        else
            high = middle - 1;
    }
    // With a budget of 10, sizes 8, 5 and 1 get cap 4 (sum 9, while 5 gives 11) and keep 4, 4 and
    // 1.
    for (Item &item : m_items)
        item.kept = std::min(item.kept, low);
}

JxArchivePlan::~JxArchivePlan()
{
    for (const Item &item : std::as_const(m_items))
        if (item.fd >= 0)
            ::close(item.fd);
}

QByteArray JxArchivePlan::read(qsizetype i) const
{
    const Item &item = m_items.at(i);
    if (item.fd < 0 || item.kept <= 0)
        return QByteArray();
    QByteArray bytes(item.kept, Qt::Uninitialized);
    qint64 done = 0;
    // Counted from the size seen at planning: of 100 bytes with 30 kept, reading starts at 70, and
    // bytes appended since stay out.
    const qint64 start = item.size - item.kept;
    while (done < item.kept) {
        const ssize_t got = pread(item.fd, bytes.data() + done, size_t(item.kept - done), off_t(start + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // shrunk meanwhile: what was there
        done += got;
    }
    // The buffer started uninitialized, so the part that was not filled must go.
    bytes.truncate(done);
    return bytes;
}

QByteArray JxArchivePlan::cutList() const
{
    QByteArray text;
    for (const Item &item : m_items) {
        if (!item.isCut())
            continue;
        text += item.entryName.toUtf8() + ": the last " + QByteArray::number(item.kept) + " of "
            + QByteArray::number(item.size) + " bytes\n";
    }
    return text;
}
