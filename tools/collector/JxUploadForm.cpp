#include "JxUploadForm.h"

#include <QCryptographicHash>
#include <QUuid>

bool JxFormReader::next(QByteArrayView *name, QByteArrayView *value)
{
    if (m_pos > m_body.size())
        return false;
    qsizetype end = m_body.indexOf('&', m_pos);
    if (end < 0)
        end = m_body.size();
    const QByteArrayView pair = m_body.sliced(m_pos, end - m_pos);
    m_pos = end + 1;
    ++m_pairs;
    const qsizetype eq = pair.indexOf('=');
    *name = eq < 0 ? pair : pair.first(eq);
    *value = eq < 0 ? QByteArrayView() : pair.sliced(eq + 1);
    return true;
}

namespace JxUploadForm {

static int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes size bytes at in to out and returns the decoded length. The output
// is never longer than the input, so out may be in or lie before it.
static qsizetype formDecodeInto(const char *in, qsizetype size, char *out)
{
    char *const start = out;
    for (qsizetype i = 0; i < size; ++i) {
        const char c = in[i];
        if (c == '+') {
            *out++ = ' ';
        } else if (c == '%' && i + 2 < size) {
            const int high = hexValue(in[i + 1]);
            const int low = hexValue(in[i + 2]);
            if (high < 0 || low < 0) {
                *out++ = c;
                continue;
            }
            *out++ = char(high * 16 + low);
            i += 2;
        } else {
            *out++ = c;
        }
    }
    return out - start;
}

QByteArray formDecode(QByteArrayView text)
{
    QByteArray decoded(text.size(), Qt::Uninitialized);
    decoded.truncate(formDecodeInto(text.data(), text.size(), decoded.data()));
    return decoded;
}

// The library's form: 36 characters, no braces. The nil UUID is no crash's.
bool isCrashGuid(const QByteArray &text)
{
    return text.size() == 36 && !QUuid::fromString(QLatin1StringView(text)).isNull();
}

bool decodeArchive(QByteArray value, QByteArray *archive)
{
    // In place, over the value's own bytes: an archive may be most of a
    // large body.
    char *data = value.data();
    qsizetype begin = 0;
    qsizetype end = value.size();
    if (end > begin && data[begin] == '"')
        ++begin;
    if (end > begin && data[end - 1] == '"')
        --end;
    // After the form decoding the library's own escapes are left: it turns
    // "+" and "/" into "%2B" and "%2F" and nothing else.
    qsizetype out = 0;
    for (qsizetype i = begin; i < end; ++i) {
        if (data[i] == '%' && i + 2 < end && data[i + 1] == '2') {
            const char c = data[i + 2];
            if (c == 'B' || c == 'b' || c == 'F' || c == 'f') {
                data[out++] = (c == 'B' || c == 'b') ? '+' : '/';
                i += 2;
                continue;
            }
        }
        data[out++] = data[i];
    }
    value.truncate(out);
    auto result = QByteArray::fromBase64Encoding(std::move(value), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return false;
    *archive = std::move(result.decoded);
    return true;
}

bool readUpload(QByteArray body, JxUpload *upload, QByteArray *why)
{
    enum Field { Crashrpt, Md5, To, From, CrashGuid, Description, Known };
    static const char *const names[Known] = {"crashrpt", "md5", "to", "from", "crashguid", "description"};
    QByteArrayView raw[Known];
    bool seen[Known] = {};
    int unknown = 0;

    JxFormReader reader(body);
    QByteArrayView name;
    QByteArrayView value;
    while (reader.next(&name, &value)) {
        if (reader.pairsSeen() > maxPairs) {
            *why = "too many fields";
            return false;
        }
        if (name.isEmpty() && value.isEmpty())
            continue;
        int index = Known;
        // Known names are short; a long one is unknown without decoding it.
        if (name.size() <= 32) {
            const QByteArray decoded = formDecode(name);
            for (int i = 0; i < Known && index == Known; ++i) {
                if (decoded == names[i])
                    index = i;
            }
        }
        if (index == Known) {
            // A newer client's field is not ours to refuse, up to a point.
            if (++unknown > maxUnknownFields) {
                *why = "too many unknown fields";
                return false;
            }
            continue;
        }
        if (seen[index]) {
            *why = QByteArray("field ") + names[index] + " given twice";
            return false;
        }
        seen[index] = true;
        raw[index] = value;
    }
    for (int i = 0; i < Description; ++i) {
        if (!seen[i]) {
            *why = QByteArray("missing field ") + names[i];
            return false;
        }
    }
    const QByteArray guid = formDecode(raw[CrashGuid]);
    if (!isCrashGuid(guid)) {
        *why = "crashguid is not a GUID";
        return false;
    }
    const QByteArray md5 = formDecode(raw[Md5]).toLower();
    upload->to = formDecode(raw[To]);
    upload->from = formDecode(raw[From]);
    upload->hasDescription = seen[Description];
    if (upload->hasDescription)
        upload->description = formDecode(raw[Description]);

    // The archive last: its value is decoded over the body's own bytes, which
    // the views above point into.
    const qsizetype size = raw[Crashrpt].size();
    const qsizetype offset = size > 0 ? raw[Crashrpt].data() - body.constData() : 0;
    char *data = body.data();
    body.truncate(formDecodeInto(data + offset, size, data));
    if (!decodeArchive(std::move(body), &upload->archive)) {
        *why = "crashrpt is not Base64";
        return false;
    }
    // A client that could not read its archive posts empty bytes; there is
    // nothing to store then.
    if (upload->archive.isEmpty()) {
        *why = "empty archive";
        return false;
    }
    if (QCryptographicHash::hash(upload->archive, QCryptographicHash::Md5).toHex() != md5) {
        *why = "md5 does not match the archive";
        return false;
    }
    upload->crashGuid = QString::fromLatin1(guid).toLower();
    return true;
}

} // namespace JxUploadForm
