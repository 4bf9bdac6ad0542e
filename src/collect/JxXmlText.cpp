#include "JxXmlText.h"

namespace {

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
        if (QChar::isSurrogate(c) || !isAllowedBmp(c))
            break;
    }
    if (i == size)
        return text;

    QString result;
    result.reserve(size);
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
