// SPDX-License-Identifier: MIT
#include "CJxCrashInfo.h"

#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QStringConverter>
#include <QTextStream>

#include "JxPrivateFiles_p.h"
#include "JxXmlText_p.h"

namespace {

// The numeric file types the collection services know, by the last three
// characters of the whole path (not its suffix: "changelog" is a log too).
QString typeCode(const QString &path)
{
    static const struct { const char *tail; const char *code; } types[] = {
        {"LOG", "1"}, {"XML", "4"}, {"DMP", "3"}, {"TXT", "8"}, {"SCR", "9"},
    };
    const QString tail = path.right(3);
    for (const auto &type : types) {
        if (tail.compare(QLatin1String(type.tail), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(type.code);
    }
    return QStringLiteral("0");
}

} // namespace

// Not async-signal-safe, yet the crash path runs it in signal context
// (the map in SignalHandler.cpp says where).
bool CJxCrashInfo::CreateSummary(QString path, QString productName, JxReportFileList &files)
{
    QDomDocument doc;
    QDomElement idInfo = doc.createElement(QStringLiteral("IdInfo"));
    const QString dash = QStringLiteral("-");
    CreateChildWithText(doc, idInfo, QStringLiteral("SerialNumber"), dash);
    CreateChildWithText(doc, idInfo, QStringLiteral("MachineName"), dash);
    CreateChildWithText(doc, idInfo, QStringLiteral("MachineIPName"), dash);
    CreateChildWithText(doc, idInfo, QStringLiteral("UsageID"), dash);
    CreateChildWithText(doc, idInfo, QStringLiteral("EmailAddress"), QString());
    CreateChildWithText(doc, idInfo, QStringLiteral("ProductName"), productName);
    CreateChildWithText(doc, idInfo, QStringLiteral("ProductVersion"), QString());
    CreateChildWithText(doc, idInfo, QStringLiteral("Sender"), QStringLiteral("JxCrashRpt.dylib"));
    CreateChildWithText(doc, idInfo, QStringLiteral("FileList"), QString());
    CreateChildWithText(doc, idInfo, QStringLiteral("GuidPrefix"), QString());

    QDomElement array = doc.createElement(QStringLiteral("FileInfoDataArray"));
    for (const auto &entry : std::as_const(files)) {
        const QString &filePath = entry.first;
        // The summary never describes itself, under whatever name.
        if (filePath.endsWith(QLatin1String("upload.xml"), Qt::CaseInsensitive))
            continue;
        QDomElement data = doc.createElement(QStringLiteral("FileInfoData"));
        CreateChildWithText(doc, data, QStringLiteral("FileName"), QFileInfo(filePath).fileName());
        CreateChildWithText(doc, data, QStringLiteral("Path"), QString());
        CreateChildWithText(doc, data, QStringLiteral("FileInfoType"), typeCode(filePath));
        array.appendChild(data);
    }
    idInfo.appendChild(array);
    doc.appendChild(idInfo);

    QFile file;
    if (!JxPrivateFiles::openForWriting(file, path))
        return false;
    QTextStream stream(&file);
    stream.setEncoding(QStringConverter::Utf8);
    stream.setAutoDetectUnicode(false);
    stream.setGenerateByteOrderMark(false);
    doc.save(stream, 4);
    stream.flush();
    file.close();
    return true;
}

void CJxCrashInfo::CreateChildWithText(QDomDocument &doc, QDomNode &parent, QString name, QString text)
{
    QDomElement element = doc.createElement(name);
    // QDom writes control characters raw, and a parser then rejects the file.
    const QString clean = JxXmlText::withoutInvalidCharacters(text);
    if (!clean.isEmpty())
        element.appendChild(doc.createTextNode(clean));
    parent.appendChild(element);
}
