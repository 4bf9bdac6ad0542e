// SPDX-License-Identifier: MIT
#include "JxReportContent.h"
#include "JxReportKind.h"

#include "JxArchiveReader.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamWriter>
#include <QCborValue>
#include <QXmlStreamReader>
#include <cstring>

namespace {

// Turns an uploaded archive into a JxReportContent, and that into a compact CBOR record and back.
// read opens the archive, lists its files and runs each of the two XML parts through markupBounded
// and then its parser; a failure leaves readable false and the reason in why. details writes the
// record and fromDetails reads it by key and array position, so the two must change together. The
// record leaves out the crash stack in frames, the reason, the operating system and the
// application's name and version, while readFile fetches a single entry straight from the archive.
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
    // A missing end marker moves p to the end of the data. memchr then searches zero bytes and the
    // scan is over, which leaves the broken markup for the XML reader to report.
    auto skipPast = [&](QByteArrayView marker) {
        const qsizetype at = QByteArrayView(p, end - p).indexOf(marker);
        p = at < 0 ? end : p + at + marker.size();
    };
    while ((p = static_cast<const char *>(memchr(p, '<', size_t(end - p)))) != nullptr) {
        ++p;
        const QByteArrayView rest(p, end - p);
        // Comments, CDATA sections and processing instructions are skipped whole, because they may
        // hold any number of "=" and "<" that are no markup.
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
            // Inside quotes only the same quote character means anything, so an element <a
            // x="1=2>3" y='4'> counts two attributes and ends at its last character.
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '=') {
                // Every "=" outside quotes counts as one attribute, whether or not the markup is
                // well formed. The count starts again with each element.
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
        // raiseError makes atEnd true, so the loop ends here and the hasError check below turns
        // the text into why.
        case QXmlStreamReader::DTD:
            // No entity of a stranger's gets expanded.
            xml.raiseError(QStringLiteral("a DTD in a report"));
            break;
        case QXmlStreamReader::StartElement:
            element = xml.name().toString();
            break;
        // Forgotten at any end tag, so the white space between two elements is not added to the
        // text of the one before.
        case QXmlStreamReader::EndElement:
            element.clear();
            break;
        case QXmlStreamReader::Characters: {
            // A text may come in many pieces (CDATA sections, say): the
            // bound is on the whole.
            auto append = [&xml](QString *to) {
                *to += xml.text().left(qMax<qsizetype>(0, JxReportContent::MaxTextLength - to->size()));
            };
            // The room left shrinks with each piece: under a limit of 100, a piece of 70
            // characters leaves 30 for the next, and whatever follows adds nothing.
            if (element == QLatin1String("AppName"))
                append(&report->appName);
            else if (element == QLatin1String("AppVersion"))
                append(&report->appVersion);
            else if (element == QLatin1String("ImageName"))
                append(&report->imageName);
            else if (element == QLatin1String("OperatingSystem"))
                append(&report->operatingSystem);
            else if (element == QLatin1String("SystemTimeUTC"))
                append(&report->systemTime);
            else if (element == QLatin1String("ReportKind"))
                report->kind = JxReportKind::normalized(xml.text());
            break;
        }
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

// Where in crashinfo.xml the reader is.
struct CrashLogPlace
{
    // Both the CallStack and the Threads hold elements named Frame; these two flags decide which
    // list a Frame goes to.
    bool inCallStack = false;
    bool inThreads = false;
    // It stays -1 outside a Frame of the CallStack, and that is how an Inline anywhere else is
    // ignored.
    qsizetype frameAt = -1; // where the Frame being read is in the list
};

// An attribute that is absent gives an empty string, the same as one that is empty.
QString attributeOf(const QXmlStreamAttributes &attributes, const char *attribute)
{
    return bounded(attributes.value(QLatin1String(attribute)));
}

// A Frame element, of the crashing thread's stack or of any thread.
JxCrashFrame frameOf(const QXmlStreamAttributes &attributes)
{
    JxCrashFrame frame;
    frame.module = attributeOf(attributes, "ModuleName");
    frame.function = attributeOf(attributes, "Function");
    frame.offset = attributeOf(attributes, "Offset");
    frame.address = attributeOf(attributes, "Address");
    frame.file = attributeOf(attributes, "File");
    // Absent or malformed numbers give 0, which is also the field's default.
    frame.line = attributes.value(QLatin1String("Line")).toInt();
    return frame;
}

// Thread, Frame and Inline: false when the report is refused.
bool readStackElement(QXmlStreamReader &xml, CrashLogPlace &place, JxReportContent *report)
{
    const QStringView name = xml.name();
    const QXmlStreamAttributes attributes = xml.attributes();
    auto value = [&attributes](const char *attribute) { return attributeOf(attributes, attribute); };
    if (name == QLatin1String("Thread") && place.inThreads) {
        // More than the library writes is cut, not refused: the rest
        // of the report is still worth reading.
        if (report->threads.size() >= JxReportContent::MaxThreads) {
            report->threadsCut = true;
            // This also skips the frames of the thread that found no room; with the flag still set
            // they would be appended to the last thread that was kept.
            place.inThreads = false;
            return true;
        }
        // The frames start empty and are filled by the Frame elements that follow, each going to
        // the last thread in the list.
        report->threads.append({value("Id"), value("Name"), value("Crashed") == QLatin1String("true"), value("Problem"), {}});
    } else if (name == QLatin1String("Frame") && place.inThreads && !report->threads.isEmpty()) {
        JxCrashFrames &frames = report->threads.last().frames;
        // Only this thread loses its further frames; the next Thread element starts a list of its
        // own.
        if (frames.size() >= JxReportContent::MaxThreadFrames) {
            report->threadsCut = true;
            return true;
        }
        frames.append(frameOf(attributes));
    } else if (name == QLatin1String("Inline") && place.frameAt >= 0) {
        // Inlined functions and real frames share one limit. Passing it refuses the report, unlike
        // the limits on threads, which only cut.
        if (report->frames.size() >= JxReportContent::MaxFrames) {
            xml.raiseError(QStringLiteral("more than %1 frames").arg(JxReportContent::MaxFrames));
            return false;
        }
        // Innermost first, before the frame they were inlined into.
        JxCrashFrame inlined;
        inlined.inlined = true;
        // The frame being read sits at frameAt and lends its module to the inlined one.
        inlined.module = report->frames.at(place.frameAt).module;
        inlined.function = value("Function");
        inlined.file = value("File");
        inlined.line = attributes.value(QLatin1String("Line")).toInt();
        // The insert pushes the frame being read one place on, and frameAt follows it. With A and
        // B in the list and B at 1, inlined x and then y give A, x, y, B, and frameAt goes 1, 2,
        // 3.
        report->frames.insert(place.frameAt++, inlined);
    } else if (name == QLatin1String("Frame") && place.inCallStack) {
        if (report->frames.size() >= JxReportContent::MaxFrames) {
            xml.raiseError(QStringLiteral("more than %1 frames").arg(JxReportContent::MaxFrames));
            return false;
        }
        JxCrashFrame frame;
        if (attributes.hasAttribute(QLatin1String("Call"))) {
            // A frame the capture could not take apart keeps its text.
            frame.function = value("Call");
        } else {
            frame = frameOf(attributes);
        }
        // The size before the append is the new frame's position. An index is kept rather than a
        // pointer, since later inserts may move the list's memory.
        place.frameAt = report->frames.size();
        report->frames.append(frame);
    }
    return true;
}

// One start element: false when the report is refused.
bool readCrashLogElement(QXmlStreamReader &xml, CrashLogPlace &place, JxReportContent *report)
{
    const QStringView name = xml.name();
    const QXmlStreamAttributes attributes = xml.attributes();
    auto value = [&attributes](const char *attribute) { return attributeOf(attributes, attribute); };
    if (name == QLatin1String("ExceptionRecord")) {
        report->reason = value("Reason");
        report->crashTime = value("DateTime");
    } else if (name == QLatin1String("OperatingSystem") || name == QLatin1String("Processor")) {
        // Each attribute becomes one row labelled with element and attribute: Name on Processor is
        // kept as "Processor Name".
        for (const QXmlStreamAttribute &attribute : attributes)
            report->systemInfo.append({name.toString() + QLatin1Char(' ') + attribute.name().toString(),
                                       bounded(attribute.value())});
    } else if (name == QLatin1String("Module")) {
        if (report->modules.size() >= JxReportContent::MaxModules) {
            xml.raiseError(QStringLiteral("more than %1 modules").arg(JxReportContent::MaxModules));
            return false;
        }
        report->modules.append({value("Path"), value("BuildId"), value("Base"), value("Size")});
    } else if (name == QLatin1String("CallStack")) {
        place.inCallStack = true;
    } else if (name == QLatin1String("Message")) {
        report->message = {value("Kind"), value("Text"), value("Type")};
    } else if (name == QLatin1String("Freeze")) {
        bool ok = false;
        const qint64 ms = attributes.value(QLatin1String("DurationMs")).toLongLong(&ok);
        // A duration that is absent, malformed or negative becomes -1, so that 0 remains a real
        // value.
        report->freezeMs = ok && ms >= 0 ? ms : -1;
        report->freezeEnded = value("Ended") == QLatin1String("true");
    } else if (name == QLatin1String("UnexpectedEnd")) {
        report->endCause = value("Cause");
    } else if (name == QLatin1String("Registers")) {
        for (const QXmlStreamAttribute &attribute : attributes)
            report->registers.append({bounded(attribute.name()), bounded(attribute.value())});
    } else if (name == QLatin1String("Threads")) {
        place.inThreads = true;
        // Set from the attribute when the element opens; readStackElement can still turn it to
        // true afterwards when it drops threads or frames itself.
        report->threadsCut = value("Cut") == QLatin1String("true");
    } else {
        // Elements unknown there as well are passed over and do not fail the report.
        return readStackElement(xml, place, report);
    }
    return true;
}

bool readCrashLog(const QByteArray &data, JxReportContent *report)
{
    QXmlStreamReader xml(data);
    CrashLogPlace place;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::DTD) {
            xml.raiseError(QStringLiteral("a DTD in a report"));
            break;
        }
        if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("CallStack"))
            place.inCallStack = false;
        if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("Threads"))
            place.inThreads = false;
        // The end of a thread's Frame comes through here too, harmlessly, as such a frame never
        // sets frameAt.
        if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("Frame"))
            place.frameAt = -1;
        // Each refusal raises an error on xml before it returns false, so leaving the loop here
        // always ends in the hasError branch below.
        if (token == QXmlStreamReader::StartElement && !readCrashLogElement(xml, place, report))
            break;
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
    // Listed before any part is parsed, so a report whose XML is refused still names its files.
    // The sizes are the ones the archive claims.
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
        // One missing part is fine as long as the other is there, but a part that is present and
        // damaged refuses the whole report.
        if (!entry)
            continue;
        QByteArray data;
        // Called without a truncated flag, so a part above MaxXmlBytes is an error: XML cut in the
        // middle could not be parsed anyway.
        if (!reader.read(*entry, MaxXmlBytes, &data)) {
            report.why = reader.error();
            return report;
        }
        // The attribute count has to come before the parser, which is the step it protects.
        // Whichever of the two fails has already filled in why.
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

