// SPDX-License-Identifier: MIT
#include "CJxBacktrace.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QHash>
#include <algorithm>
#include <QXmlStreamWriter>
#include <csignal>
#include <cstdlib>
#include <execinfo.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include "CJxEnvironmentUnix.h"
#include "JxCrashRecord_p.h"
#include "JxFaultStart_p.h"
#include "JxRegisters_p.h"
#include "JxThreadUnwinder_p.h"
#include "JxFrameEnricher_p.h"
#include "JxFrameParser_p.h"
#include "JxInlineFrames_p.h"
#include "JxPrivateFiles_p.h"
#include "JxXmlText_p.h"

struct JxCapturedFrame
{
    quint64 address = 0;
    qsizetype begin = 0; // the frame's text in the report, up to its "/>"
    qsizetype end = 0;
    bool understood = false; // false: written as Call
    bool functionKnown = false;
    quint64 functionStart = 0; // where the captured name's symbol begins
    // The captured name and offset in the frame's text line.
    qsizetype lineNameAt = 0;
    qsizetype lineNameLength = 0;
};

struct JxCapturedStack
{
    QList<JxCapturedFrame> frames;
    QList<JxModuleInfo> modules;
    qsizetype callStackEnd = 0; // where the call stack ends in the report
    bool enriched = false;
};

CJxBacktrace *CJxBacktrace::m_instance = nullptr;

namespace {

static_assert(sizeof(void *) == sizeof(quint64), "the record keeps addresses as 64-bit values");

// Where a capture goes when no crash record was made (the library used
// without installing): static, never on the faulting thread's stack.
JxCrashRecord s_ownRecord;

JxCrashRecord *record()
{
    JxCrashRecord *shared = JxCrashRecords::current();
    return shared ? shared : &s_ownRecord;
}

// Inlined into both callers, so that the capture's first frame is theirs.
// With a signal context, the stack starts where the signal came instead:
// the registers first, so that the helper can walk from them should the
// capture itself fault.
__attribute__((always_inline)) inline void capture(int signal, int code, const void *faultAddress,
                                                   const void *context, const void *trampoline)
{
    JxCrashRecord *r = record();
    r->complete.store(0);
    JxRegisters::capture(context, &r->registers);
    r->signal = signal;
    r->code = code;
    r->faultAddress = quintptr(faultAddress);
    r->crashTid = int(syscall(SYS_gettid));
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    r->realtimeSec = now.tv_sec;
    r->realtimeNsec = now.tv_nsec;
    clock_gettime(CLOCK_MONOTONIC, &now);
    r->monotonicNs = qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    int count = backtrace(reinterpret_cast<void **>(r->addresses), JxCrashRecord::s_maxFrames);
    quint64 pc = 0;
    const bool fetchFault = (signal == SIGSEGV || signal == SIGBUS) && JxRegisters::programCounter(r->registers, &pc)
        && pc == quintptr(faultAddress);
    count = JxFaultStart::trim(r->addresses, count, JxCrashRecord::s_maxFrames, r->registers, quintptr(trampoline),
                               fetchFault);
    r->frameCount.store(count);
    r->serial.fetch_add(1);
    r->complete.store(1);
}

// The frame texts of another process's stack, in backtrace_symbols' form
// for an address without a dynamic symbol: "module(+0xoffset) [0xaddress]",
// the offset from where the module is loaded. The enrichment names them.
QStringList framesFromMaps(qint64 pid, const quint64 *addresses, int count)
{
    struct Mapping { quint64 start, end; QString path; };
    QList<Mapping> mappings;
    QHash<QString, quint64> bases;
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (maps.open(QIODevice::ReadOnly)) {
        // A process's own list of mappings; a few thousand lines at most.
        for (const QByteArray &line : maps.read(64 * 1024 * 1024).split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 6 || !fields[5].startsWith('/'))
                continue;
            const qsizetype dash = fields[0].indexOf('-');
            Mapping m{fields[0].left(dash).toULongLong(nullptr, 16), fields[0].mid(dash + 1).toULongLong(nullptr, 16),
                      QFile::decodeName(fields.mid(5).join(' '))};
            const quint64 offset = fields[2].toULongLong(nullptr, 16);
            const quint64 base = m.start - offset;
            auto found = bases.find(m.path);
            if (found == bases.end())
                bases.insert(m.path, base);
            else if (base < *found)
                *found = base;
            mappings.append(m);
        }
    }
    QStringList texts;
    texts.reserve(count);
    for (int i = 0; i < count; ++i) {
        const quint64 address = addresses[i];
        const auto at = std::find_if(mappings.cbegin(), mappings.cend(),
                                     [address](const Mapping &m) { return address >= m.start && address < m.end; });
        if (at == mappings.cend())
            texts.append(QStringLiteral("[0x%1]").arg(address, 0, 16));
        else
            texts.append(QStringLiteral("%1(+0x%2) [0x%3]")
                             .arg(at->path, QString::number(address - bases.value(at->path), 16),
                                  QString::number(address, 16)));
    }
    return texts;
}

