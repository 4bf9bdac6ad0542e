// SPDX-License-Identifier: MIT
// Internal to the upload room: not part of the collector's interface.
#ifndef JXARCHIVEFIELD_H
#define JXARCHIVEFIELD_H

#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>
#include <functional>

#include "JxMailBase64Codec.h"

// The crashrpt value under the form's encoding: the library's own layer.
// It quotes the Base64 text of the archive and writes "+" and "/" as "%2B"
// and "%2F"; this undoes that, checks the alphabet, decodes whole groups,
// hashes and hands the bytes to a sink, holding no more than a group's
// worth of text between pieces.
class JxArchiveField
{
public:
    using Sink = std::function<bool(QByteArrayView bytes)>;

    JxArchiveField(Sink sink, bool hash);

    // One character of the value, the form's encoding undone.
    void push(char c);
    // Whether plainRun may take the bytes that follow; only asked while
    // the form holds none of its own escape back.
    bool takesRuns();
    // Takes the longest run at p that passes both layers unchanged or as a
    // double escape ("%252B", "%252F"): still form-encoded bytes. Gives
    // where it stopped.
    const char *plainRun(const char *p, const char *end);
    // The value's end: a closing quote dropped, the last group decoded.
    void end();

    bool badBase64() const { return m_badBase64; }
    bool sinkFailed() const { return m_sinkFailed; }
    qint64 size() const { return m_size; }
    // The digest of the decoded bytes, in hex; only when hashing.
    QByteArray md5Hex() const { return m_md5.result().toHex(); }
    qsizetype held() const { return m_base64.capacity(); }

private:
    void unescaped(char c);
    void base64Char(char c);
    void decode(bool all);

    Sink m_sink;
    bool m_hash = true;
    bool m_quoteChecked = false;
    // One character held back: a closing quote is known only at the end.
    bool m_haveLast = false;
    char m_last = 0;
    char m_escape[2] = {};
    int m_escapeCount = 0;
    QByteArray m_base64; // alphabet characters not yet decoded
    int m_padding = 0;
    bool m_badBase64 = false;
    bool m_sinkFailed = false;
    qint64 m_size = 0;
    QCryptographicHash m_md5{QCryptographicHash::Md5};
    JxMailBase64Codec m_codec{JxMailBase64Codec::Binary};
};

#endif
