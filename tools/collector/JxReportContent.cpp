// SPDX-License-Identifier: MIT
#include "JxReportContent.h"

#include "JxArchiveReader.h"

#include <QXmlStreamReader>
#include <cstring>

namespace {

QString bounded(QStringView text)
{
    return text.left(JxReportContent::MaxTextLength).toString();
}

// The XML reader checks each attribute of an element against all before
// it, so an element with very many costs time by their square. Counted
// here first, in one pass, before the reader sees them.
bool markupBounded(const QByteArray &data, QLatin1String part, QString *why)
{
    const char *p = data.constData();
    const char *const end = p + data.size();
    auto skipPast = [&](QByteArrayView marker) {
        const qsizetype at = QByteArrayView(p, end - p).indexOf(marker);
        p = at < 0 ? end : p + at + marker.size();
    };
    while ((p = static_cast<const char *>(memchr(p, '<', size_t(end - p)))) != nullptr) {
        ++p;
        const QByteArrayView rest(p, end - p);
        if (rest.startsWith("!--")) {
            skipPast("-->");
            continue;
        }
        if (rest.startsWith("![CDATA[")) {
            skipPast("]]>");
            continue;
        }
        if (rest.startsWith("?")) {
            skipPast("?>");
            continue;
        }
        int attributes = 0;
        char quote = 0;
        for (; p < end; ++p) {
            const char c = *p;
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '=') {
                if (++attributes > JxReportContent::MaxAttributes) {
                    *why = part + QStringLiteral(": more than %1 attributes on one element")
                                      .arg(JxReportContent::MaxAttributes);
                    return false;
                }
            } else if (c == '>') {
                break;
            }
        }
        if (p >= end)
            break;
    }
    return true;
}

bool readDescriptor(const QByteArray &data, JxReportContent *report)
{
    QXmlStreamReader xml(data);
    QString element;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::DTD:
            // No entity of a stranger's gets expanded.
            xml.raiseError(QStringLiteral("a DTD in a report"));
            break;
        case QXmlStreamReader::StartElement:
            element = xml.name().toString();
            break;
        case QXmlStreamReader::EndElement:
            element.clear();
            break;
        case QXmlStreamReader::Characters:
            if (element == QLatin1String("AppName"))
                report->appName += bounded(xml.text());
            else if (element == QLatin1String("AppVersion"))
                report->appVersion += bounded(xml.text());
            else if (element == QLatin1String("ImageName"))
                report->imageName += bounded(xml.text());
            else if (element == QLatin1String("OperatingSystem"))
                report->operatingSystem += bounded(xml.text());
            else if (element == QLatin1String("SystemTimeUTC"))
                report->systemTime += bounded(xml.text());
            break;
        default:
            break;
        }
    }
    if (xml.hasError()) {
        report->why = QStringLiteral("crashrpt.xml: ") + xml.errorString();
        return false;
    }
    return true;
}