// False stands alike for an archive that cannot be opened, a name that is not in it and an entry
// that cannot be read; the reader's error text is not passed on.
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

// Writes the details with a bound that holds whatever the texts are: each
// item goes in only if its largest encoding still fits, and once one does
// not, no item after it does, so a cut list only lacks its end.
class DetailsWriter
{
public:
    // The CBOR writer appends straight to data, so the array's size tells fits how much has been
    // written so far.
    explicit DetailsWriter(QByteArray *data)
        : m_data(data)
        , m_cbor(data)
    {
    }
    QCborStreamWriter &cbor() { return m_cbor; }
    bool fits(std::initializer_list<QStringView> texts)
    {
        // UTF-8 takes up to 3 bytes for a UTF-16 unit; 9 for a length,
        // 16 for the item's own array and numbers, and room to close.
        qsizetype bytes = 16 + closing;
        // Texts of 10 and 20 units are counted as 16 + 64 + 39 + 69 = 188 bytes, whatever
        // characters they hold. A surrogate pair is covered too: it is two units, counted as 6
        // bytes, and takes 4.
        for (const QStringView text : texts)
            bytes += 3 * text.size() + 9;
        if (!m_cut && m_data->size() + bytes > JxReportContent::MaxDetailsBytes)
            m_cut = true;
        return !m_cut;
    }
    bool cut() const { return m_cut; }
    void text(const QString &text) { m_cbor.append(QStringView(text)); }
    void key(const char *name) { m_cbor.append(QLatin1String(name)); }

private:
    static constexpr qsizetype closing = 64; // the open containers' ends and the last keys
    QByteArray *m_data;
    QCborStreamWriter m_cbor;
    bool m_cut = false;
};

