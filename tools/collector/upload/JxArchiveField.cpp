// SPDX-License-Identifier: MIT
#include "JxArchiveField.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The Base64 text is decoded in pieces of about this much.
constexpr qsizetype decodeChunk = 64 * 1024;

constexpr auto makeBase64Alphabet()
{
    struct Table
    {
        bool valid[256] = {};
    } table;
    for (const char c : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
        if (c)
            table.valid[static_cast<unsigned char>(c)] = true;
    return table;
}
constexpr auto s_base64 = makeBase64Alphabet();

// 1 for every byte that is not a letter or a digit.
constexpr auto makeNotPlain()
{
    struct Table
    {
        unsigned char valid[256] = {};
    } table;
    for (int c = 0; c < 256; ++c)
        table.valid[c] = !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
    return table;
}
constexpr auto s_notPlain = makeNotPlain();

// Copies the letters and digits that begin in to out and gives how many.
// A library's "%2B" comes every 32 bytes or so, so the vector loop tells
// where the run ends rather than only whether it does; the rest of each
// run, and every run where there is no SSE2, goes a byte at a time.
qsizetype copyPlain(const char *in, qsizetype size, char *out)
{
    qsizetype at = 0;
#if defined(__SSE2__)
    const __m128i caseBit = _mm_set1_epi8(0x20);
    const __m128i a = _mm_set1_epi8('a');
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i letters = _mm_set1_epi8(25);
    const __m128i digits = _mm_set1_epi8(9);
    for (; at + 16 <= size; at += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + at));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + at), v);
        // Unsigned x <= n when min(x, n) == x.
        const __m128i letter = _mm_sub_epi8(_mm_or_si128(v, caseBit), a);
        const __m128i digit = _mm_sub_epi8(v, zero);
        const __m128i plain = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(letter, letters), letter),
                                           _mm_cmpeq_epi8(_mm_min_epu8(digit, digits), digit));
        const unsigned mask = unsigned(_mm_movemask_epi8(plain));
        if (mask != 0xffffu)
            return at + __builtin_ctz(~mask);
    }
#endif
    for (; at < size && !s_notPlain.valid[static_cast<unsigned char>(in[at])]; ++at)
        out[at] = in[at];
    return at;
}

// The library's "%2B" or "%2F" with its "%" form-encoded once more.
bool isDoubleEscape(const char *q, const char *end)
{
    return end - q >= 5 && q[0] == '%' && q[1] == '2' && q[2] == '5' && q[3] == '2'
        && (q[4] == 'B' || q[4] == 'b' || q[4] == 'F' || q[4] == 'f');
}

} // namespace

JxArchiveField::JxArchiveField(Sink sink, bool hash)
    : m_sink(std::move(sink))
    , m_hash(hash)
{
}

void JxArchiveField::push(char c)
{
    if (!m_quoteChecked) {
        m_quoteChecked = true;
        if (c == '"')
            return;
    }
    if (m_haveLast)
        unescaped(m_last);
    m_last = c;
    m_haveLast = true;
}

bool JxArchiveField::takesRuns()
{
    // More of the value follows, so what is held back is no closing quote.
    if (m_haveLast && m_escapeCount == 0) {
        m_haveLast = false;
        unescaped(m_last);
    }
    return m_quoteChecked && !m_badBase64 && m_escapeCount == 0 && m_padding == 0 && !m_haveLast;
}

// Letters and digits pass both layers of escaping unchanged and make up
// nearly all of an archive's value, with the library's "%2B" and "%2F" (as
// "%252B" and "%252F") between them: those go straight into the Base64
// text. Anything else is left to push, a byte at a time.
const char *JxArchiveField::plainRun(const char *p, const char *end)
{
    const qsizetype at = m_base64.size();
    m_base64.resize(at + (end - p));
    char *const start = m_base64.data() + at;
    char *o = start;
    while (p < end) {
        const qsizetype plain = copyPlain(p, end - p, o);
        o += plain;
        p += plain;
        if (!isDoubleEscape(p, end))
            break;
        *o++ = (p[4] == 'B' || p[4] == 'b') ? '+' : '/';
        p += 5;
    }
    m_base64.truncate(at + (o - start));
    if (m_base64.size() >= decodeChunk)
        decode(false);
    return p;
}

void JxArchiveField::unescaped(char c)
{
    if (m_escapeCount == 0 && c == '%') {
        m_escape[m_escapeCount++] = c;
        return;
    }
    if (m_escapeCount == 1) {
        if (c == '2') {
            m_escape[m_escapeCount++] = c;
            return;
        }
        m_escapeCount = 0;
        base64Char('%');
        return unescaped(c);
    }
    if (m_escapeCount == 2) {
        m_escapeCount = 0;
        if (c == 'B' || c == 'b' || c == 'F' || c == 'f')
            return base64Char((c == 'B' || c == 'b') ? '+' : '/');
        base64Char('%');
        base64Char('2');
        return unescaped(c);
    }
    base64Char(c);
}

void JxArchiveField::base64Char(char c)
{
    if (m_badBase64)
        return;
    if (c == '=') {
        if (++m_padding > 2)
            m_badBase64 = true;
        m_base64.append(c);
        return;
    }
    if (m_padding > 0 || !s_base64.valid[static_cast<unsigned char>(c)]) {
        m_badBase64 = true;
        return;
    }
    m_base64.append(c);
    if (m_base64.size() >= decodeChunk)
        decode(false);
}

// Whole groups of four only, so the codec never holds a partial group
// between calls.
void JxArchiveField::decode(bool all)
{
    const qsizetype take = all ? m_base64.size() : m_base64.size() / 4 * 4;
    if (take == 0 || m_sinkFailed)
        return;
    const QByteArray bytes = m_codec.decode(QByteArray::fromRawData(m_base64.constData(), take));
    m_base64.remove(0, take);
    if (bytes.isEmpty())
        return;
    m_size += bytes.size();
    if (m_hash)
        m_md5.addData(bytes);
    if (!m_sink(bytes))
        m_sinkFailed = true;
}

void JxArchiveField::end()
{
    if (m_haveLast && m_last != '"')
        unescaped(m_last);
    m_haveLast = false;
    // An escape cut short stays as it was.
    for (int i = 0; i < m_escapeCount; ++i)
        base64Char(m_escape[i]);
    m_escapeCount = 0;
    if (m_base64.size() % 4 != 0)
        m_badBase64 = true;
    if (!m_badBase64)
        decode(true);
}
