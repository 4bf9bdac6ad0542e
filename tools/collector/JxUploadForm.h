#ifndef JXUPLOADFORM_H
#define JXUPLOADFORM_H

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// One crash report upload as the library posts it: an
// application/x-www-form-urlencoded body with the fields crashrpt, md5, to,
// from, crashguid and, from newer clients, description.
struct JxUpload
{
    QString crashGuid;      // lower case
    QByteArray archive;     // the ZIP archive, decoded and checked
    QByteArray to;
    QByteArray from;
    QByteArray description; // UTF-8
    bool hasDescription = false;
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

// Reads an upload from a form body. The body is taken by value so that a
// caller that moves it in lets the archive be decoded in its place, keeping
// one upload's memory near the size of its body. On failure returns false
// and says why in a short line meant for the client and the log.
bool readUpload(QByteArray body, JxUpload *upload, QByteArray *why);

// Whether text is a GUID of 36 characters: groups of 8, 4, 4, 4 and 12
// hexadecimal digits joined by hyphens.
bool isCrashGuid(const QByteArray &text);

// Undoes what the library does to the archive before the form encoding:
// strips the double quotes, turns "%2B" and "%2F" back into "+" and "/",
// and decodes the Base64. False when the text is not valid Base64.
bool decodeArchive(QByteArray value, QByteArray *archive);

} // namespace JxUploadForm

#endif