QString safe(const QString &text)
{
    return JxXmlText::withoutInvalidCharacters(text);
}

// "Tue Dec 22 17:54:00 2026", with the system locale's short names.
// The numbers in ASCII digits whatever the locale writes its own with.
QString captureTime(const QDateTime &now)
{
    return QLocale::system().toString(now, QStringLiteral("ddd MMM"))
        + now.toString(QStringLiteral(" d hh:mm:ss yyyy"));
}

// After Modules: what Qt or the C++ runtime said before the abort, and the
// crashing thread's registers.
void appendCrashDetails(QString &xml, const JxCrashRecord *r)
{
    if (!r)
        return;
    if (r->messageSet.load(std::memory_order_acquire)) {
        auto text = [](const char *bytes, size_t size) { return QString::fromUtf8(bytes, int(strnlen(bytes, size))); };
        xml += QLatin1String("\n    <Message");
        JxXmlText::appendAttribute(xml, u"Kind", text(r->messageKind, sizeof r->messageKind));
        JxXmlText::appendAttribute(xml, u"Text", text(r->messageText, sizeof r->messageText));
        const QString type = text(r->messageType, sizeof r->messageType);
        if (!type.isEmpty())
            JxXmlText::appendAttribute(xml, u"Type", type);
        xml += QLatin1String("/>");
    }
    JxRegisters::append(xml, r->registers);
}

} // namespace

void CJxBacktrace::captureInSignalHandler(int signal, int code, const void *faultAddress, const void *context,
                                          const void *trampoline)
{
    capture(signal, code, faultAddress, context, trampoline);
}

void CJxBacktrace::generateStackTraceReport(int signal)
{
    capture(signal, 0, nullptr, nullptr, nullptr);
    buildCrashLog();
}

void CJxBacktrace::setCrashedProcess(qint64 pid)
{
    m_crashedPid = pid;
}

