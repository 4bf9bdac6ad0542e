#include "CJxNetworkAccessManager.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

CJxNetworkAccessManager::CJxNetworkAccessManager() = default;

CJxNetworkAccessManager::~CJxNetworkAccessManager()
{
    delete m_manager;
}

void CJxNetworkAccessManager::setTransferTimeout(int milliseconds)
{
    m_transferTimeout = milliseconds;
}

int CJxNetworkAccessManager::transferTimeout() const
{
    return m_transferTimeout;
}

namespace {

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, space
// becomes "+", every other byte is percent-encoded. Slice by slice, so that a
// report's archive in one field is never copied whole once more.
void appendFormEncoded(QByteArray &body, const QByteArray &text)
{
    const qsizetype slice = 64 * 1024;
    for (qsizetype at = 0; at < text.size(); at += slice) {
        const QByteArray part = QByteArray::fromRawData(text.constData() + at, qMin(slice, text.size() - at));
        body += part.toPercentEncoding(" *", "~").replace(' ', '+');
    }
}

} // namespace

QByteArray CJxNetworkAccessManager::encodeForm(const QList<Parameter> &parameters)
{
    // Room for a report's escaped Base64 to grow by a quarter: growing past
    // the reservation would copy the archive-sized body once more. Pages
    // reserved and never written cost no memory.
    qsizetype size = 0;
    for (const Parameter &p : parameters)
        size += static_cast<const QString &>(p.name).size() + 2 + p.value.size();
    QByteArray body;
    body.reserve(size + size / 4);
    for (qsizetype i = 0; i < parameters.size(); ++i) {
        if (i > 0)
            body += '&';
        appendFormEncoded(body, static_cast<const QString &>(parameters.at(i).name).toUtf8());
        body += '=';
        appendFormEncoded(body, parameters.at(i).value);
    }
    return body;
}

QNetworkReply *CJxNetworkAccessManager::postForm(PostRequest &request)
{
    // Created on first use so that it belongs to the thread that posts: the
    // crash workflow posts from the main thread.
    if (!m_manager)
        m_manager = new QNetworkAccessManager;
    QNetworkRequest networkRequest = request.request;
    if (m_transferTimeout > 0)
        networkRequest.setTransferTimeout(m_transferTimeout);
    if (!networkRequest.header(QNetworkRequest::ContentTypeHeader).isValid())
        networkRequest.setHeader(QNetworkRequest::ContentTypeHeader,
                                 QByteArrayLiteral("application/x-www-form-urlencoded"));
    return m_manager->post(networkRequest, encodeForm(request.parameters));
}
