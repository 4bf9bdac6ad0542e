// SPDX-License-Identifier: MIT
#include "JxCollectorLog.h"

#include <QDateTime>
#include <cstdio>

QByteArray JxCollectorLog::word(const QByteArray &text)
{
    if (text.isEmpty())
        return "-";
    QByteArray word;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > ' ' && byte < 0x7f)
            word += c;
        else
            word += '%' + QByteArray::number(byte, 16).rightJustified(2, '0').toUpper();
    }
    return word;
}

void JxCollectorLog::line(const QByteArray &fields)
{
    const QByteArray text = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toLatin1() + ' ' + fields + '\n';
    fputs(text.constData(), stderr);
    fflush(stderr);
}
