// SPDX-License-Identifier: MIT
// Any frame text: the parser must not crash, and a matched frame has an
// address with its 0x and an offset of decimal digits (of any length).
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "JxFrameParser_p.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const JxFrameParser parser;
    const QString text = QString::fromLatin1(reinterpret_cast<const char *>(data), qsizetype(size));
    JxFrame frame;
    if (parser.parse(text, &frame)) {
        if (!frame.address.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            std::abort();
        QString offset = frame.offset;
        if (offset.startsWith(QLatin1Char('-')))
            offset.remove(0, 1);
        for (QChar c : offset)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                std::abort();
    }
    return 0;
}
