// SPDX-License-Identifier: MIT
#include "JxReportUpload_p.h"

#include "JxFormBase64_p.h"
#include "JxMailCodecOutput_p.h"
#include "JxReportUploadMd5_p.h"

#include <QBuffer>
#include <QFileDevice>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// The body is the archive's Base64 between double quotes, every "+" as "%2B"
// and every "/" as "%2F" (the service undoes exactly these), the whole
// form-encoded as the host's encodeForm does: written here from the
// archive's bytes, each read while it is in cache, hashed as they come.
//
// An archive in memory or in a file is cut into slices whose lengths in the
// body are counted first, so that all of them are then written at once at
// their places, on threads of their own, while the MD5 (which cannot be
// split) runs from start to end on a thread of its own: the body takes
// about as long as the MD5 alone. The slices matter most where the body's
// fresh pages come small, one fault each: those alone cost about as much as
// the MD5. Any other device, or a small archive, is read once in turn, the
// MD5 on a thread beside from a few chunks up.
//
// Every wait below is for work already started that only computes and
// reads the archive, from memory or from its file as a read in turn would:
// none needs a deadline of its own, and the upload step's covers them all.

namespace {

CJxNetworkAccessManager::Parameter formField(const char *name, const QByteArray &value)
{
    return CJxNetworkAccessManager::Parameter{CJxString::from_ansi_str(name), value};
}

// A multiple of 3, so that no chunk but the last ends in padding; a few of
// them stay in the second-level cache.
constexpr qint64 sChunk = 3 * 128 * 1024;
// Below this an archive is written in turn: threads would not pay.
constexpr qint64 sSlicedFrom = 4 * sChunk;
// The slices beside the MD5's thread; more only share the memory's speed.
constexpr int sMostSlices = 4;

const char sPrefix[] = "crashrpt=%22";
const char sMd5Prefix[] = "%22&md5=";
const int sMd5Length = 32;

// What follows the digest: the other fields, as encodeForm gives them.
QByteArray fieldsAfterMd5(const JxReportUpload::Fields &fields)
{
    return '&' + CJxNetworkAccessManager::encodeForm({
        formField("to", fields.mailTo.toLatin1()),
        formField("from", fields.userEmail.toLatin1()),
        formField("crashguid", fields.crashGuid.toLatin1()),
        // What the user typed in the dialog, so that the service sees it too.
        formField("description", fields.description.toUtf8()),
    });
}

qint64 readWhole(QIODevice &device, char *into, qint64 size)
{
    // Whole chunks even from a device that hands out less at a time.
    qint64 filled = 0;
    while (filled < size) {
        const qint64 got = device.read(into + filled, size - filled);
        if (got <= 0)
            break;
        filled += got;
    }
    return filled;
}

// The archive's bytes where every thread can reach them by their offset:
// the array of a QBuffer, or a file read at an offset (its descriptor has no
// position to share). Neither for other devices.
class Source
{
public:
    Source(QIODevice &device, qint64 size)
        : m_size(size)
    {
        if (!device.isReadable() || device.isSequential())
            return;
        if (auto *buffer = qobject_cast<QBuffer *>(&device)) {
            const QByteArray &data = std::as_const(*buffer).data();
            if (device.pos() + size <= data.size())
                m_memory = data.constData() + device.pos();
            return;
        }
        if (auto *file = qobject_cast<QFileDevice *>(&device)) {
            m_fd = file->handle();
            m_start = device.pos();
        }
    }

    bool reachable() const { return m_memory || m_fd >= 0; }
    bool inMemory() const { return m_memory; }
    qint64 size() const { return m_size; }

