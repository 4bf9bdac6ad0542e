// SPDX-License-Identifier: MIT
#include "JxSignatureRules.h"

#include <QFile>

namespace {
// Rules files are short; anything larger is not one.
const qint64 s_maxFileSize = 1024 * 1024;
const int s_maxNameLength = 1024;
}

const JxSignatureRules &JxSignatureRules::defaults()
{
    static const JxSignatureRules rules = [] {
        JxSignatureRules r;
        QFile file(QStringLiteral(":/jxcollector/signature-rules.txt"));
        QString error;
        if (!file.open(QIODevice::ReadOnly) || !r.parse(file.readAll(), &error))
            qFatal("the built-in signature rules do not read: %s", qPrintable(error));
        return r;
    }();
    return rules;
}

namespace {
const JxSignatureRules *s_active = nullptr;
}

const JxSignatureRules &JxSignatureRules::active()
{
    return s_active ? *s_active : defaults();
}

void JxSignatureRules::setActive(const JxSignatureRules &rules)
{
    // Kept for the life of the process: signatures refer to it from any thread.
    static JxSignatureRules kept;
    kept = rules;
    s_active = &kept;
}

bool JxSignatureRules::load(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    if (file.size() > s_maxFileSize) {
        *error = QStringLiteral("%1: larger than %2 bytes").arg(path).arg(s_maxFileSize);
        return false;
    }
    if (!parse(file.read(s_maxFileSize), error)) {
        error->prepend(path + QLatin1Char(':'));
        return false;
    }
    return true;
}

bool JxSignatureRules::parse(const QByteArray &text, QString *error)
{
    JxSignatureRules parsed;
    Names *current = nullptr;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines[i]).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line == QLatin1String("[machinery]"))
            current = &parsed.m_lists[0];
        else if (line == QLatin1String("[skip]"))
            current = &parsed.m_lists[1];
        else if (line == QLatin1String("[prefix]"))
            current = &parsed.m_lists[2];
        else if (line.startsWith(QLatin1Char('[')) || !current || line.size() > s_maxNameLength || line == QLatin1String("*")) {
            *error = QStringLiteral("%1: %2").arg(i + 1).arg(
                current ? QStringLiteral("not a function name: %1").arg(line.left(80)) : QStringLiteral("a name before any list"));
            return false;
        } else if (line.endsWith(QLatin1Char('*')))
            current->prefixes << line.chopped(1);
        else
            current->exact << line;
    }
    *this = parsed;
    return true;
}

QString JxSignatureRules::bareName(const QString &function)
{
    // "operator()" keeps its own parentheses.
    const qsizetype op = function.indexOf(QLatin1String("operator()"));
    const qsizetype open = function.indexOf(QLatin1Char('('), op >= 0 ? op + 10 : 0);
    QString name = open < 0 ? function : function.left(open);
    // A clone the compiler made ("foo.cold", "foo.isra.0") is still foo.
    for (const char *suffix : {".cold", ".isra", ".constprop", ".part", ".lto_priv"}) {
        const qsizetype at = name.indexOf(QLatin1String(suffix));
        if (at > 0)
            name.truncate(at);
    }
    return name.trimmed();
}

JxSignatureRules::List JxSignatureRules::listOf(const QString &function) const
{
    if (function.isEmpty())
        return List::None;
    const QString name = bareName(function);
    static const List order[] = {List::Machinery, List::Skip, List::Prefix};
    for (int i = 0; i < 3; ++i) {
        if (m_lists[i].exact.contains(name))
            return order[i];
        for (const QString &prefix : m_lists[i].prefixes)
            if (name.startsWith(prefix))
                return order[i];
    }
    return List::None;
}
