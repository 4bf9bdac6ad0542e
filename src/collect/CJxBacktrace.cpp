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
#include "JxFrameEnricher.h"
#include "JxFrameParser.h"
#include "JxXmlText.h"

struct JxCapturedStack
{
    QList<quint64> addresses;
    QList<JxFrame> frames; // a frame in no known form has its text as function
    QList<bool> understood;
    QList<JxModuleInfo> modules;
    qsizetype callStackBegin = 0; // where the call stack stands in the report
    qsizetype callStackEnd = 0;
    bool enriched = false;
};

CJxBacktrace *CJxBacktrace::m_instance = nullptr;

namespace {

const int s_maxFrames = 10000;

QString safe(const QString &text)
{
    return JxXmlText::withoutInvalidCharacters(text);
}

// "Tue Dec 22 17:54:00 2026", with the system locale's short names.
QString captureTime(const QDateTime &now)
{
    const QLocale locale = QLocale::system();
    const QDate date = now.date();
    return locale.dayName(date.dayOfWeek(), QLocale::ShortFormat) + QLatin1Char(' ')
        + locale.monthName(date.month(), QLocale::ShortFormat) + QLatin1Char(' ')
        + QString::number(date.day()) + QLatin1Char(' ')
        + now.time().toString(QStringLiteral("hh:mm:ss")) + QLatin1Char(' ')
        + QString::number(date.year());
}

} // namespace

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

    // The addresses stay on this stack frame: the capture itself allocates
    // nothing, which matters when the heap is what broke.
    void *addresses[s_maxFrames];
    const int count = backtrace(addresses, s_maxFrames);
    char **symbols = backtrace_symbols(addresses, count);

    m_captured = std::make_shared<JxCapturedStack>();
    JxCapturedStack &stack = *m_captured;
    stack.addresses.reserve(count);
    stack.frames.reserve(count);
    stack.understood.reserve(count);
    for (int i = 0; i < count; ++i) {
        stack.addresses.append(quintptr(addresses[i]));
        JxFrame frame;
        // Without texts, the bare address is all there is to say of a frame.
        const QString text = symbols ? QString::fromLocal8Bit(symbols[i])
                                     : QStringLiteral("[0x%1]").arg(quintptr(addresses[i]), 0, 16);
        const bool understood = symbols && parser.parse(text, &frame);
        if (!understood)
            frame.function = text;
        stack.frames.append(frame);
        stack.understood.append(understood);
    }
    std::free(symbols);

    stack.callStackBegin = m_report.size();
    appendCallStack();
    stack.callStackEnd = m_report.size();
    writer.writeEndDocument();
}

void CJxBacktrace::appendCallStack()
{
    const JxCapturedStack &stack = *m_captured;
    const qsizetype count = stack.frames.size();
    m_stackTrace.clear();
    if (count == 0) {
        m_report += QLatin1String("\n    <CallStack/>");
        return;
    }
    // The frames are appended to the writer's text in the layout the writer
    // gives them (auto-formatting, four spaces a level), with the same
    // escaping: a ten-thousand-frame stack is mostly this loop.
    m_report.reserve(m_report.size() + count * 200);
    m_stackTrace.reserve(count);
    m_report += QLatin1String("\n    <CallStack>");
    for (qsizetype i = 0; i < count; ++i) {
        const JxFrame &frame = stack.frames[i];
        m_report += QLatin1String("\n        <Frame");
        if (stack.understood[i]) {
            JxXmlText::appendAttribute(m_report, u"ModuleName", frame.moduleName);
            JxXmlText::appendAttribute(m_report, u"Function", frame.function);
            JxXmlText::appendAttribute(m_report, u"Offset", frame.offset);
            JxXmlText::appendAttribute(m_report, u"Address", frame.address);
            if (!frame.file.isEmpty()) {
                JxXmlText::appendAttribute(m_report, u"File", frame.file);
                JxXmlText::appendAttribute(m_report, u"Line", QString::number(frame.line));
            }
            QString line;
            line.reserve(frame.moduleName.size() + frame.function.size() + frame.offset.size() + frame.address.size() + 4);
            line += frame.moduleName;
            line += QLatin1String(": ");
            line += frame.function;
            line += frame.offset;
            line += QLatin1String("  ");
            line += frame.address;
            m_stackTrace.append(line);
        } else {
            JxXmlText::appendAttribute(m_report, u"Call", frame.function);
            m_stackTrace.append(frame.function);
        }
        m_report += QLatin1String("/>");
    }
    m_report += QLatin1String("\n    </CallStack>");
}

// Runs once per capture, after it and never inside it: the debug
// information is read from files, with the allocations that takes.
void CJxBacktrace::enrichCrashLog()
{
    if (!m_captured || m_captured->enriched)
        return;
    JxCapturedStack &stack = *m_captured;
    stack.enriched = true;
    const std::unique_ptr<JxFrameEnricher> enricher = JxFrameEnricher::forThisProcess();
    const QList<JxFrameDetail> details = enricher->resolve(stack.addresses);
    for (qsizetype i = 0; i < stack.frames.size(); ++i)
        if (stack.understood[i])
            JxFrameEnricher::apply(details[i], stack.addresses[i], &stack.frames[i]);
    stack.modules = enricher->modules();

    const QString tail = m_report.mid(stack.callStackEnd);
    m_report.truncate(stack.callStackBegin);
    appendCallStack();
    stack.callStackEnd = m_report.size();
    // Written by a writer of its own, one level in like the call stack.
    QString modules;
    QXmlStreamWriter writer(&modules);
    writer.setAutoFormatting(true);
    writer.writeStartElement(QStringLiteral("Exception"));
    getModulesInfo(&writer);
    m_report += QStringView(modules).mid(modules.indexOf(QLatin1Char('>')) + 1);
    m_report += tail;
}

void CJxBacktrace::saveCrashReport(QString path)
{
    enrichCrashLog();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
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