void writePairs(DetailsWriter &w, const char *key, const QList<QPair<QString, QString>> &pairs)
{
    w.key(key);
    // Opened without a length, because how many items will fit is not known yet. The inner arrays
    // have a fixed size and state it.
    w.cbor().startArray();
    for (const auto &pair : pairs) {
        if (!w.fits({pair.first, pair.second}))
            break;
        w.cbor().startArray(2);
        w.text(pair.first);
        w.text(pair.second);
        w.cbor().endArray();
    }
    // Reached after a cut as well, so the array is closed in either case. Once the writer is cut,
    // the lists after this one are still written, but empty.
    w.cbor().endArray();
}

QList<QPair<QString, QString>> readPairs(const QCborValue &value)
{
    QList<QPair<QString, QString>> pairs;
    for (const QCborValue &item : value.toArray()) {
        // Qt gives an empty array for a value that is none, and an undefined value for an index
        // past the end, so a damaged item turns into empty strings rather than an error.
        const QCborArray pair = item.toArray();
        pairs.append({pair.at(0).toString(), pair.at(1).toString()});
    }
    return pairs;
}

void writeFiles(DetailsWriter &w, const QList<QPair<QString, qint64>> &files)
{
    QCborStreamWriter &cbor = w.cbor();
    w.key("files");
    cbor.startArray();
    for (const auto &file : files) {
        if (!w.fits({file.first}))
            break;
        cbor.startArray(2);
        w.text(file.first);
        cbor.append(file.second);
        cbor.endArray();
    }
    cbor.endArray();
}

