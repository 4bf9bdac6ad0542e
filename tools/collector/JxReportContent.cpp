// SPDX-License-Identifier: MIT
#include "JxReportContent.h"

#include "JxArchiveReader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>
#include <cstring>

namespace {

// Texts from the archive pass through here on their way into the report, so a single very long
// value keeps only its first MaxTextLength characters. Shorter text comes back whole.
QString bounded(QStringView text)
{
    return text.left(JxReportContent::MaxTextLength).toString();
}

// The XML reader checks each attribute of an element against all before
// it, so an element with very many costs time by their square. Counted
// here first, in one pass, before the reader sees them.
bool markupBounded(const QByteArray &data, QLatin1String part, QString *why)
{
    // The scan jumps from one '<' to the next with memchr, so text between tags costs little. It
    // checks no syntax: broken markup passes here and is left for the XML reader to refuse.
    const char *p = data.constData();
    const char *const end = p + data.size();
    // Moves p just behind the next marker. Without one it moves to the end, where memchr gets zero
    // bytes, finds nothing and ends the loop.
    auto skipPast = [&](QByteArrayView marker) {
        const qsizetype at = QByteArrayView(p, end - p).indexOf(marker);
        p = at < 0 ? end : p + at + marker.size();
    };
    while ((p = static_cast<const char *>(memchr(p, '<', size_t(end - p)))) != nullptr) {
        ++p;
        const QByteArrayView rest(p, end - p);
        // Comments, CDATA sections and processing instructions are skipped whole, because a '=' or
        // '>' inside them belongs to no element.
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
        // An unquoted '=' stands for one attribute. In <a x="1=2" y='>'> the count ends at 2: the
        // '=' and the '>' inside quotes are passed over, and only the last '>' ends the tag.
        int attributes = 0;
        char quote = 0;
        for (; p < end; ++p) {
            const char c = *p;
            if (quote) {
                // Only the same kind of quote closes a value, so an apostrophe inside double
                // quotes changes nothing.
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
        // The data ended inside a tag, so there is nothing more to count.
        if (p >= end)
            break;
    }
    return true;
}

// Fills the report from crashrpt.xml by remembering the element opened last and adding its text to
// the matching field. Elements are matched by name alone, at whatever depth they stand. On an
// error it returns false with why set, and the fields filled so far stay.
bool readDescriptor(const QByteArray &data, JxReportContent *report)
{
    QXmlStreamReader xml(data);
    QString element;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::DTD:
            // No entity of a stranger's gets expanded.
            xml.raiseError(QStringLiteral("a DTD in a report"));
            // This leaves only the switch. The loop ends because a raised error makes atEnd()
            // true, and hasError() below then reports it.
            break;
        case QXmlStreamReader::StartElement:
            element = xml.name().toString();
            break;
        case QXmlStreamReader::EndElement:
            // Without this, the line breaks and indentation after a closing tag would be added to
            // the field just read.
            element.clear();
            break;
        case QXmlStreamReader::Characters:
            // Added rather than assigned, since the reader may hand out one element's text in
            // several pieces, for instance around a comment.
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
    // Also true for XML that is malformed or stops too early, not just for the DTD refused above.
    if (xml.hasError()) {
        report->why = QStringLiteral("crashrpt.xml: ") + xml.errorString();
        return false;
    }
    return true;
}

// Fills the report from crashinfo.xml, where the data sits in attributes. Frame elements occur
// both in the crash's call stack and in the list of threads, so two flags and an index keep track
// of where the reader is. Too many modules or call stack frames refuse the report, while too many
// threads or thread frames only shorten it.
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
        // End tags are handled before the filter below, which lets only start tags through. An
        // element closed in place, such as <Frame/>, also yields an end tag, so these resets
        // happen for it too.
        if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("CallStack"))
            inCallStack = false;
        if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("Threads"))
            inThreads = false;
        // From here on an Inline has no frame to belong to, until the next call stack Frame opens.
        if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("Frame"))
            frameAt = -1;
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = xml.name();
        const QXmlStreamAttributes attributes = xml.attributes();
        // A missing attribute gives an empty string, so the branches below need no test for it.
        auto value = [&attributes](const char *attribute) {
            return bounded(attributes.value(QLatin1String(attribute)));
        };
        if (name == QLatin1String("ExceptionRecord")) {
            report->reason = value("Reason");
            report->crashTime = value("DateTime");
        } else if (name == QLatin1String("OperatingSystem") || name == QLatin1String("Processor")) {
            // The attributes are kept under whatever names they have, with the element's name in
            // front to tell the two elements apart: Count="8" on Processor becomes the pair
            // "Processor Count" and "8".
            for (const QXmlStreamAttribute &attribute : attributes)
                report->systemInfo.append({name.toString() + QLatin1Char(' ') + attribute.name().toString(),
                                           bounded(attribute.value())});
        } else if (name == QLatin1String("Module")) {
            // Tested before appending, so the list never grows beyond MaxModules. The break leaves
            // the reading loop itself, and the raised error makes the function return false below.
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
            // Starts from what the log says about itself; the limits below can only turn it to
            // true.
            report->threadsCut = value("Cut") == QLatin1String("true");
        } else if (name == QLatin1String("Thread") && inThreads) {
            // More than the library writes is cut, not refused: the rest
            // of the report is still worth reading.
            if (report->threads.size() >= JxReportContent::MaxThreads) {
                report->threadsCut = true;
                // With the flag off, the remaining Thread elements and their frames fail the tests
                // of these branches, and reading goes on with the rest of the log.
                inThreads = false;
                continue;
            }
            report->threads.append({value("Id"), value("Name"), value("Crashed") == QLatin1String("true"), value("Problem"), {}});
        } else if (name == QLatin1String("Frame") && inThreads && !report->threads.isEmpty()) {
            // Frames go to the thread appended last. This branch stands before the one for the
            // call stack and leaves frameAt at -1, so an Inline inside a thread's frame is
            // ignored.
            JxCrashFrames &frames = report->threads.last().frames;
            if (frames.size() >= JxReportContent::MaxThreadFrames) {
                // Only this thread's remaining frames are dropped. inThreads stays set, so the
                // threads after it are still read.
                report->threadsCut = true;
                continue;
            }
            JxCrashFrame frame;
            frame.module = value("ModuleName");
            frame.function = value("Function");
            frame.offset = value("Offset");
            frame.address = value("Address");
            frame.file = value("File");
            // A missing or non-numeric line gives 0, which framesToJson takes as no line and
            // leaves out.
            frame.line = attributes.value(QLatin1String("Line")).toInt();
            frames.append(frame);
        } else if (name == QLatin1String("Inline") && frameAt >= 0) {
            // Inlined functions count toward MaxFrames just like real frames, as both go into the
            // same list.
            if (report->frames.size() >= JxReportContent::MaxFrames) {
                xml.raiseError(QStringLiteral("more than %1 frames").arg(JxReportContent::MaxFrames));
                break;
            }
            // Innermost first, before the frame they were inlined into.
            JxCrashFrame inlined;
            inlined.inlined = true;
            // The inlined function takes its module from the frame it belongs to. That frame has
            // to be looked up before the insert below moves it.
            inlined.module = report->frames.at(frameAt).module;
            inlined.function = value("Function");
            inlined.file = value("File");
            inlined.line = attributes.value(QLatin1String("Line")).toInt();
            // The insert pushes the real frame one place down and frameAt follows it. With the
            // frame at 3, the first Inline lands at 3 and the frame moves to 4; the second lands
            // at 4 and the frame moves to 5. The Inline elements so keep their order from the log.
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
            // Taken before the append, when the size is still the index the new frame is about to
            // get.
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

// Opens the archive, lists its files, then parses whichever of the two XML parts it holds. One
// part is enough, but a part that is there and fails ends the reading. The caller then gets what
// was gathered so far, with why telling the reason and readable not set.
JxReportContent JxReportContent::read(const QByteArray &archive)
{
    JxReportContent report;
    JxArchiveReader reader;
    if (!reader.open(archive)) {
        report.why = reader.error();
        return report;
    }
    // Listed before any parsing, so the file names are there even when a part turns out to be
    // unreadable.
    for (const JxArchiveReader::Entry &entry : reader.entries())
        report.files.append({entry.name, entry.size});

    struct Part
    {
        const char *name;
        bool (*parse)(const QByteArray &, JxReportContent *);
    };
    // The descriptor comes first, so when both parts are broken its error is the one reported.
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
        // The order matters: the parser must not see data that markupBounded has turned down.
        // Whichever of the two fails has already set why.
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

// Reads one file by its name in the archive, opening the archive anew on each call. False means
// that the archive does not open, that it has no such file, or that reading the file failed; no
// reason is passed on.
bool JxReportContent::readFile(const QByteArray &archive, const QString &name, qint64 maxBytes, QByteArray *data,
                               bool *truncated)
{
    JxArchiveReader reader;
    if (!reader.open(archive))
        return false;
    const JxArchiveReader::Entry *entry = reader.find(name);
    return entry && reader.read(*entry, maxBytes, data, truncated);
}

namespace {

// PostgreSQL's text refuses NUL, and a null string would be bound as NULL.
QString storable(const QString &text)
{
    QString out = text;
    out.remove(QChar(0));
    // Qt tells a null string from an empty one, and only the null one would become NULL. It is
    // swapped for an empty string that is not null.
    return out.isNull() ? QStringLiteral("") : out;
}

// What the details may still take, counted in characters; once an item does
// not fit, none after it goes in, so a cut list only lacks its end.
class Budget
{
public:
    explicit Budget(qsizetype characters)
        : m_left(characters)
    {
    }
    bool take(std::initializer_list<QStringView> texts)
    {
        // An estimate of the JSON around the texts, with 4 for each text's quotes and separators.
        // A pair of 15 and 1 characters costs 8 + 19 + 5 = 32.
        qsizetype cost = 8; // the item's brackets and separators
        for (const QStringView text : texts)
            cost += text.size() + 4;
        // The cut is sticky: with 40 left, an item of 50 is refused, and a later one of 20 is
        // refused as well although it would fit.
        if (m_cut || cost > m_left) {
            m_cut = true;
            return false;
        }
        m_left -= cost;
        return true;
    }
    bool cut() const { return m_cut; }

private:
    qsizetype m_left;
    bool m_cut = false;
};

// Writes each pair as a two-element array and stops at the first one the budget refuses. The
// budget is shared with the other lists, so what is spent here is missing there.
QJsonArray pairsToJson(const QList<QPair<QString, QString>> &pairs, Budget *budget)
{
    QJsonArray array;
    for (const auto &pair : pairs) {
        if (!budget->take({pair.first, pair.second}))
            break;
        array.append(QJsonArray{pair.first, pair.second});
    }
    return array;
}

// Reads what pairsToJson wrote. A value that is not an array gives an empty list, and a missing
// element gives an empty string.
QList<QPair<QString, QString>> pairsFromJson(const QJsonValue &value)
{
    QList<QPair<QString, QString>> pairs;
    for (const QJsonValue &item : value.toArray()) {
        const QJsonArray pair = item.toArray();
        pairs.append({pair.at(0).toString(), pair.at(1).toString()});
    }
    return pairs;
}

// Builds the details with lists worth at most the given number of estimated characters. The lists
// draw on one budget in the order they are built, so the threads, coming last, are the first to
// lose items. The application's name and version, the operating system, the reason and the call
// stack's frames are not part of the details.
QByteArray detailsWithin(const JxReportContent &c, qsizetype characters)
{
    Budget budget(characters);
    // The single texts are bounded by the reading; only the lists can grow.
    QJsonObject details{{QStringLiteral("v"), 1},
                        {QStringLiteral("image"), c.imageName},
                        {QStringLiteral("utc"), c.systemTime},
                        {QStringLiteral("local"), c.crashTime},
                        {QStringLiteral("message"), QJsonArray{c.message.kind, c.message.text, c.message.type}}};
    details.insert(QLatin1String("system"), pairsToJson(c.systemInfo, &budget));
    QJsonArray files;
    for (const auto &file : c.files) {
        // The ten zeros stand in for the digits of the file's size, which is written as a number
        // and has no text to measure.
        if (!budget.take({file.first, QStringView(u"0000000000")}))
            break;
        files.append(QJsonArray{file.first, double(file.second)});
    }
    details.insert(QLatin1String("files"), files);
    details.insert(QLatin1String("registers"), pairsToJson(c.registers, &budget));
    QJsonArray modules;
    for (const JxReportContent::Module &module : c.modules) {
        if (!budget.take({module.path, module.buildId, module.base, module.size}))
            break;
        modules.append(QJsonArray{module.path, module.buildId, module.base, module.size});
    }
    details.insert(QLatin1String("modules"), modules);
    QJsonArray threads;
    for (const JxReportContent::Thread &thread : c.threads) {
        // The thread itself is paid for before its frames. When the budget runs out among the
        // frames, the thread is still written with those that fit, and the sticky cut then stops
        // the loop at the next thread.
        if (!budget.take({thread.id, thread.name, thread.problem}))
            break;
        JxCrashFrames frames;
        for (const JxCrashFrame &frame : thread.frames) {
            if (!budget.take({frame.module, frame.function, frame.offset, frame.address, frame.file}))
                break;
            frames.append(frame);
        }
        threads.append(QJsonObject{{QStringLiteral("id"), thread.id},
                                   {QStringLiteral("name"), thread.name},
                                   {QStringLiteral("crashed"), thread.crashed},
                                   {QStringLiteral("problem"), thread.problem},
                                   {QStringLiteral("frames"), JxReportContent::framesToJson(frames)}});
    }
    details.insert(QLatin1String("threads"), threads);
    // This tells that threads or frames were dropped while the log was read; "cut" below tells
    // that the budget dropped items here.
    details.insert(QLatin1String("threadsCut"), c.threadsCut);
    // Has to be asked after the last list, since any of them may have set it.
    details.insert(QLatin1String("cut"), budget.cut());
    return QJsonDocument(details).toJson(QJsonDocument::Compact);
}

} // namespace

QByteArray JxReportContent::details() const
{
    // Each round builds the JSON anew with half the budget of the one before. The halving reaches
    // 0 in the end, where every item is refused because it costs at least 8, and that result is
    // returned whatever its size. So the loop always ends.
    for (qsizetype characters = MaxDetailsBytes;; characters /= 2) {
        // Escapes and characters beyond ASCII take more bytes than the
        // budget counts: then less of the lists goes in.
        QByteArray json = detailsWithin(*this, characters);
        if (json.size() <= MaxDetailsBytes || characters == 0)
            return json;
    }
}

// Reads back what details() wrote. When it returns false, content is untouched. On success it
// replaces only the fields the details hold, so the caller's other fields, such as the reason and
// the call stack, stay as they were.
bool JxReportContent::fromDetails(const QByteArray &json, JxReportContent *content)
{
    if (json.isEmpty())
        return false;
    const QJsonObject details = QJsonDocument::fromJson(json).object();
    // Malformed JSON ends here too: it parses to an empty object, whose missing "v" reads as 0.
    if (details.value(QLatin1String("v")).toInt() != 1)
        return false;
    JxReportContent &c = *content;
    c.imageName = details.value(QLatin1String("image")).toString();
    c.systemTime = details.value(QLatin1String("utc")).toString();
    c.crashTime = details.value(QLatin1String("local")).toString();
    const QJsonArray message = details.value(QLatin1String("message")).toArray();
    c.message = {message.at(0).toString(), message.at(1).toString(), message.at(2).toString()};
    c.systemInfo = pairsFromJson(details.value(QLatin1String("system")));
    // The lists that are appended to are emptied first, so that filling the same object twice does
    // not double them.
    c.files.clear();
    for (const QJsonValue &item : details.value(QLatin1String("files")).toArray()) {
        const QJsonArray file = item.toArray();
        // JSON numbers are read here as doubles, which hold whole numbers exactly up to 2^53, so
        // file sizes below that come back unchanged.
        c.files.append({file.at(0).toString(), qint64(file.at(1).toDouble())});
    }
    c.registers = pairsFromJson(details.value(QLatin1String("registers")));
    c.modules.clear();
    for (const QJsonValue &item : details.value(QLatin1String("modules")).toArray()) {
        const QJsonArray module = item.toArray();
        c.modules.append({module.at(0).toString(), module.at(1).toString(), module.at(2).toString(),
                          module.at(3).toString()});
    }
    c.threads.clear();
    for (const QJsonValue &item : details.value(QLatin1String("threads")).toArray()) {
        const QJsonObject thread = item.toObject();
        c.threads.append({thread.value(QLatin1String("id")).toString(), thread.value(QLatin1String("name")).toString(),
                          thread.value(QLatin1String("crashed")).toBool(),
                          thread.value(QLatin1String("problem")).toString(),
                          framesFromJson(thread.value(QLatin1String("frames")).toArray())});
    }
    c.threadsCut = details.value(QLatin1String("threadsCut")).toBool();
    c.detailsCut = details.value(QLatin1String("cut")).toBool();
    return true;
}

// One object per frame, with one-letter keys as they repeat for every frame. Only the function is
// always written; empty texts, a line of 0 and a false inlined flag are left out. framesFromJson
// relies on the same keys, so both have to change together.
QJsonArray JxReportContent::framesToJson(const JxCrashFrames &frames)
{
    QJsonArray array;
    for (const JxCrashFrame &frame : frames) {
        QJsonObject object{{QStringLiteral("f"), storable(frame.function)}};
        auto add = [&object](const char *key, const QString &value) {
            if (!value.isEmpty())
                object.insert(QLatin1String(key), storable(value));
        };
        add("m", frame.module);
        add("o", frame.offset);
        add("a", frame.address);
        add("s", frame.file);
        if (frame.line > 0)
            object.insert(QStringLiteral("l"), frame.line);
        if (frame.inlined)
            object.insert(QStringLiteral("i"), true);
        array.append(object);
    }
    return array;
}

// A key that framesToJson left out reads back as an empty text, 0 or false, which is just the
// value it was left out for. A value that is not an object becomes a frame with everything empty.
JxCrashFrames JxReportContent::framesFromJson(const QJsonArray &array)
{
    JxCrashFrames frames;
    for (const QJsonValue &value : array) {
        const QJsonObject object = value.toObject();
        JxCrashFrame frame;
        frame.function = object.value(QLatin1String("f")).toString();
        frame.module = object.value(QLatin1String("m")).toString();
        frame.offset = object.value(QLatin1String("o")).toString();
        frame.address = object.value(QLatin1String("a")).toString();
        frame.file = object.value(QLatin1String("s")).toString();
        frame.line = object.value(QLatin1String("l")).toInt();
        frame.inlined = object.value(QLatin1String("i")).toBool();
        frames.append(frame);
    }
    return frames;
}
