// SPDX-License-Identifier: MIT
#include "JxSignatureRules.h"

#include <QFile>

namespace {
// Rules files are short; anything larger is not one.
const qint64 s_maxFileSize = 1024 * 1024;
// Measured on the trimmed line; a longer one makes parse() refuse the whole text.
const int s_maxNameLength = 1024;
}

// Built on the first call, once even if several threads make it, as C++ guarantees for a local
// static. Rules that do not open or parse end the process through qFatal().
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
    // Copied, so the caller's object may go. A second call would overwrite the lists in place,
    // under references that active() has handed out.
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
    // The read is bounded too, in case the file grows after the size check. An error that parse()
    // begins with "12: " comes out as "rules.txt:12: " and the reason.
    if (!parse(file.read(s_maxFileSize), error)) {
        error->prepend(path + QLatin1Char(':'));
        return false;
    }
    return true;
}

// Fills a local object and copies it over this one only at the end, so a refused text leaves the
// lists as they were. A heading selects the list for the names after it, and a repeated heading
// adds to the same list. "foo*" is stored as the prefix "foo"; a lone "*" is refused, because an
// empty prefix would match every name.
bool JxSignatureRules::parse(const QByteArray &text, QString *error)
{
    JxSignatureRules parsed;
    Names *current = nullptr;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines[i]).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // The indexes 0, 1 and 2 must agree with the order array in listOf().
        if (line == QLatin1String("[machinery]"))
            current = &parsed.m_lists[0];
        else if (line == QLatin1String("[skip]"))
            current = &parsed.m_lists[1];
        else if (line == QLatin1String("[prefix]"))
            current = &parsed.m_lists[2];
        else if (line == QLatin1String("[machinery modules]"))
            current = &parsed.m_machineryModules;
        else if (line == QLatin1String("[runtime modules]"))
            current = &parsed.m_runtimeModules;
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

namespace {

const char *const s_cloneSuffixes[] = {".cold", ".isra", ".constprop", ".part", ".lto_priv"};

// Where a clone suffix begins in name ("foo.cold", "foo.isra.0"), or -1.
qsizetype cloneSuffixAt(QStringView name)
{
    // The earliest suffix wins: "foo.isra.0.cold" has .cold at 10 and .isra at 3, so the result is
    // 3. A suffix at position 0 does not count, which keeps a name from being cut to nothing.
    qsizetype first = -1;
    for (const char *suffix : s_cloneSuffixes) {
        const qsizetype at = name.indexOf(QLatin1String(suffix));
        if (at > 0 && (first < 0 || at < first))
            first = at;
    }
    return first;
}

QString fileName(const QString &module)
{
    return module.mid(module.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

QString JxSignatureRules::bareName(const QString &function)
{
    // "operator()" keeps its own parentheses.
    const qsizetype op = function.indexOf(QLatin1String("operator()"));
    // 10 is the length of "operator()": in "Foo::operator()(int)" the search starts at 15 and
    // finds the parameter list there, which leaves "Foo::operator()".
    const qsizetype open = function.indexOf(QLatin1Char('('), op >= 0 ? op + 10 : 0);
    QString name = open < 0 ? function : function.left(open);
    // A clone the compiler made ("foo.cold", "foo.isra.0") is still foo.
    const qsizetype at = cloneSuffixAt(name);
    if (at > 0)
        name.truncate(at);
    return name.trimmed();
}

QString JxSignatureRules::withoutCloneSuffixes(const QString &function)
{
    QString text = function;
    // The demangler's form: "foo(int) [clone .isra.0] [clone .cold]".
    for (qsizetype at; (at = text.indexOf(QLatin1String(" [clone ."))) >= 0;) {
        // A marker without its closing bracket is cut to the end of the text, so each pass
        // shortens the text and the loop ends.
        const qsizetype end = text.indexOf(QLatin1Char(']'), at);
        text.remove(at, end < 0 ? text.size() - at : end + 1 - at);
    }
    // A symbol the demangler left alone: "__assert_fail_base.cold", a
    // clone's numbers after it, up to the parameters or the end.
    const qsizetype op = text.indexOf(QLatin1String("operator()"));
    // Bounds the search to the part before the parameters, which are kept: in "foo.isra.0(int)"
    // the suffix runs from 3 up to 10, and the result is "foo(int)".
    const qsizetype open = text.indexOf(QLatin1Char('('), op >= 0 ? op + 10 : 0);
    const qsizetype at = cloneSuffixAt(QStringView(text).left(open < 0 ? text.size() : open));
    if (at > 0)
        text.remove(at, (open < 0 ? text.size() : open) - at);
    return text;
}

bool JxSignatureRules::Names::matches(const QString &name) const
{
    if (exact.contains(name))
        return true;
    for (const QString &prefix : prefixes)
        if (name.startsWith(prefix))
            return true;
    return false;
}

JxSignatureRules::List JxSignatureRules::listOf(const QString &function) const
{
    if (function.isEmpty())
        return List::None;
    const QString name = bareName(function);
    // The first list that matches decides, so a function on several of them counts as machinery
    // before skip, and as skip before prefix.
    static const List order[] = {List::Machinery, List::Skip, List::Prefix};
    for (int i = 0; i < 3; ++i)
        if (m_lists[i].matches(name))
            return order[i];
    return List::None;
}

bool JxSignatureRules::isMachineryModule(const QString &module) const
{
    // Only the file name is matched, so a rule "libc.so*" holds for "/usr/lib/libc.so.6" whatever
    // the directory.
    return !module.isEmpty() && m_machineryModules.matches(fileName(module));
}

bool JxSignatureRules::isRuntimeModule(const QString &module) const
{
    return !module.isEmpty() && m_runtimeModules.matches(fileName(module));
}