void CJxBacktrace::buildCrashLog()
{
    const JxCrashRecord *r = record();
    const int serial = r->serial.load();
    if (serial == m_builtSerial)
        return;
    m_builtSerial = serial;
    const int signal = r->signal;
    const JxFrameParser parser; // compiled once per capture, reused for every frame
    // The time of the fault, not of whoever writes the log.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(r->realtimeSec * 1000 + r->realtimeNsec / 1000000);
    m_report.clear();
    m_stackTrace.clear();

    QXmlStreamWriter writer(&m_report);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("Exception"));
    writer.writeStartElement(QStringLiteral("ExceptionRecord"));
    writer.writeAttribute(QStringLiteral("DateTime"), captureTime(now));

    m_signal = signal;
    QString reason;
    switch (signal) {
    case SIGILL: reason = QStringLiteral("Illegal Instruction"); break;
    case SIGFPE: reason = QStringLiteral("Floating Point Exception"); break;
    case SIGBUS: reason = QStringLiteral("Segmentation Violation"); break;
    case SIGUSR1: reason = m_exceptionInformation; break;
    default: reason = QStringLiteral("Unknown reason (%1)").arg(signal); break;
    }
    writer.writeAttribute(QStringLiteral("Reason"), safe(reason));
    writer.writeEndElement(); // ExceptionRecord

    getSystemInfo(&writer);

    void *const *addresses = reinterpret_cast<void *const *>(r->addresses);
    const int count = qBound(0, r->frameCount.load(), int(JxCrashRecord::s_maxFrames));
    // In this process, the loader's names; in the helper, the other
    // process's modules, named by the enrichment.
    char **symbols = m_crashedPid ? nullptr : backtrace_symbols(addresses, count);
    const QStringList mapped = m_crashedPid ? framesFromMaps(m_crashedPid, r->addresses, count) : QStringList();
    const bool haveTexts = symbols || !mapped.isEmpty();

    // Where each frame stands in the text, for the enrichment after the
    // crash; one small record a frame keeps this loop as lean as before.
    m_captured = std::make_shared<JxCapturedStack>();
    JxCapturedStack &stack = *m_captured;
    stack.frames.reserve(count);
    if (count == 0) {
        writer.writeStartElement(QStringLiteral("CallStack"));
        writer.writeEndElement();
    } else {
        // The frames are appended to the writer's text in the layout the
        // writer gives them (auto-formatting, four spaces a level), with
        // the same escaping: a ten-thousand-frame stack is mostly this loop.
        m_report.reserve(m_report.size() + qsizetype(count) * 160);
        m_stackTrace.reserve(count);
        m_report += QLatin1String("\n    <CallStack>");
        JxFrame frame;
        for (int i = 0; i < count; ++i) {
            JxCapturedFrame &captured = stack.frames.emplaceBack();
            captured.address = quintptr(addresses[i]);
            captured.begin = m_report.size();
            // Without texts, the bare address is all there is to say of a frame.
            // The local 8-bit encoding, which Qt 6 takes as UTF-8 on Unix;
            // fromLocal8Bit would make a decoder for every frame.
            const QString text = symbols ? QString::fromUtf8(symbols[i])
                : !mapped.isEmpty()      ? mapped[i]
                                         : QStringLiteral("[0x%1]").arg(quintptr(addresses[i]), 0, 16);
            m_report += QLatin1String("\n        <Frame");
            if (haveTexts && parser.parse(text, &frame)) {
                captured.understood = true;
                captured.functionKnown = !frame.function.isEmpty();
                if (captured.functionKnown)
                    captured.functionStart = captured.address - quint64(frame.offset.toLongLong());
                JxXmlText::appendAttribute(m_report, u"ModuleName", frame.moduleName);
                JxXmlText::appendAttribute(m_report, u"Function", frame.function);
                JxXmlText::appendAttribute(m_report, u"Offset", frame.offset);
                JxXmlText::appendAttribute(m_report, u"Address", frame.address);
                QString line;
                line.reserve(frame.moduleName.size() + frame.function.size() + frame.offset.size() + frame.address.size() + 4);
                line += frame.moduleName;
                line += QLatin1String(": ");
                captured.lineNameAt = line.size();
                line += frame.function;
                line += frame.offset;
                captured.lineNameLength = line.size() - captured.lineNameAt;
                line += QLatin1String("  ");
                line += frame.address;
                m_stackTrace.append(line);
            } else {
                JxXmlText::appendAttribute(m_report, u"Call", text);
                m_stackTrace.append(text);
            }
            captured.end = m_report.size();
            m_report += QLatin1String("/>");
        }
        m_report += QLatin1String("\n    </CallStack>");
    }
    stack.callStackEnd = m_report.size();
    writer.writeEndDocument();
    std::free(symbols);
}

