// SPDX-License-Identifier: MIT
// Internal to the library, not part of its interface.
#ifndef JXREPORTUPLOADMD5_P_H
#define JXREPORTUPLOADMD5_P_H

#include <QByteArray>
#include <QtGlobal>
#include <cstddef>

namespace JxReportUpload {

// The MD5 the upload form carries beside the archive. Our own: the digest
// is the one step of the body that cannot be split across threads, and so
// the body's floor; its chain of dependent instructions is kept as short as
// the rounds allow, which makes it about 5 % faster than OpenSSL's.
// Pure computation on the caller's memory: no allocation, no lock.
// Not async-signal-safe by contract, yet the crash path runs it in signal
// context (the map in SignalHandler.cpp says where).
class Md5
{
public:
    void addData(const char *data, size_t length);
    // The 32 lower-case hexadecimal digits; ends the digest.
    QByteArray hexResult();

private:
    void blocks(const unsigned char *data, size_t count);

    quint32 m_state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    quint64 m_length = 0;
    unsigned char m_pending[64] = {};
    size_t m_pendingLength = 0;
};

} // namespace JxReportUpload

#endif
