// SPDX-License-Identifier: MIT
#include "JxUploadForm.h"

#include <QUuid>
#include <cstring>

#include "JxArchiveField.h"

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

bool readUpload(QByteArrayView body, JxUpload *upload, QByteArray *why, qsizetype maxDescription)
{
    QByteArray archive;
    JxUploadStream stream(
        [&archive](QByteArrayView bytes) {
            archive.append(bytes);
            return true;
        },
        maxDescription);
    if (!stream.feed(body, why) || !stream.finish(upload, why))
        return false;
    upload->archive = std::move(archive);
    return true;
}

} // namespace JxUploadForm

namespace {

enum Field { Crashrpt, Md5, To, From, CrashGuid, Description, Known };
const char *const s_names[Known] = {"crashrpt", "md5", "to", "from", "crashguid", "description"};

// The form's "%XY" and "+", undone a byte at a time across pieces. A "%"
// not followed by two hexadecimal digits stays as it is.
struct FormDecoder
{
    char held[2];
    int count = 0;

    template <typename Out>
    void push(char c, Out &&out)
    {
        if (count == 0) {
            if (c == '%')
                held[count++] = c;
            else
                out(c == '+' ? ' ' : c);
            return;
        }
        if (count == 1) {
            if (isHex(c)) {
                held[count++] = c;
                return;
            }
            count = 0;
            out('%');
            push(c, out);
            return;
        }
        count = 0;
        if (isHex(c)) {
            out(char(hex(held[1]) * 16 + hex(c)));
            return;
        }
        out('%');
        push(held[1], out);
        push(c, out);
    }

    template <typename Out>
    void flush(Out &&out)
    {
        for (int i = 0; i < count; ++i)
            out(held[i] == '+' ? ' ' : held[i]);
        count = 0;
    }

    static bool isHex(char c) { return hex(c) >= 0; }
    static int hex(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }
};

// Cuts where a character begins, so the text stays UTF-8, and says how
// much was not kept.
void markCut(QByteArray *text, qint64 droppedBefore)
{
    auto byte = [text](qsizetype i) { return static_cast<unsigned char>(text->at(i)); };
    qsizetype start = text->size();
    while (start > 0 && (byte(start - 1) & 0xC0) == 0x80)
        --start;
    qsizetype cut = text->size();
    if (start > 0) {
        const unsigned char lead = byte(start - 1);
        const qsizetype need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (text->size() - (start - 1) < need)
            cut = start - 1;
    }
    const qint64 dropped = droppedBefore + (text->size() - cut);
    text->truncate(cut);
    *text += "\n[cut: " + QByteArray::number(dropped) + " more bytes not kept]";
}

} // namespace

// The form's layer: names, fields and their bounds. The archive's own
// layer under it is JxArchiveField's.
struct JxUploadStream::Private
{
    Private(ArchiveSink sink, qsizetype maxDescription, bool hash)
        : maxDescription(maxDescription)
        , hash(hash)
        , archive(std::move(sink), hash)
    {
    }

    qsizetype maxDescription = 0;
    bool hash = true;

    bool inValue = false;
    int field = Known; // the field whose value is being read
    QByteArray name;   // raw, while it is short
    bool longName = false;
    qsizetype pairs = 0;
    int unknown = 0;
    bool seen[Known] = {};
    QByteArray values[Known - 1]; // the short fields and the description, decoded
    qint64 descriptionDropped = 0;
    FormDecoder form;
    JxArchiveField archive;

    bool endPair(QByteArray *why);
    // Counts the pair just ended against the bound.
    bool countPair(QByteArray *why);
    // Why the archive cannot be taken, or nothing.
    bool archiveFailed(QByteArray *why) const;
    // Whether the form, once read, holds a report worth storing.
    bool complete(QByteArray *why);
    bool startValue(QByteArray *why);
    // A byte outside any value: a name's, or the "=" or "&" after it.
    bool nameByte(char c, QByteArray *why);
    void valueByte(char c);
    void valueRun(const char *p, const char *end);
    void keep(char b);
    void archiveRun(const char *p, const char *end);
};

// Most of an archive's value passes both layers unchanged and goes in
// runs; what the form still holds back, or the archive does, goes a byte
// at a time.
void JxUploadStream::Private::archiveRun(const char *p, const char *end)
{
    while (p < end) {
        if (form.count == 0 && archive.takesRuns()) {
            p = archive.plainRun(p, end);
            if (p == end)
                break;
        }
        valueByte(*p++);
    }
}

JxUploadStream::JxUploadStream(ArchiveSink sink, qsizetype maxDescription, bool hash)
    : d(std::make_unique<Private>(std::move(sink), maxDescription, hash))
{
}

JxUploadStream::~JxUploadStream() = default;

qsizetype JxUploadStream::held() const
{
    qsizetype bytes = d->archive.held() + d->name.capacity();
    for (const QByteArray &value : d->values)
        bytes += value.capacity();
    return bytes;
}

bool JxUploadStream::Private::startValue(QByteArray *why)
{
    inValue = true;
    field = Known;
    // Known names are short; a long one is unknown without decoding it.
    if (!longName) {
        const QByteArray decoded = JxUploadForm::formDecode(name);
        for (int i = 0; i < Known && field == Known; ++i) {
            if (decoded == s_names[i])
                field = i;
        }
    }
    name.clear();
    longName = false;
    if (field == Known) {
        // A newer client's field is not ours to refuse, up to a point.
        if (++unknown > JxUploadForm::maxUnknownFields) {
            *why = "too many unknown fields";
            return false;
        }
        return true;
    }
    if (seen[field]) {
        *why = QByteArray("field ") + s_names[field] + " given twice";
        return false;
    }
    seen[field] = true;
    return true;
}

