// SPDX-License-Identifier: MIT
// What the collector reads out of a stranger's archive: any bytes, as an
// archive or as the crash log inside one, are read without a fault, within
// the bounds, and give a signature within its length.
#include <QBuffer>
#include <cstdint>
#include <cstdlib>

#include "CJxZipWriter_p.h"
#include "JxCrashSignature.h"
#include "JxReportContent.h"

static void check(const JxReportContent &content)
{
    if (content.frames.size() > JxReportContent::MaxFrames)
        std::abort();
    if (content.readable != content.why.isEmpty())
        std::abort();
    if (JxCrashSignature::compute(content.frames).size() > JxCrashSignature::MaxLength)
        std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    check(JxReportContent::read(input));

    QByteArray archive;
    QBuffer buffer(&archive);
    buffer.open(QIODevice::WriteOnly);
    {
        CJxZipWriter writer(&buffer);
        writer.addFile(QStringLiteral("crashinfo.xml"), input);
        writer.close();
    }
    const JxReportContent content = JxReportContent::read(archive);
    check(content);
    QByteArray file;
    bool truncated = false;
    if (!JxReportContent::readFile(archive, QStringLiteral("crashinfo.xml"), 1 << 20, &file, &truncated)
        || file != input.left(1 << 20))
        std::abort();
    return 0;
}
