#ifndef JXUPLOADFORM_H
#define JXUPLOADFORM_H

#include <QByteArray>
#include <QList>
#include <QPair>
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

namespace JxUploadForm {

// Splits a form body into its (name, value) pairs, in order, with the form
// encoding undone.
QList<QPair<QByteArray, QByteArray>> parseFields(const QByteArray &body);

// Reads an upload from a form body. On failure returns false and says why
// in a short line meant for the client and the log.
bool readUpload(const QByteArray &body, JxUpload *upload, QByteArray *why);

// Whether text is a GUID of 36 characters: groups of 8, 4, 4, 4 and 12
// hexadecimal digits joined by hyphens.
bool isCrashGuid(const QByteArray &text);

// Undoes what the library does to the archive before the form encoding:
// strips the double quotes, turns "%2B" and "%2F" back into "+" and "/",
// and decodes the Base64. False when the text is not valid Base64.
bool decodeArchive(const QByteArray &value, QByteArray *archive);

} // namespace JxUploadForm

#endif
