/*
 * Prepares text for XML 1.0 output. One function drops the characters that the standard forbids
 * even as references, the other appends a whole attribute with its value escaped. Neither calls
 * the other and no state is kept.
 */
#include "JxXmlText.h"

namespace {

// For single code units only. Surrogates would pass here, so callers test for them first.
bool isAllowedBmp(char16_t c)
{
    if (c < 0x20)
        return c == 0x9 || c == 0xA || c == 0xD;
    return c != 0xFFFE && c != 0xFFFF;
}

} // namespace

QString JxXmlText::withoutInvalidCharacters(const QString &text)
{
    const qsizetype size = text.size();
    const QChar *data = text.constData();
    qsizetype i = 0;
    // Nearly every text is clean: hand it back without a copy.
    for (; i < size; ++i) {
        const char16_t c = data[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(data[i + 1].unicode())) {
            ++i;
            continue;
        }
        // A surrogate that gets here has no partner and is as invalid as a control character.
        if (QChar::isSurrogate(c) || !isAllowedBmp(c))
            break;
    }
    if (i == size)
        return text;

    QString result;
    result.reserve(size);
    // Keep the good start and go on at the first bad character: for "ab", U+0001, "c" the first
    // loop stops at 2, "ab" is copied and the result is "abc".
    result.append(data, i);
    for (; i < size; ++i) {
        const char16_t c = data[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(data[i + 1].unicode())) {
            result.append(data[i]);
            result.append(data[i + 1]);
            ++i;
            continue;
        }
        if (!QChar::isSurrogate(c) && isAllowedBmp(c))
            result.append(data[i]);
    }
    return result;
}

void JxXmlText::appendAttribute(QString &out, QLatin1String name, QStringView value)
{
    out += QLatin1Char(' ');
    out += name;
    out += QLatin1String("=\"");
    qsizetype run = 0; // start of the characters not yet appended
    for (qsizetype i = 0; i < value.size(); ++i) {
        QLatin1String entity;
        switch (value[i].unicode()) {
        case '<': entity = QLatin1String("&lt;"); break;
        case '>': entity = QLatin1String("&gt;"); break;
        case '&': entity = QLatin1String("&amp;"); break;
        case '"': entity = QLatin1String("&quot;"); break;
        // Written as references, since a parser turns a literal tab or line break in an attribute
        // into a space.
        case '\t': entity = QLatin1String("&#9;"); break;
        case '\n': entity = QLatin1String("&#10;"); break;
        case '\r': entity = QLatin1String("&#13;"); break;
        default: continue;
        }
        // Flush the plain run before the entity: for a<b this appends "a" and the entity at index
        // 1, run becomes 2, and the last append adds "b".
        out += value.mid(run, i - run);
        out += entity;
        run = i + 1;
    }
    out += value.mid(run);
    out += QLatin1Char('"');
}
