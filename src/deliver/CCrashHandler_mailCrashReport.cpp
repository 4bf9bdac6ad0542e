#include "CCrashHandler.h"

#include "CJxNetworkAccessManager.h"
#include "CJxSystemServices.h"
#include "JxMailBase64Codec.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

static CJxNetworkAccessManager::Parameter formField(const char *name, const QByteArray &value)
{
    return CJxNetworkAccessManager::Parameter{CJxString::from_ansi_str(name), value};
}

// The Base64 text between double quotes with every "+" as "%2B" and every
// "/" as "%2F": the service undoes exactly these, the host form-encodes on
// top. Built in one buffer of its final size: for a large report each extra
// copy is as large as the archive.
static QByteArray quotedAndEscaped(const QByteArray &base64)
{
    const qsizetype escapes = base64.count('+') + base64.count('/');
    QByteArray value(base64.size() + 2 * escapes + 2, Qt::Uninitialized);
    char *out = value.data();
    *out++ = '"';
    for (const char c : base64) {
        if (c == '+' || c == '/') {
            *out++ = '%';
            *out++ = '2';
            *out++ = c == '+' ? 'B' : 'F';
        } else {
            *out++ = c;
        }
    }
    *out = '"';
    return value;
}

bool CCrashHandler::mailCrashReport()
{
    if (m_zipPath.isEmpty())
        createZipArchive(temporaryArchiveName());

    // A missing archive is still posted, with empty bytes: the service then
    // learns at least that this crash happened.
    QByteArray archive;
    QFile archiveFile(m_zipPath);
    if (!m_zipPath.isEmpty() && archiveFile.open(QIODevice::ReadOnly))
        archive = archiveFile.readAll();
    archiveFile.close();

    JxMailBase64Codec codec(JxMailBase64Codec::Binary, -1);
    QByteArray base64 = codec.encode(archive);
    const QByteArray md5 = QCryptographicHash::hash(archive, QCryptographicHash::Md5).toHex();
    archive.clear();
    const QByteArray crashrpt = quotedAndEscaped(base64);
    base64.clear();

    QNetworkRequest request(QUrl(QStringLiteral("http://") + m_uploadAddress));
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));

    CJxNetworkAccessManager::PostRequest post;
    post.requestId = 0;
    post.request = request;
    post.parameters.append(formField("crashrpt", crashrpt));
    post.parameters.append(formField("md5", md5));
    post.parameters.append(formField("to", m_mailTo.toLatin1()));
    post.parameters.append(formField("from", m_userEmail.toLatin1()));
    post.parameters.append(formField("crashguid", m_crashGuid.toLatin1()));
    // What the user typed in the dialog, so that the service sees it too.
    post.parameters.append(formField("description", m_userDescription.toUtf8()));
    post.urlEncoded = true;
    post.multipart = false;

    CJxNetworkAccessManager *manager = GetJxSystemServices()->getNetworkAccessManager();
    if (!manager)
        return false;
    QNetworkReply *reply = manager->postForm(post);
    if (!reply)
        return false;

    // The host's windows, timers and network objects keep working meanwhile.
    // Waiting for the next event instead of polling keeps the wait off the
    // processor; the reply's own progress is an event, so the loop wakes.
    while (reply->isRunning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const bool sent = reply->error() == QNetworkReply::NoError;
    reply->deleteLater();
    return sent;
}
