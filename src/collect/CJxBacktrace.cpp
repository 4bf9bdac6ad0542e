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
#include "JxFrameParser.h"
#include "JxPrivateFiles.h"
#include "JxXmlText.h"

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

    // The unwinder was loaded at installation; backtrace() itself now takes
    // nothing from the heap, while the texts below do.
    void **addresses = s_addresses;
    const int count = backtrace(addresses, s_maxFrames);
    char **symbols = backtrace_symbols(addresses, count);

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
            // Without texts, the bare address is all there is to say of a frame.
            const QString text = symbols ? QString::fromLatin1(symbols[i])
                                         : QStringLiteral("[0x%1]").arg(quintptr(addresses[i]), 0, 16);
            m_report += QLatin1String("\n        <Frame");
            if (symbols && parser.parse(text, &frame)) {
                JxXmlText::appendAttribute(m_report, u"ModuleName", frame.moduleName);
                JxXmlText::appendAttribute(m_report, u"Function", frame.function);
                JxXmlText::appendAttribute(m_report, u"Offset", frame.offset);
                JxXmlText::appendAttribute(m_report, u"Address", frame.address);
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
                JxXmlText::appendAttribute(m_report, u"Call", text);
                m_stackTrace.append(text);
            }
            m_report += QLatin1String("/>");
        }
        m_report += QLatin1String("\n    </CallStack>");
    }
    writer.writeEndDocument();
    std::free(symbols);
}

void CJxBacktrace::saveCrashReport(QString path)
{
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
    writer->writeAttribute(QStringLiteral("System"), safe(QString::fromLatin1(names.sysname)));
    writer->writeAttribute(QStringLiteral("Release"), safe(QString::fromLatin1(names.release)));
    writer->writeAttribute(QStringLiteral("Version"), safe(QString::fromLatin1(names.version)));
    writer->writeEndElement();
    writer->writeStartElement(QStringLiteral("Processor"));
    writer->writeAttribute(QStringLiteral("Architecture"), safe(QString::fromLatin1(names.machine)));
    writer->writeEndElement();
}

void CJxBacktrace::getModulesInfo(QXmlStreamWriter *)
{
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