    // Bytes at offset of the archive: in place, or read into scratch (room
    // for n). Null when the file holds fewer.
    const char *at(qint64 offset, qint64 n, char *scratch) const
    {
        if (m_memory)
            return m_memory + offset;
        qint64 filled = 0;
        while (filled < n) {
            const ssize_t got = ::pread(m_fd, scratch + filled, size_t(n - filled), off_t(m_start + offset + filled));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return nullptr;
            filled += got;
        }
        return scratch;
    }

private:
    qint64 m_size = 0;
    const char *m_memory = nullptr;
    int m_fd = -1;
    qint64 m_start = 0;
};

// Runs work(0) to work(n - 1), all but the first on threads of their own,
// here what no thread could be had for; returns when all have ended.
template <typename Work>
void inParallel(int n, const Work &work)
{
    std::vector<std::thread> threads;
    int here = 1;
    try {
        threads.reserve(size_t(n));
        for (here = 1; here < n; ++here)
            threads.emplace_back([&work, here] { work(here); });
    } catch (...) {
        // The rest run here.
    }
    work(0);
    for (int i = here; i < n; ++i)
        work(i);
    for (std::thread &thread : threads)
        thread.join();
}

// The MD5 of a source from start to end, on a thread of its own when one can
// be had, here at result() otherwise.
class SourceHasher
{
public:
    explicit SourceHasher(const Source &source)
        : m_source(source)
    {
        try {
            m_worker = std::thread([this] { run(); });
        } catch (...) {
            // Hashed at the end instead.
        }
    }
    ~SourceHasher()
    {
        if (m_worker.joinable())
            m_worker.join();
    }
    // Empty when the file fell short.
    QByteArray result()
    {
        if (m_worker.joinable())
            m_worker.join();
        else
            run();
        return m_failed ? QByteArray() : m_md5.hexResult();
    }

private:
    void run()
    {
        if (m_source.inMemory()) {
            m_md5.addData(m_source.at(0, m_source.size(), nullptr), size_t(m_source.size()));
            return;
        }
        std::unique_ptr<char[]> scratch(new (std::nothrow) char[sChunk]);
        m_failed = !scratch;
        for (qint64 at = 0; at < m_source.size() && !m_failed; at += sChunk) {
            const qint64 n = std::min(sChunk, m_source.size() - at);
            const char *bytes = m_source.at(at, n, scratch.get());
            m_failed = !bytes;
            if (bytes)
                m_md5.addData(bytes, size_t(n));
        }
    }

