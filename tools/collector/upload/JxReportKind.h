// SPDX-License-Identifier: MIT
#ifndef JXREPORTKIND_H
#define JXREPORTKIND_H

#include <QString>
#include <QStringView>

// What a report is about: a crash, a freeze of the main thread ("hang"),
// or a run that ended with no report of its own ("ended unexpectedly").
// Their groups never mix: the signatures of the last two begin with their
// kind, so that a filter on the kind is one on the signature.
namespace JxReportKind {

inline QString crash() { return QStringLiteral("crash"); }
inline QString hang() { return QStringLiteral("hang"); }
inline QString endedUnexpectedly() { return QStringLiteral("ended unexpectedly"); }

// The kind a descriptor names; anything else (older clients name none) is a crash.
inline QString normalized(QStringView text)
{
    const QStringView kind = text.trimmed();
    if (kind == QLatin1String("hang"))
        return hang();
    if (kind == QLatin1String("ended unexpectedly"))
        return endedUnexpectedly();
    return crash();
}

// "" for a crash, "hang: ", "ended unexpectedly: ".
inline QString signaturePrefix(const QString &kind)
{
    return kind == crash() ? QString() : kind + QStringLiteral(": ");
}

inline QString ofSignature(const QString &signature)
{
    for (const QString &kind : {hang(), endedUnexpectedly()})
        if (signature.startsWith(signaturePrefix(kind)))
            return kind;
    return crash();
}

}

#endif
