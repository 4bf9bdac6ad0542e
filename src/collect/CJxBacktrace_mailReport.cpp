// SPDX-License-Identifier: MIT
#include "CJxBacktrace.h"

#include <QDesktopServices>
#include <QUrl>

// Each value is percent-encoded: pasted as it is, a subject or body holding
// "&attachment=" would add a field of its own and could name any file of
// the user's as an attachment.
void CJxBacktrace::mailReport() const
{
    const QByteArray text = QByteArrayLiteral("mailto:") + QUrl::toPercentEncoding(m_to, "@")
        + QByteArrayLiteral("?subject=") + QUrl::toPercentEncoding(m_subject)
        + QByteArrayLiteral("&body=") + QUrl::toPercentEncoding(m_message)
        + QByteArrayLiteral("&attachment=") + QUrl::toPercentEncoding(m_reportFileName, "/");
    QDesktopServices::openUrl(QUrl::fromEncoded(text, QUrl::TolerantMode));
}