bool readCrashLog(const QByteArray &data, JxReportContent *report)
{
    QXmlStreamReader xml(data);
    bool inCallStack = false;
    bool inThreads = false;
    qsizetype frameAt = -1; // where the Frame being read is in the list
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::DTD) {
            xml.raiseError(QStringLiteral("a DTD in a report"));
            break;
        }
        if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("CallStack"))
            inCallStack = false;
        if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("Threads"))
            inThreads = false;
        if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("Frame"))
            frameAt = -1;
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = xml.name();
        const QXmlStreamAttributes attributes = xml.attributes();
        auto value = [&attributes](const char *attribute) {
            return bounded(attributes.value(QLatin1String(attribute)));
        };
        if (name == QLatin1String("ExceptionRecord")) {
            report->reason = value("Reason");
            report->crashTime = value("DateTime");
        } else if (name == QLatin1String("OperatingSystem") || name == QLatin1String("Processor")) {
            for (const QXmlStreamAttribute &attribute : attributes)
                report->systemInfo.append({name.toString() + QLatin1Char(' ') + attribute.name().toString(),
                                           bounded(attribute.value())});
        } else if (name == QLatin1String("Module")) {
            if (report->modules.size() >= JxReportContent::MaxModules) {
                xml.raiseError(QStringLiteral("more than %1 modules").arg(JxReportContent::MaxModules));
                break;
            }
            report->modules.append({value("Path"), value("BuildId"), value("Base"), value("Size")});
        } else if (name == QLatin1String("CallStack")) {
            inCallStack = true;
        } else if (name == QLatin1String("Message")) {
            report->message = {value("Kind"), value("Text"), value("Type")};
        } else if (name == QLatin1String("Registers")) {
            for (const QXmlStreamAttribute &attribute : attributes)
                report->registers.append({bounded(attribute.name()), bounded(attribute.value())});
        } else if (name == QLatin1String("Threads")) {
            inThreads = true;
            report->threadsCut = value("Cut") == QLatin1String("true");
        } else if (name == QLatin1String("Thread") && inThreads) {
            // More than the library writes is cut, not refused: the rest
            // of the report is still worth reading.
            if (report->threads.size() >= JxReportContent::MaxThreads) {
                report->threadsCut = true;
                inThreads = false;
                continue;
            }
            report->threads.append({value("Id"), value("Name"), value("Crashed") == QLatin1String("true"), value("Problem"), {}});
        } else if (name == QLatin1String("Frame") && inThreads && !report->threads.isEmpty()) {
            JxCrashFrames &frames = report->threads.last().frames;
            if (frames.size() >= JxReportContent::MaxThreadFrames) {
                report->threadsCut = true;
                continue;
            }
            JxCrashFrame frame;
            frame.module = value("ModuleName");
            frame.function = value("Function");
            frame.offset = value("Offset");
            frame.address = value("Address");
            frame.file = value("File");
            frame.line = attributes.value(QLatin1String("Line")).toInt();
            frames.append(frame);
        } else if (name == QLatin1String("Inline") && frameAt >= 0) {
            if (report->frames.size() >= JxReportContent::MaxFrames) {
                xml.raiseError(QStringLiteral("more than %1 frames").arg(JxReportContent::MaxFrames));
                break;
            }
            // Innermost first, before the frame they were inlined into.
            JxCrashFrame inlined;
            inlined.inlined = true;
            inlined.module = report->frames.at(frameAt).module;
            inlined.function = value("Function");
            inlined.file = value("File");
            inlined.line = attributes.value(QLatin1String("Line")).toInt();
            report->frames.insert(frameAt++, inlined);
        } else if (name == QLatin1String("Frame") && inCallStack) {
            if (report->frames.size() >= JxReportContent::MaxFrames) {
                xml.raiseError(QStringLiteral("more than %1 frames").arg(JxReportContent::MaxFrames));
                break;
            }
            JxCrashFrame frame;
            if (attributes.hasAttribute(QLatin1String("Call"))) {
                // A frame the capture could not take apart keeps its text.
                frame.function = value("Call");
            } else {
                frame.module = value("ModuleName");
                frame.function = value("Function");
                frame.offset = value("Offset");
                frame.address = value("Address");
                frame.file = value("File");
                frame.line = attributes.value(QLatin1String("Line")).toInt();
            }
            frameAt = report->frames.size();
            report->frames.append(frame);
        }
    }
    if (xml.hasError()) {
        report->why = QStringLiteral("crashinfo.xml: ") + xml.errorString();
        return false;
    }
    return true;
}

} // namespace

JxReportContent JxReportContent::read(const QByteArray &archive)
{
    JxReportContent report;
    JxArchiveReader reader;
    if (!reader.open(archive)) {
        report.why = reader.error();
        return report;
    }
    for (const JxArchiveReader::Entry &entry : reader.entries())
        report.files.append({entry.name, entry.size});

    struct Part
    {
        const char *name;
        bool (*parse)(const QByteArray &, JxReportContent *);
    };
    static const Part parts[] = {{"crashrpt.xml", readDescriptor}, {"crashinfo.xml", readCrashLog}};
    bool any = false;
    for (const Part &part : parts) {
        const JxArchiveReader::Entry *entry = reader.find(QLatin1String(part.name));
        if (!entry)
            continue;
        QByteArray data;
        if (!reader.read(*entry, MaxXmlBytes, &data)) {
            report.why = reader.error();
            return report;
        }
        if (!markupBounded(data, QLatin1String(part.name), &report.why) || !part.parse(data, &report))
            return report;
        any = true;
    }
    if (!any) {
        report.why = QStringLiteral("neither crashrpt.xml nor crashinfo.xml in the archive");
        return report;
    }
    report.readable = true;
    return report;
}

bool JxReportContent::readFile(const QByteArray &archive, const QString &name, qint64 maxBytes, QByteArray *data,
                               bool *truncated)
{
    JxArchiveReader reader;
    if (!reader.open(archive))
        return false;
    const JxArchiveReader::Entry *entry = reader.find(name);
    return entry && reader.read(*entry, maxBytes, data, truncated);
}
