// Any frame text: the parser must not crash, and a matched frame has an
// address with its 0x and a decimal offset.
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "JxFrameParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const JxFrameParser parser;
    const QString text = QString::fromLatin1(reinterpret_cast<const char *>(data), qsizetype(size));
    JxFrame frame;
    if (parser.parse(text, &frame)) {
        if (!frame.address.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            std::abort();
        bool ok = false;
        QString offset = frame.offset;
        if (offset.startsWith(QLatin1Char('-')))
            offset.remove(0, 1);
        offset.toULongLong(&ok);
        if (!ok && !offset.isEmpty())
            std::abort();
    }
    return 0;
}