// Runs once per capture, after it and never inside it: the debug
// information is read from files, with the allocations that takes. Frames
// that gain something are written anew from the captured text; the others
// are copied as they stand.
void CJxBacktrace::enrichCrashLog()
{
    if (!m_captured || m_captured->enriched)
        return;
    JxCapturedStack &stack = *m_captured;
    stack.enriched = true;
    QList<quint64> addresses;
    addresses.reserve(stack.frames.size());
    for (const JxCapturedFrame &frame : std::as_const(stack.frames))
        addresses.append(frame.address);
    QList<JxFrameDetail> details;
    // Named by the walker, which had everything read before the crash;
    // here only where it did not answer.
    JxCrashNames named;
    const JxThreadUnwinder::CrashNamer namer = JxThreadUnwinder::crashNamer();
    if (!m_crashedPid && namer && namer(addresses, &named)) {
        details = std::move(named.details);
        stack.modules = std::move(named.modules);
    } else {
        const std::unique_ptr<JxFrameEnricher> enricher =
            m_crashedPid ? JxFrameEnricher::forProcess(m_crashedPid) : JxFrameEnricher::forThisProcess();
        // Frame 0 is the interrupted instruction itself where the capture
        // began at the signal's context: named there, not at a call before it.
        const JxCrashRecord *crash = record();
        if (crash && JxFaultStart::startsAtFault(crash->addresses, crash->frameCount.load(), crash->registers)) {
            QList<bool> exact(addresses.size(), false);
            exact[0] = true;
            details = enricher->resolve(addresses, exact);
        } else {
            details = enricher->resolve(addresses);
        }
        stack.modules = enricher->modules();
    }

    const QStringView old(m_report);
    QString report;
    report.reserve(m_report.size() + stack.frames.size() * 80 + stack.modules.size() * 200);
    qsizetype copied = 0;
    for (qsizetype i = 0; i < stack.frames.size(); ++i) {
        const JxCapturedFrame &frame = stack.frames[i];
        const JxFrameDetail &detail = details[i];
        if (!frame.understood)
            continue;
        if (JxFrameEnricher::renames(detail, frame.functionKnown, frame.functionStart)) {
            // ' Function="NAME" Offset="N"': the module name before it holds
            // no quote, nor does the escaped name, so the first ' Function="'
            // of the frame is this one and the next quotes close both.
            const QLatin1String function(" Function=\"");
            const qsizetype found = old.mid(frame.begin, frame.end - frame.begin).indexOf(function);
            if (found < 0)
                continue;
            const qsizetype at = found + frame.begin;
            const qsizetype functionEnd = old.indexOf(QLatin1Char('"'), at + function.size());
            const qsizetype offsetEnd = old.indexOf(QLatin1Char('"'), functionEnd + QLatin1String("\" Offset=\"").size());
            JxFrame named;
            JxFrameEnricher::apply(detail, frame.address, &named);
            report += old.mid(copied, at - copied);
            JxXmlText::appendAttribute(report, u"Function", named.function);
            JxXmlText::appendAttribute(report, u"Offset", named.offset);
            copied = offsetEnd + 1;

            QString &line = m_stackTrace[i];
            line.replace(frame.lineNameAt, frame.lineNameLength, named.function + named.offset);
        }
        if (!detail.file.isEmpty()) {
            report += old.mid(copied, frame.end - copied);
            // Where functions were inlined at the address, the frame's line
            // is the one in its own function, and the inlined ones are its
            // children, innermost first.
            const bool inlined = detail.inlined.size() > 1;
            const JxInlineEntry &own = inlined ? detail.inlined.constLast() : JxInlineEntry{QString(), detail.file, detail.line};
            JxXmlText::appendAttribute(report, u"File", own.file);
            JxXmlText::appendAttribute(report, u"Line", QString::number(own.line));
            copied = frame.end;
            if (inlined) {
                report += QLatin1Char('>');
                for (qsizetype k = 0; k + 1 < detail.inlined.size(); ++k) {
                    const JxInlineEntry &entry = detail.inlined[k];
                    report += QLatin1String("\n            <Inline");
                    JxXmlText::appendAttribute(report, u"Function", entry.function);
                    JxXmlText::appendAttribute(report, u"File", entry.file);
                    JxXmlText::appendAttribute(report, u"Line", QString::number(entry.line));
                    report += QLatin1String("/>");
                }
                report += QLatin1String("\n        </Frame>");
                copied = frame.end + 2; // the frame's own "/>"
            }
        }
    }
    report += old.mid(copied, stack.callStackEnd - copied);
    // Written by a writer of its own, one level in like the call stack.
    QString modules;
    QXmlStreamWriter writer(&modules);
    writer.setAutoFormatting(true);
    writer.writeStartElement(QStringLiteral("Exception"));
    getModulesInfo(&writer);
    report += QStringView(modules).mid(modules.indexOf(QLatin1Char('>')) + 1);
    appendCrashDetails(report, record());
    // Every thread, walked from outside by whoever can trace this process.
    if (const JxThreadUnwinder::ThreadsWriter writeThreads = JxThreadUnwinder::threadsWriter())
        if (const JxCrashRecord *r = record())
            writeThreads(report, r->pid, r->crashTid);
    report += old.mid(stack.callStackEnd);
    m_report = report;
}