    const Source &m_source;
    JxReportUpload::Md5 m_md5;
    bool m_failed = false;
    std::thread m_worker;
};

// One slice of the archive: where it starts, its length, its length in the
// body once counted and where it goes there.
struct Slice
{
    qint64 from = 0;
    qint64 length = 0;
    qint64 bodyLength = 0;
    char *out = nullptr;
    bool failed = false;
};

// Walks a slice a chunk at a time, calling each(bytes, n, last). The last
// chunk is never a sliver, so that what writing the one before leaves past
// its end falls inside it.
template <typename Each>
bool walkSlice(const Source &source, Slice &slice, char *scratch, const Each &each)
{
    for (qint64 at = 0; at < slice.length;) {
        qint64 n = std::min(sChunk, slice.length - at);
        if (slice.length - at - n < sChunk / 4)
            n = slice.length - at;
        const char *bytes = source.at(slice.from + at, n, scratch);
        if (!bytes)
            return false;
        each(bytes, n, at + n == slice.length);
        at += n;
    }
    return true;
}

// The body written slice by slice on threads; empty when the file fell
// short of its size.
QByteArray slicedBody(const Source &source, const JxReportUpload::Fields &fields, JxCodecs::Isa isa, int slices)
{
    SourceHasher hasher(source);
    const qint64 size = source.size();
    // Whole groups in every slice but the last, so that each slice's Base64
    // is the Base64 of the whole at its place.
    const qint64 step = ((size + slices - 1) / slices + 2) / 3 * 3;
    std::vector<Slice> parts(static_cast<size_t>(slices));
    for (int i = 0; i < slices; ++i) {
        parts[size_t(i)].from = std::min(size, i * step);
        parts[size_t(i)].length = std::min(size, (i + 1) * step) - parts[size_t(i)].from;
    }
    // A file's chunks are read into the scratch of the slice that takes them.
    const qint64 scratchSize = source.inMemory() ? 0 : sChunk + sChunk / 4;
    auto scratchFor = [scratchSize] {
        return std::unique_ptr<char[]>(scratchSize ? new (std::nothrow) char[size_t(scratchSize)] : nullptr);
    };

    inParallel(slices, [&](int i) {
        Slice &slice = parts[size_t(i)];
        const auto scratch = scratchFor();
        slice.failed = (scratchSize && !scratch) || !walkSlice(source, slice, scratch.get(), [&](const char *bytes, qint64 n, bool) {
            slice.bodyLength += qint64(JxCodecs::formBase64Length(bytes, size_t(n), isa));
        });
    });

    const QByteArray after = fieldsAfterMd5(fields);
    qint64 total = qint64(sizeof sPrefix - 1) + qint64(sizeof sMd5Prefix - 1) + sMd5Length + after.size();
    for (const Slice &slice : parts) {
        if (slice.failed)
            return {};
        total += slice.bodyLength;
    }
    QByteArray body(total, Qt::Uninitialized);
    // Its pages are faulted in by the slices that write them, at once, and
    // in huge pages where the kernel has them.
    JxCodecs::adviseHugePages(body, true);
    char *out = body.data();
    std::memcpy(out, sPrefix, sizeof sPrefix - 1);
    out += sizeof sPrefix - 1;
    for (Slice &slice : parts) {
        slice.out = out;
        out += slice.bodyLength;
    }

    inParallel(slices, [&](int i) {
        Slice &slice = parts[size_t(i)];
        const auto scratch = scratchFor();
        char *to = slice.out;
        char *const end = slice.out + slice.bodyLength;
        bool fits = true;
        const bool read = (!scratchSize || scratch) && walkSlice(source, slice, scratch.get(), [&](const char *bytes, qint64 n, bool last) {
            // A file written to meanwhile must not take the slice past its
            // place; memory is the caller's and holds still.
            fits = fits && (source.inMemory() || qint64(JxCodecs::formBase64Length(bytes, size_t(n), isa)) <= end - to);
            if (!fits)
                return;
            // Only the slice's last chunk must stop at its last byte: the
            // next slice is being written beside it.
            to += last ? JxCodecs::formBase64Exact(bytes, size_t(n), to, isa)
                       : JxCodecs::formBase64(bytes, size_t(n), to, isa);
        });
        slice.failed = !read || to != end;
    });

    const QByteArray md5 = hasher.result();
    if (md5.size() != sMd5Length)
        return {};
    for (const Slice &slice : parts) {
        if (slice.failed)
            return {};
    }
    std::memcpy(out, sMd5Prefix, sizeof sMd5Prefix - 1);
    out += sizeof sMd5Prefix - 1;
    std::memcpy(out, md5.constData(), sMd5Length);
    out += sMd5Length;
    std::memcpy(out, after.constData(), size_t(after.size()));
    return body;
}

// MD5 beside the encoding, on a thread of its own for a large archive: it
// is the slower of the two, and both take each chunk while it is in cache.
class ChunkHasher
{
public:
    static constexpr int Ring = 3;

    explicit ChunkHasher(bool threaded)
    {
        if (!threaded)
            return;
        try {
            m_worker = std::thread([this] { run(); });
        } catch (...) {
            // No thread to be had: hashed here instead.
        }
    }
    ~ChunkHasher() { finish(); }