void writeModules(DetailsWriter &w, const QList<JxReportContent::Module> &modules)
{
    QCborStreamWriter &cbor = w.cbor();
    w.key("modules");
    cbor.startArray();
    for (const JxReportContent::Module &module : modules) {
        if (!w.fits({module.path, module.buildId, module.base, module.size}))
            break;
        // The order path, buildId, base, size is part of the format: fromDetails picks the fields
        // by position.
        cbor.startArray(4);
        for (const QString *text : {&module.path, &module.buildId, &module.base, &module.size})
            w.text(*text);
        cbor.endArray();
    }
    cbor.endArray();
}

void writeThreads(DetailsWriter &w, const QList<JxReportContent::Thread> &threads)
{
    QCborStreamWriter &cbor = w.cbor();
    w.key("threads");
    cbor.startArray();
    for (const JxReportContent::Thread &thread : threads) {
        // Covers the thread's own texts only; its frames are checked one by one below, so a thread
        // can be kept with just the first of its frames.
        if (!w.fits({thread.id, thread.name, thread.problem}))
            break;
        cbor.startArray(5);
        w.text(thread.id);
        w.text(thread.name);
        cbor.append(thread.crashed);
        w.text(thread.problem);
        cbor.startArray();
        for (const JxCrashFrame &frame : thread.frames) {
            // Leaving this loop still closes the frame array and the thread's array, which keeps
            // the CBOR well formed. The next thread then fails its own fits, since a cut is final.
            if (!w.fits({frame.function, frame.module, frame.offset, frame.address, frame.file}))
                break;
            cbor.startArray(6);
            for (const QString *text : {&frame.function, &frame.module, &frame.offset, &frame.address, &frame.file})
                w.text(*text);
            cbor.append(qint64(frame.line));
            cbor.endArray();
        }
        cbor.endArray();
        cbor.endArray();
    }
    cbor.endArray();
}

} // namespace