// Not async-signal-safe, yet the crash path runs it in signal context
// (the map in SignalHandler.cpp says where).
// The first call symbolises the log (enrichCrashLog) before it is written.
void CJxBacktrace::saveCrashReport(QString path)
{
    enrichCrashLog();
    QFile file;
    if (!JxPrivateFiles::openForWriting(file, path, JxPrivateFiles::ReplaceExisting, QIODevice::Text))
        return;
    file.write(m_report.toLocal8Bit());
    file.write("\n");
    file.close();
    m_reportFileName = path;
}

QString CJxBacktrace::reportFileName()
{
    return m_reportFileName;
}

QStringList CJxBacktrace::stackTrace() const
{
    return m_stackTrace;
}

void CJxBacktrace::getSystemInfo(QXmlStreamWriter *writer)
{
    struct utsname names;
    if (uname(&names) != 0)
        return;
    writer->writeStartElement(QStringLiteral("OperatingSystem"));
    writer->writeAttribute(QStringLiteral("Name"), safe(CJxEnvironmentUnix::getMacOSVersion()));
    writer->writeAttribute(QStringLiteral("System"), safe(QString::fromLocal8Bit(names.sysname)));
    writer->writeAttribute(QStringLiteral("Release"), safe(QString::fromLocal8Bit(names.release)));
    writer->writeAttribute(QStringLiteral("Version"), safe(QString::fromLocal8Bit(names.version)));
    writer->writeEndElement();
    writer->writeStartElement(QStringLiteral("Processor"));
    writer->writeAttribute(QStringLiteral("Architecture"), safe(QString::fromLocal8Bit(names.machine)));
    writer->writeEndElement();
}

void CJxBacktrace::getModulesInfo(QXmlStreamWriter *writer)
{
    if (!m_captured || m_captured->modules.isEmpty())
        return;
    writer->writeStartElement(QStringLiteral("Modules"));
    for (const JxModuleInfo &module : std::as_const(m_captured->modules)) {
        writer->writeEmptyElement(QStringLiteral("Module"));
        writer->writeAttribute(QStringLiteral("Path"), safe(module.path));
        writer->writeAttribute(QStringLiteral("BuildId"), module.buildId);
        writer->writeAttribute(QStringLiteral("Base"), QStringLiteral("0x%1").arg(module.base, 0, 16));
        writer->writeAttribute(QStringLiteral("Size"), QString::number(module.size));
    }
    writer->writeEndElement();
}

void CJxBacktrace::setExceptionInformation(const QString &information)
{
    m_exceptionInformation = information;
}

QString CJxBacktrace::exceptionInformation() const
{
    return m_exceptionInformation;
}

void CJxBacktrace::setFrom(const QString &from)
{
    m_from = from;
}

void CJxBacktrace::setTo(const QString &to)
{
    m_to = to;
}

void CJxBacktrace::setSubject(const QString &subject)
{
    m_subject = subject;
}

void CJxBacktrace::setMessage(const QString &message)
{
    m_message = message;
}

void CJxBacktrace::setApplicationName(const QString &applicationName)
{
    m_applicationName = applicationName;
}
