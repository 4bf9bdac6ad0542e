// SPDX-License-Identifier: MIT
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
// becomes "+", every other byte is percent-encoded. One table look-up a
// byte: a report's archive travels in one field, and its whole size passes
// through here on the host's main thread.
struct FormTable
{
    // 0: stays, 1: space, 2: percent-encoded.
    unsigned char kind[256];
    constexpr FormTable()
        : kind()
    {
        for (int c = 0; c < 256; ++c) {
            const bool stays = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                || c == '*' || c == '-' || c == '.' || c == '_';
            kind[c] = stays ? 0 : c == ' ' ? 1 : 2;
        }
    }
};
constexpr FormTable sForm;

qsizetype encodedSize(const QByteArray &text)
{
    qsizetype size = text.size();
    for (const char c : text)
        size += sForm.kind[static_cast<unsigned char>(c)] == 2 ? 2 : 0;
    return size;
}

char *formEncode(char *out, const QByteArray &text)
{
    static const char hex[] = "0123456789ABCDEF";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (sForm.kind[byte]) {
        case 0:
            *out++ = c;
            break;
        case 1:
            *out++ = '+';
            break;
        default:
            *out++ = '%';
            *out++ = hex[byte >> 4];
            *out++ = hex[byte & 15];
        }
    }
    return out;
}

} // namespace

QByteArray CJxNetworkAccessManager::encodeForm(const QList<Parameter> &parameters)
{
    // Sized first and written once: a report's archive travels in one field,
    // and every extra copy of the body is as large as the archive.
    QList<QByteArray> names;
    names.reserve(parameters.size());
    qsizetype size = parameters.isEmpty() ? 0 : parameters.size() - 1;
    for (const Parameter &p : parameters) {
        names.append(static_cast<const QString &>(p.name).toUtf8());
        size += encodedSize(names.last()) + 1 + encodedSize(p.value);
    }
    QByteArray body(size, Qt::Uninitialized);
    char *out = body.data();
    for (qsizetype i = 0; i < parameters.size(); ++i) {
        if (i > 0)
            *out++ = '&';
        out = formEncode(out, names.at(i));
        *out++ = '=';
        out = formEncode(out, parameters.at(i).value);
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
    return m_manager->post(networkRequest, request.body.isEmpty() ? encodeForm(request.parameters) : request.body);
}