void JxUploadStream::Private::valueByte(char c)
{
    if (field == Known)
        return;
    if (field == Crashrpt)
        return form.push(c, [this](char b) { archive.push(b); });
    form.push(c, [this](char b) { keep(b); });
}

void JxUploadStream::Private::keep(char b)
{
    QByteArray &value = values[field - 1];
    const qsizetype bound = field == Description ? maxDescription : maxShortField + 1;
    if (value.size() < bound)
        value.append(b);
    else
        ++descriptionDropped;
}

void JxUploadStream::Private::valueRun(const char *p, const char *end)
{
    const qsizetype bound = field == Description ? maxDescription : maxShortField + 1;
    const QByteArray &value = values[field - 1];
    while (p < end) {
        if (value.size() < bound || form.count != 0) {
            valueByte(*p++);
            continue;
        }
        // A value already full keeps only its length: the run is counted,
        // not decoded, and a "%XX" is left to the decoder as the one byte it
        // stands for.
        const char *percent = static_cast<const char *>(memchr(p, '%', size_t(end - p)));
        const char *stop = percent ? percent : end;
        descriptionDropped += stop - p;
        p = stop;
        if (p < end)
            valueByte(*p++);
    }
}

bool JxUploadStream::Private::endPair(QByteArray *why)
{
    if (!inValue) {
        // A name alone is an empty value; "&&" is skipped but counted.
        if (name.isEmpty() && !longName)
            return true;
        if (!startValue(why))
            return false;
    }
    if (field == Crashrpt) {
        form.flush([this](char b) { archive.push(b); });
        archive.end();
        if (archiveFailed(why))
            return false;
    } else if (field != Known) {
        // An escape cut short at the end of the value is kept as it came,
        // within the same bound.
        form.flush([this](char b) { keep(b); });
        if (field != Description && values[field - 1].size() > maxShortField) {
            *why = QByteArray("field ") + s_names[field] + " too long";
            return false;
        }
    }
    form.count = 0;
    inValue = false;
    field = Known;
    return true;
}

bool JxUploadStream::Private::countPair(QByteArray *why)
{
    if (++pairs <= JxUploadForm::maxPairs)
        return true;
    *why = "too many fields";
    return false;
}

bool JxUploadStream::Private::archiveFailed(QByteArray *why) const
{
    if (archive.badBase64())
        *why = "crashrpt is not Base64";
    else if (archive.sinkFailed())
        *why = "cannot keep the archive";
    else
        return false;
    return true;
}

bool JxUploadStream::Private::nameByte(char c, QByteArray *why)
{
    if (c == '&')
        return endPair(why) && countPair(why);
    if (c == '=')
        return startValue(why);
    if (name.size() < 64)
        name.append(c);
    else
        longName = true;
    return true;
}

bool JxUploadStream::feed(QByteArrayView piece, QByteArray *why)
{
    const char *p = piece.data();
    const char *const end = p + piece.size();
    while (p < end) {
        if (!d->inValue) {
            if (!d->nameByte(*p++, why))
                return false;
            continue;
        }
        // The value runs to the next "&"; most of a body is one value, so
        // it goes through in runs rather than a byte at a time.
        const char *amp = static_cast<const char *>(memchr(p, '&', size_t(end - p)));
        const char *runEnd = amp ? amp : end;
        if (d->field == Crashrpt) {
            d->archiveRun(p, runEnd);
            if (d->archiveFailed(why))
                return false;
        } else if (d->field != Known) {
            d->valueRun(p, runEnd);
        }
        p = runEnd;
        if (amp) {
            ++p;
            if (!d->endPair(why) || !d->countPair(why))
                return false;
        }
    }
    if (d->field != Known && d->field != Crashrpt && d->field != Description
        && d->values[d->field - 1].size() > maxShortField) {
        *why = QByteArray("field ") + s_names[d->field] + " too long";
        return false;
    }
    return true;
}

bool JxUploadStream::Private::complete(QByteArray *why)
{
    if (!countPair(why) || archiveFailed(why))
        return false;
    for (int i = 0; i < Description; ++i) {
        if (!seen[i]) {
            *why = QByteArray("missing field ") + s_names[i];
            return false;
        }
    }
    if (!JxUploadForm::isCrashGuid(values[CrashGuid - 1])) {
        *why = "crashguid is not a GUID";
        return false;
    }
    // A client that could not read its archive posts empty bytes; there is
    // nothing to store then.
    if (archive.size() == 0) {
        *why = "empty archive";
        return false;
    }
    return true;
}

bool JxUploadStream::finish(JxUpload *upload, QByteArray *why)
{
    if (!d->endPair(why))
        return false;
    if (!d->complete(why))
        return false;
    const QByteArray &guid = d->values[CrashGuid - 1];
    QByteArray md5;
    if (d->hash) {
        md5 = d->archive.md5Hex();
        if (d->values[Md5 - 1].toLower() != md5) {
            *why = "md5 does not match the archive";
            return false;
        }
    } else {
        upload->claimedMd5 = d->values[Md5 - 1].toLower();
    }
    upload->crashGuid = QString::fromLatin1(guid).toLower();
    upload->archiveSize = d->archive.size();
    upload->archiveMd5 = md5;
    upload->to = d->values[To - 1];
    upload->from = d->values[From - 1];
    upload->hasDescription = d->seen[Description];
    if (upload->hasDescription) {
        QByteArray text = std::move(d->values[Description - 1]);
        if (d->descriptionDropped > 0)
            markCut(&text, d->descriptionDropped);
        upload->description = std::move(text);
    }
    return true;
}
