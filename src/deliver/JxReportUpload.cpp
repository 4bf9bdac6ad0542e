// SPDX-License-Identifier: MIT
#include "JxReportUpload_p.h"

#include "JxFormBase64_p.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QLocale>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <openssl/evp.h>
#include <mutex>
#include <thread>
#include <utility>

namespace {

CJxNetworkAccessManager::Parameter formField(const char *name, const QByteArray &value)
{
    return CJxNetworkAccessManager::Parameter{CJxString::from_ansi_str(name), value};
}

// MD5 beside the encoding, on a thread of its own for a large archive: it
// is the slower of the two, and both take each chunk while it is in cache.
// OpenSSL's, a tenth faster than Qt's, which stands in if it cannot start.
class ChunkHasher
{
public:
    static constexpr int Ring = 3;

    explicit ChunkHasher(bool threaded)
    {
        if (m_context && !EVP_DigestInit_ex(m_context.get(), EVP_md5(), nullptr))
            m_context.reset();
        if (!threaded)
            return;
        try {
            m_worker = std::thread([this] { run(); });
        } catch (...) {
            // No thread to be had: hashed here instead.
        }
    }
    ~ChunkHasher() { finish(); }

    // Chunk i is chunks[i % Ring]; the caller writes chunk i + Ring there
    // only after waitForRoom(i + Ring).
    void add(const char *data, qint64 size)
    {
        if (!m_worker.joinable()) {
            hash(data, size);
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_chunks[m_posted % Ring] = {data, size};
        ++m_posted;
        m_changed.notify_all();
    }
    void waitForRoom(qint64 chunk)
    {
        if (!m_worker.joinable())
            return;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_hashed > chunk - Ring; });
    }
    QByteArray result()
    {
        finish();
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (m_context && EVP_DigestFinal_ex(m_context.get(), digest, &length))
            return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
        return m_fallback.result().toHex();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_hashed < m_posted || m_done; });
            if (m_hashed == m_posted)
                return;
            const auto chunk = m_chunks[m_hashed % Ring];
            lock.unlock();
            hash(chunk.first, chunk.second);
            lock.lock();
            ++m_hashed;
            m_changed.notify_all();
        }
    }
    void hash(const char *data, qint64 size)
    {
        if (m_context)
            EVP_DigestUpdate(m_context.get(), data, size_t(size));
        else
            m_fallback.addData(QByteArrayView(data, size));
    }
    void finish()
    {
        if (!m_worker.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
            m_changed.notify_all();
        }
        m_worker.join();
    }

    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> m_context{EVP_MD_CTX_new(), EVP_MD_CTX_free};
    QCryptographicHash m_fallback{QCryptographicHash::Md5};
    std::thread m_worker;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::pair<const char *, qint64> m_chunks[Ring] = {};
    qint64 m_posted = 0;
    qint64 m_hashed = 0;
    bool m_done = false;
};

// A multiple of 3, so that no chunk but the last ends in padding; a few of
// them stay in the second-level cache.
constexpr qint64 sChunk = 3 * 128 * 1024;

qint64 readWhole(QIODevice &device, char *into, qint64 size)
{
    // Whole chunks even from a device that hands out less at a time.
    qint64 filled = 0;
    while (filled < size) {
        const qint64 got = device.read(into + filled, size - filled);
        if (got <= 0)
            break;
        filled += got;
    }
    return filled;
}

// A service that asks for more than this is not waited for longer: the
// report would otherwise sit out its whole life in the folder.
constexpr qint64 sLongestRetryAfterSeconds = 24 * 60 * 60;

QDateTime httpDate(const QByteArray &value)
{
    // IMF-fixdate, and the two obsolete forms clients must still read. The
    // weekday says nothing the date does not.
    const QString text = QString::fromLatin1(value).simplified();
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    const QString date = comma >= 0 ? text.mid(comma + 1).trimmed() : text.section(QLatin1Char(' '), 1);
    static const char *const formats[] = {"dd MMM yyyy hh:mm:ss 'GMT'", "dd-MMM-yy hh:mm:ss 'GMT'",
                                          "MMM d hh:mm:ss yyyy"};
    const QLocale c = QLocale::c();
    for (const char *format : formats) {
        QDateTime time = c.toDateTime(date, QString::fromLatin1(format));
        if (!time.isValid())
            continue;
        time.setTimeSpec(Qt::UTC);
        // Two-digit years count from 1970.
        if (time.date().year() < 1970)
            time = time.addYears(100);
        return time;
    }
    return {};
}

} // namespace

QUrl JxReportUpload::uploadUrl(const QString &address)
{
    if (address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)
        || address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
        return QUrl(address);
    return QUrl(QStringLiteral("http://") + address);
}

