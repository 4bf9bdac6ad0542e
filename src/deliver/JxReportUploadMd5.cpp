// SPDX-License-Identifier: MIT
#include "JxReportUploadMd5_p.h"

#include <QtEndian>
#include <cstring>

namespace {

// s must lie between 1 and 31, since a shift by 32 is undefined; the rounds use 4 to 23.
inline quint32 rotate(quint32 x, int s)
{
    return (x << s) | (x >> (32 - s));
}

// Each step's chain runs from b, the step before's result, to the new one.
// What does not depend on b (the message word, the constant, a, and for G
// the half of the function without b) is added first, off that chain.
// G's two halves have no bit in common, so their "or" is a sum: G takes
// four dependent instructions, H four, F and I five.
#define JX_F(a, b, c, d, x, s, k) \
    a += (x) + quint32(k); \
    a += ((c ^ d) & b) ^ d; \
    a = rotate(a, s) + b;
#define JX_G(a, b, c, d, x, s, k) \
    a += (x) + quint32(k) + (c & ~d); \
    a += b & d; \
    a = rotate(a, s) + b;
// The brackets keep b out until the last xor; the value is still b ^ c ^ d.
#define JX_H(a, b, c, d, x, s, k) \
    a += (x) + quint32(k); \
    a += (c ^ d) ^ b; \
    a = rotate(a, s) + b;
#define JX_I(a, b, c, d, x, s, k) \
    a += (x) + quint32(k); \
    a += (b | ~d) ^ c; \
    a = rotate(a, s) + b;

} // namespace

