// SPDX-License-Identifier: MIT
#ifndef CJXNETWORKACCESSMANAGER_H
#define CJXNETWORKACCESSMANAGER_H

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include "CJxString.h"
#include "jxhostkernel_export.h"

class QNetworkAccessManager;
class QNetworkReply;

// The host's network access. postForm is virtual so that a host (or a test)
// can put its own transport in place.
class JXHOSTKERNEL_EXPORT CJxNetworkAccessManager
{
public:
    struct Parameter
    {
        CJxString name;
        QByteArray value;
    };

    struct PostRequest
    {
        qint32 requestId = 0;
        QNetworkRequest request;
        QList<Parameter> parameters;
        bool urlEncoded = true;
        bool multipart = false;
        // When not empty, the form body as it goes on the wire, written by
        // the caller in one pass; postForm sends it as it is, and the
        // parameters are not encoded again.
        QByteArray body;
    };

    CJxNetworkAccessManager();

    // Posts the parameters, in their order, as an
    // application/x-www-form-urlencoded body to the request's URL, or the
    // request's body when it has one. The reply
    // belongs to the caller; it finishes with an error when the transfer
    // timeout passes without progress. The caller keeps the record alive until
    // the reply has finished.
    virtual QNetworkReply *postForm(PostRequest &request);
    virtual ~CJxNetworkAccessManager();

    // Milliseconds without progress after which a transfer is abandoned;
    // 30000 unless set. 0 or less means no limit.
    void setTransferTimeout(int milliseconds);
    int transferTimeout() const;

    // The form body postForm sends for these parameters.
    static QByteArray encodeForm(const QList<Parameter> &parameters);

private:
    Q_DISABLE_COPY(CJxNetworkAccessManager)
    QNetworkAccessManager *m_manager = nullptr;
    int m_transferTimeout = 30000;
};

#endif
