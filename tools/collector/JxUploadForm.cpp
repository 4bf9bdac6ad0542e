#include "JxUploadForm.h"

#include <QCryptographicHash>

namespace JxUploadForm {

static QByteArray formDecode(QByteArray text)
{
    text.replace('+', ' ');
    return QByteArray::fromPercentEncoding(text);
}

QList<QPair<QByteArray, QByteArray>> parseFields(const QByteArray &body)
{
    QList<QPair<QByteArray, QByteArray>> fields;
    qsizetype start = 0;
    while (start <= body.size()) {
        qsizetype end = body.indexOf('&', start);
        if (end < 0)
            end = body.size();
        const QByteArray pair = body.mid(start, end - start);
        if (!pair.isEmpty()) {
            const qsizetype eq = pair.indexOf('=');
            if (eq < 0)
                fields.append({formDecode(pair), QByteArray()});
            else
                fields.append({formDecode(pair.left(eq)), formDecode(pair.mid(eq + 1))});
        }
        start = end + 1;
    }
    return fields;
}

static bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isCrashGuid(const QByteArray &text)
{
    if (text.size() != 36)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text.at(i) != '-' : !isHex(text.at(i)))
            return false;
    }
    return true;
}

bool decodeArchive(const QByteArray &value, QByteArray *archive)
{
    QByteArray text = value;
    if (text.startsWith('"'))
        text.remove(0, 1);
    if (text.endsWith('"'))
        text.chop(1);
    // After the form decoding the library's own escapes are left: it turns
    // "+" and "/" into "%2B" and "%2F" and nothing else.
    text.replace("%2B", "+").replace("%2b", "+").replace("%2F", "/").replace("%2f", "/");
    auto result = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return false;
    *archive = std::move(result.decoded);
    return true;
}

bool readUpload(const QByteArray &body, JxUpload *upload, QByteArray *why)
{
    static const char *const required[] = {"crashrpt", "md5", "to", "from", "crashguid"};
    QByteArray values[5];
    bool seen[5] = {};
    for (const auto &field : parseFields(body)) {
        int index = -1;
        for (int i = 0; i < 5; ++i) {
            if (field.first == required[i])
                index = i;
        }
        if (index < 0 && field.first == "description") {
            if (upload->hasDescription) {
                *why = "field description given twice";
                return false;
            }
            upload->hasDescription = true;
            upload->description = field.second;
            continue;
        }
        if (index < 0)
            continue; // a newer client's field: not ours to refuse
        if (seen[index]) {
            *why = "field " + field.first + " given twice";
            return false;
        }
        seen[index] = true;
        values[index] = field.second;
    }
    for (int i = 0; i < 5; ++i) {
        if (!seen[i]) {
            *why = QByteArray("missing field ") + required[i];
            return false;
        }
    }
    if (!isCrashGuid(values[4])) {
        *why = "crashguid is not a GUID";
        return false;
    }
    if (!decodeArchive(values[0], &upload->archive)) {
        *why = "crashrpt is not Base64";
        return false;
    }
    // A client that could not read its archive posts empty bytes; there is
    // nothing to store then.
    if (upload->archive.isEmpty()) {
        *why = "empty archive";
        return false;
    }
    const QByteArray md5 = QCryptographicHash::hash(upload->archive, QCryptographicHash::Md5).toHex();
    if (values[1].toLower() != md5) {
        *why = "md5 does not match the archive";
        return false;
    }
    upload->crashGuid = QString::fromLatin1(values[4]).toLower();
    upload->to = values[2];
    upload->from = values[3];
    return true;
}

} // namespace JxUploadForm