// Folds count consecutive 64-byte blocks into m_state. A count of 0 reads nothing from p and
// leaves the state as it was, which addData relies on for short input. p needs no alignment.
void JxReportUpload::Md5::blocks(const unsigned char *p, size_t count)
{
    quint32 a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    for (; count > 0; --count, p += 64) {
        quint32 m[16];
        // MD5 reads its words little-endian on every host: bytes 01 02 03 04 give 0x04030201.
        for (int i = 0; i < 16; ++i)
            m[i] = qFromLittleEndian<quint32>(p + 4 * i);
        // The state before the block is added back after the 64 steps, so each block builds on the
        // one before.
        const quint32 a0 = a, b0 = b, c0 = c, d0 = d;
        // The values stay in their variables and the argument order turns instead: a, d, c, b are
        // updated in turn, and each step needs the result of the one before as its b. For step i
        // of a round the message word is i, then 5i+1, 3i+5 and 7i, each modulo 16.
        JX_F(a, b, c, d, m[0], 7, 0xd76aa478) JX_F(d, a, b, c, m[1], 12, 0xe8c7b756)
        JX_F(c, d, a, b, m[2], 17, 0x242070db) JX_F(b, c, d, a, m[3], 22, 0xc1bdceee)
        JX_F(a, b, c, d, m[4], 7, 0xf57c0faf) JX_F(d, a, b, c, m[5], 12, 0x4787c62a)
        JX_F(c, d, a, b, m[6], 17, 0xa8304613) JX_F(b, c, d, a, m[7], 22, 0xfd469501)
        JX_F(a, b, c, d, m[8], 7, 0x698098d8) JX_F(d, a, b, c, m[9], 12, 0x8b44f7af)
        JX_F(c, d, a, b, m[10], 17, 0xffff5bb1) JX_F(b, c, d, a, m[11], 22, 0x895cd7be)
        JX_F(a, b, c, d, m[12], 7, 0x6b901122) JX_F(d, a, b, c, m[13], 12, 0xfd987193)
        JX_F(c, d, a, b, m[14], 17, 0xa679438e) JX_F(b, c, d, a, m[15], 22, 0x49b40821)

        JX_G(a, b, c, d, m[1], 5, 0xf61e2562) JX_G(d, a, b, c, m[6], 9, 0xc040b340)
        JX_G(c, d, a, b, m[11], 14, 0x265e5a51) JX_G(b, c, d, a, m[0], 20, 0xe9b6c7aa)
        JX_G(a, b, c, d, m[5], 5, 0xd62f105d) JX_G(d, a, b, c, m[10], 9, 0x02441453)
        JX_G(c, d, a, b, m[15], 14, 0xd8a1e681) JX_G(b, c, d, a, m[4], 20, 0xe7d3fbc8)
        JX_G(a, b, c, d, m[9], 5, 0x21e1cde6) JX_G(d, a, b, c, m[14], 9, 0xc33707d6)
        JX_G(c, d, a, b, m[3], 14, 0xf4d50d87) JX_G(b, c, d, a, m[8], 20, 0x455a14ed)
        JX_G(a, b, c, d, m[13], 5, 0xa9e3e905) JX_G(d, a, b, c, m[2], 9, 0xfcefa3f8)
        JX_G(c, d, a, b, m[7], 14, 0x676f02d9) JX_G(b, c, d, a, m[12], 20, 0x8d2a4c8a)

        JX_H(a, b, c, d, m[5], 4, 0xfffa3942) JX_H(d, a, b, c, m[8], 11, 0x8771f681)
        JX_H(c, d, a, b, m[11], 16, 0x6d9d6122) JX_H(b, c, d, a, m[14], 23, 0xfde5380c)
        JX_H(a, b, c, d, m[1], 4, 0xa4beea44) JX_H(d, a, b, c, m[4], 11, 0x4bdecfa9)
        JX_H(c, d, a, b, m[7], 16, 0xf6bb4b60) JX_H(b, c, d, a, m[10], 23, 0xbebfbc70)
        JX_H(a, b, c, d, m[13], 4, 0x289b7ec6) JX_H(d, a, b, c, m[0], 11, 0xeaa127fa)
        JX_H(c, d, a, b, m[3], 16, 0xd4ef3085) JX_H(b, c, d, a, m[6], 23, 0x04881d05)
        JX_H(a, b, c, d, m[9], 4, 0xd9d4d039) JX_H(d, a, b, c, m[12], 11, 0xe6db99e5)
        JX_H(c, d, a, b, m[15], 16, 0x1fa27cf8) JX_H(b, c, d, a, m[2], 23, 0xc4ac5665)

        JX_I(a, b, c, d, m[0], 6, 0xf4292244) JX_I(d, a, b, c, m[7], 10, 0x432aff97)
        JX_I(c, d, a, b, m[14], 15, 0xab9423a7) JX_I(b, c, d, a, m[5], 21, 0xfc93a039)
        JX_I(a, b, c, d, m[12], 6, 0x655b59c3) JX_I(d, a, b, c, m[3], 10, 0x8f0ccc92)
        JX_I(c, d, a, b, m[10], 15, 0xffeff47d) JX_I(b, c, d, a, m[1], 21, 0x85845dd1)
        JX_I(a, b, c, d, m[8], 6, 0x6fa87e4f) JX_I(d, a, b, c, m[15], 10, 0xfe2ce6e0)
        JX_I(c, d, a, b, m[6], 15, 0xa3014314) JX_I(b, c, d, a, m[13], 21, 0x4e0811a1)
        JX_I(a, b, c, d, m[4], 6, 0xf7537e82) JX_I(d, a, b, c, m[11], 10, 0xbd3af235)
        JX_I(c, d, a, b, m[2], 15, 0x2ad7d2bb) JX_I(b, c, d, a, m[9], 21, 0xeb86d391)

        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    m_state[0] = a;
    m_state[1] = b;
    m_state[2] = c;
    m_state[3] = d;
}

// The digest does not depend on how the input is split into calls. With 10 bytes pending and 200
// arriving, 54 complete the pending block, two blocks are hashed from the caller's memory, and 18
// bytes wait.
void JxReportUpload::Md5::addData(const char *data, size_t length)
{
    auto p = reinterpret_cast<const unsigned char *>(data);
    m_length += length;
    if (m_pendingLength > 0) {
        const size_t take = qMin(length, sizeof m_pending - m_pendingLength);
        std::memcpy(m_pending + m_pendingLength, p, take);
        m_pendingLength += take;
        p += take;
        length -= take;
        // Still short of a block: going on would overwrite the pending bytes from the start.
        if (m_pendingLength < sizeof m_pending)
            return;
        blocks(m_pending, 1);
        m_pendingLength = 0;
    }
    blocks(p, length / 64);
    p += length / 64 * 64;
    // Fewer than 64 bytes remain, so m_pending is never left full between calls.
    m_pendingLength = length % 64;
    std::memcpy(m_pending, p, m_pendingLength);
}

// The padding goes through addData and changes the state, so a second call would not give the same
// digest.
QByteArray JxReportUpload::Md5::hexResult()
{
    // Taken before the padding is added, because addData counts those bytes in m_length too.
    const quint64 bits = m_length * 8;
    // The 0x80 marks the end of the data, and the rest is zero. 72 bytes cover the longest case,
    // 56 pending: 64 of padding and 8 of length.
    unsigned char padding[72] = {0x80};
    // Up to the last 8 bytes of a block, then the length in bits.
    const size_t zeros = (m_pendingLength < 56 ? 56 : 120) - m_pendingLength;
    // zeros includes the 0x80 byte. With 3 bytes pending it is 53, and 3 + 53 + 8 fills one block;
    // with 56 pending the length no longer fits, and the padding runs on to the end of a second
    // block.
    qToLittleEndian<quint64>(bits, padding + zeros);
    // This ends exactly on a block boundary, so the last block is hashed here and nothing stays
    // pending.
    addData(reinterpret_cast<const char *>(padding), zeros + 8);
    unsigned char digest[16];
    // The state words go out little-endian as well: 0x67452301 would print as "01234567".
    for (int i = 0; i < 4; ++i)
        qToLittleEndian<quint32>(m_state[i], digest + 4 * i);
    return QByteArray(reinterpret_cast<const char *>(digest), sizeof digest).toHex();
}