QByteArray JxReportContent::details() const
{
    // Streamed, not built as a tree: this runs for every upload.
    QByteArray data;
    data.reserve(64 * 1024);
    DetailsWriter w(&data);
    QCborStreamWriter &cbor = w.cbor();
    cbor.startMap();
    // The format's number; fromDetails refuses any other.
    w.key("v");
    cbor.append(qint64(1));
    // The single texts are bounded by the reading; only the lists can grow.
    for (const auto &[key, value] : {std::pair{"image", &imageName}, std::pair{"utc", &systemTime},
                                     std::pair{"local", &crashTime}, std::pair{"kind", &message.kind},
                                     std::pair{"text", &message.text}, std::pair{"type", &message.type}}) {
        w.key(key);
        w.text(*value);
    }
    w.key("reportKind");
    w.text(kind);
    w.key("endCause");
    w.text(endCause);
    w.key("freezeMs");
    cbor.append(freezeMs);
    w.key("freezeEnded");
    cbor.append(freezeEnded);
    // All lists draw on the same MaxDetailsBytes in this order, so the earlier ones are served
    // first: if the threads are what runs out of room, the four lists before them are complete.
    writePairs(w, "system", systemInfo);
    writeFiles(w, files);
    writePairs(w, "registers", registers);
    writeModules(w, modules);
    writeThreads(w, threads);
    w.key("threadsCut");
    cbor.append(threadsCut);
    w.key("cut");
    // Must come after the last list, as any of them can still set it.
    cbor.append(w.cut());
    cbor.endMap();
    return data;
}

bool JxReportContent::fromDetails(const QByteArray &data, JxReportContent *content)
{
    if (data.isEmpty())
        return false;
    const QCborMap details = QCborValue::fromCbor(data).toMap();
    // Broken CBOR ends here too: it gives an empty map, the missing "v" reads as 0, and content is
    // left untouched.
    if (details.value(QLatin1String("v")).toInteger() != 1)
        return false;
    auto text = [&details](const char *key) { return details.value(QLatin1String(key)).toString(); };
    // Only the fields that details writes are set; the others keep what the caller had in content.
    JxReportContent &c = *content;
    c.imageName = text("image");
    c.systemTime = text("utc");
    c.crashTime = text("local");
    c.message = {text("kind"), text("text"), text("type")};
    // Rows kept before the kinds are crashes.
    c.kind = JxReportKind::normalized(text("reportKind"));
    c.endCause = text("endCause");
    // A record without the key gives -1, the same value the XML reading uses for no duration.
    c.freezeMs = details.value(QLatin1String("freezeMs")).toInteger(-1);
    c.freezeEnded = details.value(QLatin1String("freezeEnded")).toBool();
    c.systemInfo = readPairs(details.value(QLatin1String("system")));
    // content may already hold a report, and the loops below append, so each of these lists is
    // emptied first.
    c.files.clear();
    for (const QCborValue &item : details.value(QLatin1String("files")).toArray()) {
        const QCborArray file = item.toArray();
        c.files.append({file.at(0).toString(), file.at(1).toInteger()});
    }
    c.registers = readPairs(details.value(QLatin1String("registers")));
    c.modules.clear();
    for (const QCborValue &item : details.value(QLatin1String("modules")).toArray()) {
        const QCborArray module = item.toArray();
        c.modules.append({module.at(0).toString(), module.at(1).toString(), module.at(2).toString(),
                          module.at(3).toString()});
    }
    c.threads.clear();
    for (const QCborValue &item : details.value(QLatin1String("threads")).toArray()) {
        const QCborArray thread = item.toArray();
        JxCrashFrames frames;
        // Position 4 is the nested frame array of writeThreads, each frame being five texts and
        // then the line number.
        for (const QCborValue &entry : thread.at(4).toArray()) {
            const QCborArray frame = entry.toArray();
            JxCrashFrame f;
            f.function = frame.at(0).toString();
            f.module = frame.at(1).toString();
            f.offset = frame.at(2).toString();
            f.address = frame.at(3).toString();
            f.file = frame.at(4).toString();
            f.line = int(frame.at(5).toInteger());
            frames.append(f);
        }
        c.threads.append({thread.at(0).toString(), thread.at(1).toString(), thread.at(2).toBool(),
                          thread.at(3).toString(), frames});
    }
    c.threadsCut = details.value(QLatin1String("threadsCut")).toBool();
    // Tells of the size bound in details, while threadsCut tells of limits met when the report was
    // written or read from XML.
    c.detailsCut = details.value(QLatin1String("cut")).toBool();
    return true;
}

// The first register named rip or pc decides, read as hexadecimal with or without "0x": "0x401000"
// gives 4198400. The result is 0 when there is no such register or its text is no number.
quint64 JxReportContent::interruptedPc() const
{
    for (const auto &r : registers)
        if (r.first == QLatin1String("rip") || r.first == QLatin1String("pc"))
            return r.second.toULongLong(nullptr, 16);
    return 0;
}
