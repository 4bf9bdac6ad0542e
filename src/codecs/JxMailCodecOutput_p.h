// SPDX-License-Identifier: MIT
#ifndef JXMAILCODECOUTPUT_P_H
#define JXMAILCODECOUTPUT_P_H

// Internal to the codecs: the raw write loop, the result device of the
// byte-array forms and the output the chunk coders gather their bytes in.

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <cstring>
#ifdef __linux__
#include <sys/mman.h>
#endif
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace JxCodecs {

// A fresh output buffer is faulted in one 4 KiB page at a time, and for a
// large output that, not the coding, bounds the speed: ask for huge pages.
// Only whole 2 MiB pages inside the buffer are advised, so no neighbouring
// allocation is touched; the advice is a hint the kernel may ignore. The
// ends outside them stay in small pages, each fault a trap of its own:
// when the caller will fill the whole array, they are faulted in with one
// call each.
// On unless the benchmark turns it off for its rows without the advice.
inline bool &hugePageAdvice()
{
    static bool enabled = true;
    return enabled;
}

inline void adviseHugePages(QByteArray &array, bool fillsWhole = false)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (!hugePageAdvice())
        return;
    const quintptr hugePage = quintptr(2) << 20;
    if (quintptr(array.capacity()) < 2 * hugePage)
        return;
    const quintptr start = quintptr(array.data());
    const quintptr begin = (start + hugePage - 1) & ~(hugePage - 1);
    const quintptr end = (start + quintptr(array.capacity())) & ~(hugePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    const quintptr page = 4096;
    const quintptr headBegin = (start + page - 1) & ~(page - 1);
    if (fillsWhole && begin > headBegin)
        madvise(reinterpret_cast<void *>(headBegin), begin - headBegin, MADV_POPULATE_WRITE);
    const quintptr tailEnd = (start + quintptr(array.size())) & ~(page - 1);
    if (fillsWhole && tailEnd > end)
        madvise(reinterpret_cast<void *>(end), tailEnd - end, MADV_POPULATE_WRITE);
#endif
#else
    Q_UNUSED(array);
    Q_UNUSED(fillsWhole);
#endif
}

// Writes all of data, repeating after short writes; gives up at the first
// write that takes nothing (an error, or a device that will never take more).
inline void writeStream(QDataStream &out, const char *data, int length)
{
    while (length > 0) {
        const int written = out.writeRawData(data, length);
        if (written <= 0)
            return;
        data += written;
        length -= written;
    }
}

// The output device of the byte-array forms: the result array itself. Its
// size runs ahead of what is written, so that the chunk coders can write in
// place; finish() cuts it to the written length.
class ByteArraySink : public QIODevice
{
public:
    // exact: the output will be expectedSize bytes, not just about that.
    ByteArraySink(QByteArray &target, qsizetype expectedSize, bool exact = false) : m_target(target)
    {
        m_target.clear();
        grow(qMax<qsizetype>(expectedSize, 64), exact);
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }

    char *cursor() { return m_target.data() + m_used; }
    char *limit() { return m_target.data() + m_target.size(); }
    void commit(const char *end) { m_used = end - m_target.constData(); }
    // How much of the input the coder has been given so far, for a better
    // guess when the first one falls short.
    void setInput(qsizetype seen, qsizetype total)
    {
        m_inputSeen = seen;
        m_inputTotal = total;
    }

    // Room for n more bytes at cursor(). When short, the output so far per
    // input byte given tells how much the rest will take.
    void ensure(qsizetype n)
    {
        if (m_target.size() - m_used >= n)
            return;
        qsizetype size = 2 * m_target.size();
        if (m_inputSeen > 0 && m_inputTotal > m_inputSeen) {
            const double perByte = double(m_used) / double(m_inputSeen);
            size = qsizetype(perByte * 1.0625 * double(m_inputTotal - m_inputSeen)) + m_used + 4096;
        }
        grow(qMax(m_used + n, size));
    }

    // An estimate far above the output gives its memory back; an exact one
    // costs nothing here.
    void finish()
    {
        close();
        m_target.resize(m_used);
        if (m_target.capacity() - m_used > m_used / 8 + 4096)
            m_target.squeeze();
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 length) override
    {
        ensure(qsizetype(length));
        std::memcpy(cursor(), data, size_t(length));
        m_used += qsizetype(length);
        return length;
    }

private:
    // A new array, advised before the first byte lands in it: growing in
    // place would fault the copy in small pages.
    void grow(qsizetype size, bool exact = false)
    {
        QByteArray bigger(size, Qt::Uninitialized);
        adviseHugePages(bigger, exact);
        if (m_used > 0)
            std::memcpy(bigger.data(), m_target.constData(), size_t(m_used));
        m_target.swap(bigger);
    }

    QByteArray &m_target;
    qsizetype m_used = 0;
    qsizetype m_inputSeen = 0;
    qsizetype m_inputTotal = 0;
};

// Where a chunk coder gathers its output: straight in the result array of a
// byte-array form, else a stack buffer, so that the stream sees a few large
// writes per chunk instead of one per character.
class ChunkOutput
{
public:
    enum { Capacity = 16384 };

    explicit ChunkOutput(QDataStream &out)
        : m_out(out), m_sink(dynamic_cast<ByteArraySink *>(out.device()))
    {
        if (m_sink) {
            m_end = m_sink->cursor();
            m_limit = m_sink->limit();
        } else {
            m_end = m_buffer;
            m_limit = m_buffer + Capacity;
        }
    }
    ~ChunkOutput() { flush(); }
    ChunkOutput(const ChunkOutput &) = delete;
    ChunkOutput &operator=(const ChunkOutput &) = delete;

    // Room for at least n more bytes at cursor(); without a sink n <= Capacity.
    char *reserve(int n)
    {
        if (Q_LIKELY(n <= room()))
            return m_end;
        return makeRoom(n);
    }
    // Commits the output up to o and returns a cursor with room for n more.
    char *reserve(char *o, int n)
    {
        m_end = o;
        return reserve(n);
    }
    char *cursor() const { return m_end; }
    void advanceTo(char *end) { m_end = end; }
    int room() const { return int(qMin<qsizetype>(m_limit - m_end, 1 << 30)); }

    void append(const char *data, int length)
    {
        if (length > room()) {
            if (!m_sink && length > Capacity) {
                flush();
                writeStream(m_out, data, length);
                return;
            }
            reserve(length);
        }
        std::memcpy(m_end, data, size_t(length));
        m_end += length;
    }

    void flush()
    {
        if (m_sink) {
            m_sink->commit(m_end);
            return;
        }
        writeStream(m_out, m_buffer, int(m_end - m_buffer));
        m_end = m_buffer;
    }

private:
    Q_NEVER_INLINE char *makeRoom(int n)
    {
        flush();
        if (m_sink) {
            m_sink->ensure(n);
            m_end = m_sink->cursor();
            m_limit = m_sink->limit();
        }
        return m_end;
    }

    QDataStream &m_out;
    ByteArraySink *const m_sink;
    char *m_end;
    char *m_limit;
    char m_buffer[Capacity];
};

// First CR or LF in [p, end), or end.
inline const char *findLineBreak(const char *p, const char *end)
{
#ifdef __SSE2__
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
        if (mask)
            return p + __builtin_ctz(unsigned(mask));
        p += 16;
    }
#endif
    while (p < end && *p != '\r' && *p != '\n')
        ++p;
    return p;
}

} // namespace JxCodecs

#endif
