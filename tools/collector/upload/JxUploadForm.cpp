// SPDX-License-Identifier: MIT
#include "JxUploadForm.h"

#include <QCryptographicHash>
#include <QUuid>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "JxMailBase64Codec.h"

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
static qsizetype copyPlain(const char *in, qsizetype size, char *out)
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

struct JxUploadStream::Private
{
    ArchiveSink sink;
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

    // The archive: the library's own layer under the form's.
    bool quoteChecked = false;
    bool haveLast = false;
    char last = 0;
    char escape[2];
    int escapeCount = 0;
    QByteArray base64; // alphabet characters not yet decoded
    int padding = 0;
    bool badBase64 = false;
    qint64 archiveSize = 0;
    QCryptographicHash md5{QCryptographicHash::Md5};
    JxMailBase64Codec codec{JxMailBase64Codec::Binary};
    bool sinkFailed = false;

    bool endPair(QByteArray *why);
    // Whether the form, once read, holds a report worth storing.
    bool complete(QByteArray *why);
    bool startValue(QByteArray *why);
    void valueByte(char c);
    void valueRun(const char *p, const char *end);
    void keep(char b);
    void archiveChar(char c);
    void unescaped(char c);
    void base64Char(char c);
    void decode(bool all);
    void endArchive();
    void archiveRun(const char *p, const char *end);
};

// Letters and digits pass both layers of escaping unchanged and make up
// nearly all of an archive's value, with the library's "%2B" and "%2F" (as
// "%252B" and "%252F") between them: those go straight into the Base64
// text. Anything else takes the way a byte at a time, which tells what it is.
void JxUploadStream::Private::archiveRun(const char *p, const char *end)
{
    while (p < end) {
        if (haveLast && form.count == 0 && escapeCount == 0) {
            haveLast = false;
            unescaped(last);
        }
        if (form.count != 0 || !quoteChecked || badBase64 || escapeCount != 0 || padding != 0 || haveLast) {
            valueByte(*p++);
            continue;
        }
        const qsizetype at = base64.size();
        base64.resize(at + (end - p));
        char *const start = base64.data() + at;
        char *o = start;
        const char *q = p;
        while (q < end) {
            const qsizetype plain = copyPlain(q, end - q, o);
            o += plain;
            q += plain;
            if (q == end)
                break;
            const char c = *q;
            if (c == '%' && end - q >= 5 && q[1] == '2' && q[2] == '5' && q[3] == '2'
                && (q[4] == 'B' || q[4] == 'b' || q[4] == 'F' || q[4] == 'f')) {
                *o++ = (q[4] == 'B' || q[4] == 'b') ? '+' : '/';
                q += 5;
            } else {
                break;
            }
        }
        base64.truncate(at + (o - start));
        if (base64.size() >= 64 * 1024)
            decode(false);
        p = q;
        if (p < end)
            valueByte(*p++);
    }
}

JxUploadStream::JxUploadStream(ArchiveSink sink, qsizetype maxDescription, bool hash)
    : d(std::make_unique<Private>())
{
    d->sink = std::move(sink);
    d->maxDescription = maxDescription;
    d->hash = hash;
}

JxUploadStream::~JxUploadStream() = default;

