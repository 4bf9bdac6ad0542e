#ifndef JXMAILCODECOUTPUT_P_H
#define JXMAILCODECOUTPUT_P_H

// Internal to the codecs: the raw write loop and the stack buffer the chunk
// coders gather their output in, so that the stream sees a few large writes
// per chunk instead of one per character.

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
// allocation is touched; the advice is a hint the kernel may ignore.
inline void adviseHugePages(QByteArray &array)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const quintptr hugePage = quintptr(2) << 20;
    if (quintptr(array.capacity()) < 2 * hugePage)
        return;
    const quintptr start = quintptr(array.data());
    const quintptr begin = (start + hugePage - 1) & ~(hugePage - 1);
    const quintptr end = (start + quintptr(array.capacity())) & ~(hugePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    Q_UNUSED(array);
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

class ChunkOutput
{
public:
    enum { Capacity = 16384 };

    explicit ChunkOutput(QDataStream &out) : m_out(out), m_end(m_buffer) {}
    ~ChunkOutput() { flush(); }
    ChunkOutput(const ChunkOutput &) = delete;
    ChunkOutput &operator=(const ChunkOutput &) = delete;

    // Room for at least n more bytes at cursor(); n <= Capacity.
    char *reserve(int n)
    {
        if (n > room())
            flush();
        return m_end;
    }
    char *cursor() const { return m_end; }
    void advanceTo(char *end) { m_end = end; }
    int room() const { return int(m_buffer + Capacity - m_end); }

    void append(const char *data, int length)
    {
        if (length > room()) {
            flush();
            if (length > Capacity) {
                writeStream(m_out, data, length);
                return;
            }
        }
        std::memcpy(m_end, data, size_t(length));
        m_end += length;
    }

    void flush()
    {
        writeStream(m_out, m_buffer, int(m_end - m_buffer));
        m_end = m_buffer;
    }

private:
    QDataStream &m_out;
    char *m_end;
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
