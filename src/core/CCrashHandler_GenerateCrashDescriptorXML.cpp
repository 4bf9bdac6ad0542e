// SPDX-License-Identifier: MIT
#include "CCrashHandler.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QXmlStreamWriter>

#include "CJxEnvironmentUnix.h"
#include "JxCrashHelper_p.h"
#include "JxHostNames_p.h"
#include "JxPrivateFiles_p.h"
#include "JxRunRecord_p.h"
#include "JxXmlText_p.h"

namespace {

// Writes the crash descriptor, an XML document rooted at CrashRpt with the crash's GUID, the
// host's names, the system, the time and the attached files. Values and file entries pass through
// JxXmlText first, because QXmlStreamWriter escapes markup but cannot represent characters that
// XML forbids. The document is built whole in memory and only then written to the path.
void writeValue(QXmlStreamWriter &writer, const QString &name, const QString &value)
{
    writer.writeTextElement(name, JxXmlText::withoutInvalidCharacters(value));
}

// A name the installation left empty and Qt filled in says so; one given
// keeps the element as it always was.
void writeName(QXmlStreamWriter &writer, const QString &name, const QString &value, bool fromQt)
{
    if (!fromQt) {
        writeValue(writer, name, value);
        return;
    }
    // The attribute has to come before the text, while the start tag is still open. A name "Demo"
    // taken from Qt becomes an AppName element with source="QCoreApplication" around Demo.
    writer.writeStartElement(name);
    writer.writeAttribute(QStringLiteral("source"), QStringLiteral("QCoreApplication"));
    writer.writeCharacters(JxXmlText::withoutInvalidCharacters(value));
    writer.writeEndElement();
}

} // namespace

// Lists the report files as they stand at this call; one added afterwards is not in the
// descriptor.
void CCrashHandler::GenerateCrashDescriptorXML(QString path)
{
    QString text;
    QXmlStreamWriter writer(&text);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("CrashRpt"));
    writeValue(writer, QStringLiteral("CrashGUID"), m_crashGuid);
    // Resolved once, so that each name and its flag come from the same look-up.
    const JxHostNames names = JxHostNames::resolve(m_appName);
    writeName(writer, QStringLiteral("AppName"), names.appName, names.appNameFromQt);
    writeName(writer, QStringLiteral("AppVersion"), names.appVersion, names.appVersionFromQt);
    // Left out when empty, unlike the application's name and version, whose elements are written
    // regardless.
    if (!names.organization.isEmpty())
        writeName(writer, QStringLiteral("Organization"), names.organization, names.organizationFromQt);
    writeValue(writer, QStringLiteral("ImageName"), JxCrashHelper::hostImagePath());
    writeValue(writer, QStringLiteral("OperatingSystem"), CJxEnvironmentUnix::getMacOSVersion());
    // Spelt out: Qt::ISODate would add a "Z", and collection services expect
    // exactly these 19 characters.
    writeValue(writer, QStringLiteral("SystemTimeUTC"),
               QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")));
    // Only where runs are recorded: the runs before this one that ended badly soon.
    if (JxRunRecord::loopCount() >= 0)
        writeValue(writer, QStringLiteral("CrashLoopCount"), QString::number(JxRunRecord::loopCount()));
    writer.writeStartElement(QStringLiteral("FileList"));
    for (const auto &entry : std::as_const(m_reportFiles)) {
        writer.writeEmptyElement(QStringLiteral("FileItem"));
        // Only the last part of the path is listed: /tmp/a/crash.log becomes crash.log, so files
        // of the same name in two folders look alike here.
        writer.writeAttribute(QStringLiteral("name"),
                              JxXmlText::withoutInvalidCharacters(QFileInfo(entry.first).fileName()));
        writer.writeAttribute(QStringLiteral("description"), JxXmlText::withoutInvalidCharacters(entry.second));
    }
    writer.writeEndElement(); // FileList
    writer.writeEndElement(); // CrashRpt
    writer.writeEndDocument();

    QFile file;
    // A failure ends the call without a descriptor, and the caller is not told.
    if (!JxPrivateFiles::openForWriting(file, path, JxPrivateFiles::ReplaceExisting, QIODevice::Text))
        return;
    QTextStream stream(&file);
    stream << text;
    // The stream buffers its text, so it is pushed into the file before the file closes.
    stream.flush();
    file.close();
}
