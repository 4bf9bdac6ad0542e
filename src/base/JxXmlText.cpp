// SPDX-License-Identifier: MIT
#include "JxXmlText_p.h"

namespace {

// How many UTF-16 units the character at i takes if XML 1.0 allows it
// (1, or 2 for a surrogate pair), 0 if it does not: most control
// characters, lone surrogates, U+FFFE and U+FFFF.
int allowedLength(QStringView text, qsizetype i)
{
    const char16_t c = text[i].unicode();
    if (c < 0x20)
        return c == 0x9 || c == 0xA || c == 0xD ? 1 : 0;
    if (QChar::isHighSurrogate(c))
        return i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode()) ? 2 : 0;
    if (QChar::isLowSurrogate(c) || c == 0xFFFE || c == 0xFFFF)
        return 0;
    return 1;
}

} // namespace

QString JxXmlText::withoutInvalidCharacters(const QString &text)
{
    const qsizetype size = text.size();
    qsizetype i = 0;
    // Nearly every text is clean: hand it back without a copy.
    for (int length; i < size && (length = allowedLength(text, i)) > 0; i += length) {
    }
    if (i == size)
        return text;

    QString result;
    result.reserve(size);
    result.append(text.constData(), i);
    while (i < size) {
        const int length = allowedLength(text, i);
        if (length > 0)
            result.append(text.constData() + i, length);
        i += qMax(length, 1);
    }
    return result;
}

void JxXmlText::appendAttribute(QString &out, QStringView name, QStringView value)
{
    out += QLatin1Char(' ');
    out += name;
    out += QLatin1String("=\"");
    qsizetype run = 0; // start of the characters not yet appended
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char16_t c = value[i].unicode();
        // The common case first: a printable character below the surrogates
        // that needs no entity.
        if (c > '>' && c < 0xD800)
            continue;
        QLatin1String entity;
        switch (c) {
        case '<': entity = QLatin1String("&lt;"); break;
        case '>': entity = QLatin1String("&gt;"); break;
        case '&': entity = QLatin1String("&amp;"); break;
        case '"': entity = QLatin1String("&quot;"); break;
        case '\t': entity = QLatin1String("&#9;"); break;
        case '\n': entity = QLatin1String("&#10;"); break;
        case '\r': entity = QLatin1String("&#13;"); break;
        default: {
            const int length = allowedLength(value, i);
            if (length == 2)
                ++i;
            if (length > 0)
                continue;
            break; // left out, like an escape with no text
        }
        }
        out += value.mid(run, i - run);
        out += entity;
        run = i + 1;
    }
    out += value.mid(run);
    out += QLatin1Char('"');
}
