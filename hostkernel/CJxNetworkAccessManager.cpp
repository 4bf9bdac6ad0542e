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

static QByteArray formEncode(const QByteArray &text)
{
    // application/x-www-form-urlencoded: letters, digits and "*-._" stay,
    // space becomes "+", every other byte is percent-encoded.
    QByteArray encoded = text.toPercentEncoding(QByteArrayLiteral("* "), QByteArrayLiteral("~"));
    encoded.replace(' ', '+');
    return encoded;
}

QByteArray CJxNetworkAccessManager::encodeForm(const QList<Parameter> &parameters)
{
    qsizetype size = 0;
    for (const Parameter &p : parameters)
        size += static_cast<const QString &>(p.name).size() + p.value.size() + 2;
    QByteArray body;
    body.reserve(size + size / 8);
    for (const Parameter &p : parameters) {
        if (!body.isEmpty())
            body += '&';
        body += formEncode(static_cast<const QString &>(p.name).toUtf8());
        body += '=';
        body += formEncode(p.value);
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
