// SPDX-License-Identifier: MIT
#ifndef JXUPLOADFORM_H
#define JXUPLOADFORM_H

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <functional>
#include <memory>

// One crash report upload as the library posts it: an
// application/x-www-form-urlencoded body with the fields crashrpt, md5, to,
// from, crashguid and, from newer clients, description.
struct JxUpload
{
    QString crashGuid;      // lower case
    QByteArray archive;     // the ZIP archive, decoded and checked, when held in memory
    // Or the archive already written (not yet synced) to this file of the
    // store folder, as it streamed in.
    QString archiveFile;
    qint64 archiveSize = 0;
    QByteArray archiveMd5;  // hex, lower case; empty when not yet hashed
    QByteArray claimedMd5;  // the md5 field, when the store is to check it
    QByteArray to;
    QByteArray from;
    QByteArray description; // UTF-8, cut to the stream's bound with a mark
    bool hasDescription = false;
};

// Reads an upload form while it streams in, a piece at a time: the archive
// is unescaped, checked, Base64-decoded and hashed as it comes and handed
// to a sink, so no more than one piece of it is ever held. The other
// fields are short, or (the description) kept up to a bound and cut with a
// mark after it.
class JxUploadStream
{
public:
    // Takes decoded archive bytes; false when they cannot be kept.
    using ArchiveSink = std::function<bool(QByteArrayView bytes)>;
    static constexpr qsizetype maxShortField = 4096;
    static constexpr qsizetype defaultMaxDescription = 64 * 1024;

    // With hash false the archive is not hashed here: finish() leaves the
    // md5 field in claimedMd5 for the store to check, on a thread of its own.
    explicit JxUploadStream(ArchiveSink sink, qsizetype maxDescription = defaultMaxDescription, bool hash = true);
    ~JxUploadStream();

    // The next piece of the body. On refusal returns false and says why in
    // a short line meant for the client and the log; feed no more then.
    bool feed(QByteArrayView piece, QByteArray *why);
    // The end of the body: checks the fields and fills upload (all but the
    // archive's bytes, which went to the sink).
    bool finish(JxUpload *upload, QByteArray *why);
    // Bytes held between pieces.
    qsizetype held() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Walks a form body one name=value pair at a time, handing out views into
// the body itself: nothing is copied or decoded until a caller asks.
class JxFormReader
{
public:
    explicit JxFormReader(QByteArrayView body)
        : m_body(body)
    {
    }

    // The next pair, still form-encoded; false at the end of the body. Empty
    // pairs ("&&") are skipped but counted.
    bool next(QByteArrayView *name, QByteArrayView *value);
    // Pairs seen so far, empty ones included.
    qsizetype pairsSeen() const { return m_pairs; }

private:
    QByteArrayView m_body;
    qsizetype m_pos = 0;
    qsizetype m_pairs = 0;
};

namespace JxUploadForm {

// A body may carry fields of a newer client, but not many: past this many
// unknown fields, or this many pairs in all, it is refused.
constexpr int maxUnknownFields = 16;
constexpr int maxPairs = 64;

// Undoes the form encoding: "+" is a space, "%XX" a byte. A "%" not
// followed by two hexadecimal digits stays as it is.
QByteArray formDecode(QByteArrayView text);

// Reads an upload from a whole form body, the archive into memory.
bool readUpload(QByteArrayView body, JxUpload *upload, QByteArray *why,
                qsizetype maxDescription = JxUploadStream::defaultMaxDescription);

// Whether text is a GUID of 36 characters: groups of 8, 4, 4, 4 and 12
// hexadecimal digits joined by hyphens.
bool isCrashGuid(const QByteArray &text);

} // namespace JxUploadForm

#endif
