#include "JxFrameParser.h"

#include <cstdlib>
#include <cxxabi.h>

JxFrameParser::JxFrameParser()
    : m_macPattern(QStringLiteral("([0-9]+)(?:\\s*)(\\S*)(?:\\s*)(0[xX][0-9a-fA-F]+)(?:\\s*)(\\S*)(?:[\\s\\+]*)([0-9]+)"))
    , m_glibcPattern(QStringLiteral("^(.*)\\(([^()]*?)(?:([+-])(?:0[xX])?([0-9a-fA-F]+))?\\)\\s*\\[(0[xX][0-9a-fA-F]+)\\]\\s*$"))
{
}

QString JxFrameParser::demangled(const QString &symbol)
{
    if (symbol.isEmpty())
        return symbol;
    const QByteArray mangled = symbol.toLocal8Bit();
    int status = 0;
    char *text = abi::__cxa_demangle(mangled.constData(), nullptr, nullptr, &status);
    if (!text)
        return symbol;
    const QString result = QString::fromLatin1(text);
    std::free(text);
    return result;
}

bool JxFrameParser::parse(const QString &text, JxFrame *frame) const
{
    QRegularExpressionMatch match = m_glibcPattern.match(text);
    if (match.hasMatch()) {
        frame->moduleName = match.captured(1);
        frame->function = demangled(match.captured(2));
        const QString hexOffset = match.captured(4);
        if (hexOffset.isEmpty()) {
            frame->offset = QStringLiteral("0");
        } else {
            bool ok = false;
            const qulonglong value = hexOffset.toULongLong(&ok, 16);
            frame->offset = ok ? QString::number(value) : hexOffset;
            if (match.captured(3) == QLatin1String("-"))
                frame->offset.prepend(QLatin1Char('-'));
        }
        frame->address = match.captured(5);
        return true;
    }
    match = m_macPattern.match(text);
    if (match.hasMatch()) {
        frame->moduleName = match.captured(2);
        frame->function = demangled(match.captured(4));
        frame->offset = match.captured(5);
        frame->address = match.captured(3);
        return true;
    }
    return false;
}
