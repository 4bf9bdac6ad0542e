// SPDX-License-Identifier: MIT
#include "JxFrameParser_p.h"

#include <cstdlib>
#include <cxxabi.h>

JxFrameParser::JxFrameParser()
    : m_macPattern(QStringLiteral("([0-9]+)(?:\\s*)(\\S*)(?:\\s*)(0[xX][0-9a-fA-F]+)(?:\\s*)(\\S*)(?:[\\s\\+]*)([0-9]+)"))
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
    const QString result = QString::fromUtf8(text); // the local 8-bit encoding on Unix
    std::free(text);
    return result;
}

namespace {

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// Whether text[from, to) is hexadecimal digits, at least one, after an
// optional 0x; where the digits start.
bool hexNumber(QStringView text, qsizetype from, qsizetype to, bool prefixRequired, qsizetype *digits)
{
    if (to - from > 2 && text[from] == QLatin1Char('0') && (text[from + 1] == QLatin1Char('x') || text[from + 1] == QLatin1Char('X')))
        from += 2;
    else if (prefixRequired)
        return false;
    if (from >= to)
        return false;
    for (qsizetype i = from; i < to; ++i)
        if (!isHexDigit(text[i]))
            return false;
    *digits = from;
    return true;
}

} // namespace

// "MODULE(SYMBOL+0xOFFSET) [0xADDRESS]", SYMBOL and the offset optional.
// Scanned by hand: it runs once per frame of stacks ten thousand deep.
bool JxFrameParser::parseGlibc(const QString &line, JxFrame *frame)
{
    const QStringView text(line);
    qsizetype end = text.size();
    while (end > 0 && text[end - 1].isSpace())
        --end;
    if (end < 4 || text[end - 1] != QLatin1Char(']'))
        return false;
    const qsizetype openBracket = text.lastIndexOf(QLatin1Char('['), end - 1);
    qsizetype addressDigits = 0;
    if (openBracket < 0 || !hexNumber(text, openBracket + 1, end - 1, true, &addressDigits))
        return false;
    qsizetype closeParen = openBracket;
    while (closeParen > 0 && text[closeParen - 1].isSpace())
        --closeParen;
    if (closeParen == 0 || text[--closeParen] != QLatin1Char(')'))
        return false;
    const qsizetype openParen = text.lastIndexOf(QLatin1Char('('), closeParen);
    if (openParen < 0)
        return false;
    const QStringView inner = text.mid(openParen + 1, closeParen - openParen - 1);
    if (inner.contains(QLatin1Char(')')))
        return false;

    // The symbol is the shortest head after which a signed hexadecimal
    // offset runs to the end; without one, the whole text is the symbol.
    qsizetype split = inner.size();
    qsizetype offsetDigits = 0;
    for (qsizetype i = 0; i < inner.size(); ++i) {
        if ((inner[i] == QLatin1Char('+') || inner[i] == QLatin1Char('-'))
            && hexNumber(inner, i + 1, inner.size(), false, &offsetDigits)) {
            split = i;
            break;
        }
    }
    QString offset = QStringLiteral("0");
    if (split < inner.size()) {
        bool ok = false;
        const qulonglong value = inner.mid(offsetDigits).toULongLong(&ok, 16);
        if (!ok)
            return false; // no offset of a real frame is that long
        offset = QString::number(value);
        if (inner[split] == QLatin1Char('-'))
            offset.prepend(QLatin1Char('-'));
    }
    frame->moduleName = line.left(openParen);
    frame->function = demangled(inner.left(split).toString());
    frame->offset = offset;
    frame->address = text.mid(openBracket + 1, end - openBracket - 2).toString();
    return true;
}

bool JxFrameParser::parse(const QString &text, JxFrame *frame) const
{
    if (parseGlibc(text, frame))
        return true;
    QRegularExpressionMatch match = m_macPattern.match(text);
    if (match.hasMatch()) {
        frame->moduleName = match.captured(2);
        frame->function = demangled(match.captured(4));
        frame->offset = match.captured(5);
        frame->address = match.captured(3);
        return true;
    }
    return false;
}