qsizetype JxUploadStream::held() const
{
    qsizetype bytes = d->base64.capacity() + d->name.capacity();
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
        return form.push(c, [this](char b) { archiveChar(b); });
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

// After the form decoding the library's own escapes are left: it quotes
// the value and turns "+" and "/" into "%2B" and "%2F", nothing else.
void JxUploadStream::Private::archiveChar(char c)
{
    if (!quoteChecked) {
        quoteChecked = true;
        if (c == '"')
            return;
    }
    // One character held back: a closing quote is known only at the end.
    if (haveLast)
        unescaped(last);
    last = c;
    haveLast = true;
}

void JxUploadStream::Private::unescaped(char c)
{
    if (escapeCount == 0 && c == '%') {
        escape[escapeCount++] = c;
        return;
    }
    if (escapeCount == 1) {
        if (c == '2') {
            escape[escapeCount++] = c;
            return;
        }
        escapeCount = 0;
        base64Char('%');
        return unescaped(c);
    }
    if (escapeCount == 2) {
        escapeCount = 0;
        if (c == 'B' || c == 'b' || c == 'F' || c == 'f')
            return base64Char((c == 'B' || c == 'b') ? '+' : '/');
        base64Char('%');
        base64Char('2');
        return unescaped(c);
    }
    base64Char(c);
}

void JxUploadStream::Private::base64Char(char c)
{
    if (badBase64)
        return;
    if (c == '=') {
        if (++padding > 2)
            badBase64 = true;
        base64.append(c);
        return;
    }
    if (padding > 0 || !s_base64.valid[static_cast<unsigned char>(c)]) {
        badBase64 = true;
        return;
    }
    base64.append(c);
    if (base64.size() >= 64 * 1024)
        decode(false);
}

// Whole groups of four only, so the codec never holds a partial group
// between calls.
void JxUploadStream::Private::decode(bool all)
{
    const qsizetype take = all ? base64.size() : base64.size() / 4 * 4;
    if (take == 0 || sinkFailed)
        return;
    const QByteArray bytes = codec.decode(QByteArray::fromRawData(base64.constData(), take));
    base64.remove(0, take);
    if (bytes.isEmpty())
        return;
    archiveSize += bytes.size();
    if (hash)
        md5.addData(bytes);
    if (!sink(bytes))
        sinkFailed = true;
}

void JxUploadStream::Private::endArchive()
{
    if (haveLast && last != '"')
        unescaped(last);
    haveLast = false;
    // An escape cut short stays as it was.
    for (int i = 0; i < escapeCount; ++i)
        base64Char(escape[i]);
    escapeCount = 0;
    if (base64.size() % 4 != 0)
        badBase64 = true;
    if (!badBase64)
        decode(true);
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
        form.flush([this](char b) { archiveChar(b); });
        endArchive();
        if (badBase64) {
            *why = "crashrpt is not Base64";
            return false;
        }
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

bool JxUploadStream::feed(QByteArrayView piece, QByteArray *why)
{
    const char *p = piece.data();
    const char *const end = p + piece.size();
    while (p < end) {
        if (!d->inValue) {
            const char c = *p++;
            if (c == '&') {
                if (!d->endPair(why))
                    return false;
                if (++d->pairs > JxUploadForm::maxPairs) {
                    *why = "too many fields";
                    return false;
                }
            } else if (c == '=') {
                if (!d->startValue(why))
                    return false;
            } else if (d->name.size() < 64) {
                d->name.append(c);
            } else {
                d->longName = true;
            }
            continue;
        }
        // The value runs to the next "&"; most of a body is one value, so
        // it goes through in runs rather than a byte at a time.
        const char *amp = static_cast<const char *>(memchr(p, '&', size_t(end - p)));
        const char *runEnd = amp ? amp : end;
        if (d->field == Crashrpt) {
            d->archiveRun(p, runEnd);
        } else if (d->field != Known) {
            d->valueRun(p, runEnd);
        }
        p = runEnd;
        if (d->badBase64) {
            *why = "crashrpt is not Base64";
            return false;
        }
        if (d->sinkFailed) {
            *why = "cannot keep the archive";
            return false;
        }
        if (amp) {
            ++p;
            if (!d->endPair(why))
                return false;
            if (++d->pairs > JxUploadForm::maxPairs) {
                *why = "too many fields";
                return false;
            }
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
    if (++pairs > JxUploadForm::maxPairs) {
        *why = "too many fields";
        return false;
    }
    if (badBase64) {
        *why = "crashrpt is not Base64";
        return false;
    }
    if (sinkFailed) {
        *why = "cannot keep the archive";
        return false;
    }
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
    if (archiveSize == 0) {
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
        md5 = d->md5.result().toHex();
        if (d->values[Md5 - 1].toLower() != md5) {
            *why = "md5 does not match the archive";
            return false;
        }
    } else {
        upload->claimedMd5 = d->values[Md5 - 1].toLower();
    }
    upload->crashGuid = QString::fromLatin1(guid).toLower();
    upload->archiveSize = d->archiveSize;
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
