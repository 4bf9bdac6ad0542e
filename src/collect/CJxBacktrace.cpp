#include "CJxBacktrace.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QXmlStreamWriter>
#include <csignal>
#include <cstdlib>
#include <execinfo.h>
#include <sys/utsname.h>

#include "CJxEnvironmentUnix.h"
#include "JxFrameEnricher_p.h"
#include "JxFrameParser_p.h"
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

const int s_maxFrames = 10000;
// Static, not on the faulting thread's stack: 80 KB would not fit on a
// thread's small alternate signal stack. One capture runs per process.
void *s_addresses[s_maxFrames];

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

} // namespace

// In the crashing thread's signal handler by design. The capture itself uses
// the static buffer and the unwinder loaded at installation; the log text
// takes the heap, so it is not async-signal-safe.
void CJxBacktrace::generateStackTraceReport(int signal)
{
    const JxFrameParser parser; // compiled once per capture, reused for every frame
    const QDateTime now = QDateTime::currentDateTime();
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

    // The unwinder was loaded at installation; backtrace() itself now takes
    // nothing from the heap, while the texts below do.
    void **addresses = s_addresses;
    const int count = backtrace(addresses, s_maxFrames);
    char **symbols = backtrace_symbols(addresses, count);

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
                                         : QStringLiteral("[0x%1]").arg(quintptr(addresses[i]), 0, 16);
            m_report += QLatin1String("\n        <Frame");
            if (symbols && parser.parse(text, &frame)) {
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
    const std::unique_ptr<JxFrameEnricher> enricher = JxFrameEnricher::forThisProcess();
    QList<quint64> addresses;
    addresses.reserve(stack.frames.size());
    for (const JxCapturedFrame &frame : std::as_const(stack.frames))
        addresses.append(frame.address);
    const QList<JxFrameDetail> details = enricher->resolve(addresses);
    stack.modules = enricher->modules();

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
            JxXmlText::appendAttribute(report, u"File", detail.file);
            JxXmlText::appendAttribute(report, u"Line", QString::number(detail.line));
            copied = frame.end;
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