    // Chunk i is chunks[i % Ring]; the caller writes chunk i + Ring there
    // only after waitForRoom(i + Ring).
    void add(const char *data, qint64 size)
    {
        if (!m_worker.joinable()) {
            m_md5.addData(data, size_t(size));
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_chunks[m_posted % Ring] = {data, size};
        ++m_posted;
        m_changed.notify_all();
    }
    void waitForRoom(qint64 chunk)
    {
        if (!m_worker.joinable())
            return;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_hashed > chunk - Ring; });
    }
    QByteArray result()
    {
        finish();
        return m_md5.hexResult();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_hashed < m_posted || m_done; });
            if (m_hashed == m_posted)
                return;
            const auto chunk = m_chunks[m_hashed % Ring];
            lock.unlock();
            m_md5.addData(chunk.first, size_t(chunk.second));
            lock.lock();
            ++m_hashed;
            m_changed.notify_all();
        }
    }
    void finish()
    {
        if (!m_worker.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
            m_changed.notify_all();
        }
        m_worker.join();
    }

    JxReportUpload::Md5 m_md5;
    std::thread m_worker;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::pair<const char *, qint64> m_chunks[Ring] = {};
    qint64 m_posted = 0;
    qint64 m_hashed = 0;
    bool m_done = false;
};

// The body from a device read once in turn.
QByteArray bodyInTurn(QIODevice &archive, qint64 size, const JxReportUpload::Fields &fields, JxCodecs::Isa isa)
{
    // Two of the 64 characters grow by four bytes each.
    const qint64 expected = (size + 2) / 3 * 4 * 9 / 8;
    QByteArray body(qint64(sizeof sPrefix) + expected + qint64(sizeof sMd5Prefix) + 4096, Qt::Uninitialized);
    memcpy(body.data(), sPrefix, sizeof sPrefix - 1);
    qint64 written = sizeof sPrefix - 1;

    ChunkHasher hasher(size >= sSlicedFrom);
    std::unique_ptr<char[]> chunks(new char[ChunkHasher::Ring * sChunk]);
    for (qint64 i = 0;; ++i) {
        hasher.waitForRoom(i);
        char *chunk = chunks.get() + (i % ChunkHasher::Ring) * sChunk;
        const qint64 filled = readWhole(archive, chunk, sChunk);
        if (filled == 0)
            break;
        hasher.add(chunk, filled);
        const qint64 room = qint64(JxCodecs::formBase64Bound(size_t(filled)));
        if (written + room > body.size())
            body.resize(qMax(written + room, body.size() + body.size() / 4));
        written += qint64(JxCodecs::formBase64(chunk, size_t(filled), body.data() + written, isa));
        if (filled < sChunk)
            break;
    }
    const QByteArray md5 = hasher.result();
    chunks.reset();

    const QByteArray after = fieldsAfterMd5(fields);
    const qint64 end = written + qint64(sizeof sMd5Prefix - 1) + sMd5Length + after.size();
    if (end > body.size())
        body.resize(end);
    char *out = body.data() + written;
    memcpy(out, sMd5Prefix, sizeof sMd5Prefix - 1);
    memcpy(out + sizeof sMd5Prefix - 1, md5.constData(), sMd5Length);
    memcpy(out + sizeof sMd5Prefix - 1 + sMd5Length, after.constData(), size_t(after.size()));
    body.truncate(end);
    return body;
}

int slicesFor(qint64 size)
{
    if (size < sSlicedFrom)
        return 0;
    // One processor stays with the MD5.
    const int processors = int(std::thread::hardware_concurrency());
    return int(std::clamp<qint64>(std::min<qint64>(size / sSlicedFrom, processors - 1), 1, sMostSlices));
}

} // namespace

QByteArray JxReportUpload::formBody(QIODevice &archive, const Fields &fields, JxCodecs::Isa isa, int slices)
{
    const qint64 start = archive.pos();
    const qint64 size = qMax<qint64>(0, archive.size() - start);
    const Source source(archive, size);
    if (slices <= 0)
        slices = slicesFor(size);
    if (slices > 0 && source.reachable()) {
        QByteArray body = slicedBody(source, fields, isa, slices);
        if (!body.isEmpty()) {
            archive.seek(start + size);
            return body;
        }
        // Read again in turn, for what the file holds now.
    }
    return bodyInTurn(archive, size, fields, isa);
}