CJxNetworkAccessManager::PostRequest JxReportUpload::makePost(const QString &address, const QByteArray &archive,
                                                              const Fields &fields)
{
    QBuffer buffer;
    buffer.setData(archive);
    buffer.open(QIODevice::ReadOnly);
    return makePost(address, buffer, fields);
}

QByteArray JxReportUpload::formBody(QIODevice &archive, const Fields &fields, JxCodecs::Isa isa)
{
    // The archive travels as its Base64 between double quotes, every "+" as
    // "%2B" and every "/" as "%2F" (the service undoes exactly these), the
    // whole form-encoded as the host's encodeForm does. Written here in one
    // pass from the archive's bytes, read once, hashed as they come.
    static const char prefix[] = "crashrpt=%22";
    static const char suffix[] = "%22&";
    const qint64 size = qMax<qint64>(0, archive.size() - archive.pos());
    // Two of the 64 characters grow by four bytes each.
    const qint64 expected = (size + 2) / 3 * 4 * 9 / 8;
    QByteArray body(qint64(sizeof prefix) + expected + qint64(sizeof suffix) + 4096, Qt::Uninitialized);
    memcpy(body.data(), prefix, sizeof prefix - 1);
    qint64 written = sizeof prefix - 1;

    ChunkHasher hasher(size >= 4 * sChunk);
    std::unique_ptr<char[]> chunks(new char[ChunkHasher::Ring * sChunk]);
    for (qint64 i = 0;; ++i) {
        hasher.waitForRoom(i);
        char *chunk = chunks.get() + (i % ChunkHasher::Ring) * sChunk;
        const qint64 filled = readWhole(archive, chunk, sChunk);
        if (filled == 0)
            break;
        hasher.add(chunk, filled);
        const qint64 room = qint64(JxCodecs::formBase64Bound(size_t(filled)));
        if (written + room > body.size())
            body.resize(qMax(written + room, body.size() + body.size() / 4));
        written += qint64(JxCodecs::formBase64(chunk, size_t(filled), body.data() + written, isa));
        if (filled < sChunk)
            break;
    }
    const QByteArray md5 = hasher.result();
    chunks.reset();

    const QByteArray rest = CJxNetworkAccessManager::encodeForm({
        formField("md5", md5),
        formField("to", fields.mailTo.toLatin1()),
        formField("from", fields.userEmail.toLatin1()),
        formField("crashguid", fields.crashGuid.toLatin1()),
        // What the user typed in the dialog, so that the service sees it too.
        formField("description", fields.description.toUtf8()),
    });
    const qint64 end = written + qint64(sizeof suffix - 1) + rest.size();
    if (end > body.size())
        body.resize(end);
    memcpy(body.data() + written, suffix, sizeof suffix - 1);
    memcpy(body.data() + written + sizeof suffix - 1, rest.constData(), size_t(rest.size()));
    body.truncate(end);
    return body;
}

CJxNetworkAccessManager::PostRequest JxReportUpload::makePost(const QString &address, QIODevice &archive,
                                                              const Fields &fields)
{
    CJxNetworkAccessManager::PostRequest post;
    post.requestId = 0;
    post.request = QNetworkRequest(uploadUrl(address));
    post.request.setHeader(QNetworkRequest::ContentTypeHeader,
                           QByteArrayLiteral("application/x-www-form-urlencoded"));
    post.body = formBody(archive, fields);
    post.urlEncoded = true;
    post.multipart = false;
    return post;
}

QDateTime JxReportUpload::retryAfter(const QByteArray &value, const QDateTime &now)
{
    const QByteArray text = value.trimmed();
    if (text.isEmpty())
        return {};
    QDateTime at;
    bool isNumber = true;
    for (const char c : text)
        isNumber = isNumber && c >= '0' && c <= '9';
    if (isNumber) {
        // Digits beyond what a day needs only say "long".
        const qint64 seconds = text.size() > 9 ? sLongestRetryAfterSeconds : text.toLongLong();
        at = now.addSecs(seconds);
    } else {
        at = httpDate(text);
        if (!at.isValid())
            return {};
    }
    return qBound(now, at, now.addSecs(sLongestRetryAfterSeconds));
}

JxReportUpload::Outcome JxReportUpload::outcomeOf(QNetworkReply *reply, const QDateTime &now)
{
    Outcome outcome;
    outcome.sent = reply->error() == QNetworkReply::NoError;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!outcome.sent && (status == 429 || status == 503))
        outcome.retryAt = retryAfter(reply->rawHeader("Retry-After"), now);
    return outcome;
}
