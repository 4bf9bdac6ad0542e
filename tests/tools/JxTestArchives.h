// SPDX-License-Identifier: MIT
#ifndef JXTESTARCHIVES_H
#define JXTESTARCHIVES_H

#include "CJxZipWriter_p.h"

#include <QBuffer>
#include <QByteArray>
#include <QList>
#include <QPair>

// Archives made in memory by the library's own ZIP writer, and hostile ones
// made from them.
namespace JxTestArchives {

using Files = QList<QPair<QString, QByteArray>>;

// Writes the files in list order through CJxZipWriter into a QBuffer over bytes. report and
// hostile build on it, so a change to the layout here also moves the byte positions that hostile
// patches.
inline QByteArray zip(const Files &files)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner block ends the writer's life while the buffer it writes to still exists and
        // before bytes is returned.
        CJxZipWriter writer(&buffer);
        for (const auto &file : files)
            writer.addFile(file.first, file.second);
        writer.close();
    }
    return bytes;
}

// Both values go in through one arg call, which replaces %1 and %2 in a single pass: an appName
// that holds the text %2 stays as it is, where chained calls would replace it. Escaping keeps the
// XML well formed when a value holds & or an angle bracket.
inline QByteArray descriptor(const QString &appName, const QString &version)
{
    return QStringLiteral("<?xml version=\"1.0\"?>\n<CrashRpt><CrashGUID>x</CrashGUID><AppName>%1</AppName>"
                          "<AppVersion>%2</AppVersion><ImageName>/opt/app/bin/app</ImageName>"
                          "<OperatingSystem>Debian GNU/Linux 12 (bookworm)</OperatingSystem>"
                          "<SystemTimeUTC>2026-12-23T01:25:41</SystemTimeUTC><FileList/></CrashRpt>\n")
        .arg(appName.toHtmlEscaped(), version.toHtmlEscaped())
        .toUtf8();
}

// A crash log with the given frames' functions, in a module of the app.
inline QByteArray crashLog(const QStringList &functions, const QString &reason = QStringLiteral("Segmentation Violation"))
{
    QString xml = QStringLiteral("<?xml version=\"1.0\"?>\n<Exception><ExceptionRecord DateTime=\"Wed Dec 23 01:25:41 2026\""
                                 " Reason=\"%1\"/><OperatingSystem Name=\"Debian\" System=\"Linux\" Release=\"6.1\""
                                 " Version=\"#1\"/><Processor Architecture=\"x86_64\"/><CallStack>")
                      .arg(reason.toHtmlEscaped());
    // One frame for each name, in list order. The frames differ only in Function, so a test that
    // compares stacks varies nothing else; an empty list gives an empty CallStack.
    for (const QString &function : functions)
        xml += QStringLiteral("<Frame ModuleName=\"/opt/app/bin/app\" Function=\"%1\" Offset=\"16\" Address=\"0x1000\""
                              " File=\"/src/app/main.cpp\" Line=\"42\"/>")
                   .arg(function.toHtmlEscaped());
    // The module starts at 0x1000 and is 8192 bytes long, so it ends at 0x3000 and covers the
    // frames' address 0x1000.
    return (xml + QStringLiteral("</CallStack><Modules><Module Path=\"/opt/app/bin/app\" BuildId=\"4f2a\" Base=\"0x1000\""
                                 " Size=\"8192\"/></Modules></Exception>\n"))
        .toUtf8();
}

// functions reach only crashinfo.xml, version and appName only crashrpt.xml, so a test can change
// one side and keep the other.
inline QByteArray report(const QStringList &functions, const QString &version = QStringLiteral("1.0"),
                         const QString &appName = QStringLiteral("App"))
{
    return zip({{QStringLiteral("crashinfo.xml"), crashLog(functions)},
                {QStringLiteral("crashrpt.xml"), descriptor(appName, version)}});
}

// Archives that must not take the reader down.
inline Files hostile()
{
    Files cases;
    QByteArray noise(5000, Qt::Uninitialized);
    // The bytes follow from i alone, so every run reads the same noise: i = 1 gives 7919 >> 3 =
    // 989, which is 221 as a byte.
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919) >> 3);
    cases.append({QStringLiteral("not an archive"), noise});
    const QByteArray valid = report({QStringLiteral("main")});
    // A ZIP file has its central directory at the end, so the first half has lost it.
    cases.append({QStringLiteral("cut in the middle"), valid.left(valid.size() / 2)});
    QByteArray damaged = valid;
    // The local header takes 30 bytes and the name crashinfo.xml 13, so the flipped bytes begin in
    // the last three letters of the name and run on into what follows it.
    for (int i = 40; i < 60; ++i)
        damaged[i] = char(~damaged.at(i));
    cases.append({QStringLiteral("damaged entry data"), damaged});
    // 300 MB of zeros in a few hundred kilobytes.
    cases.append({QStringLiteral("zip bomb"),
                  zip({{QStringLiteral("crashinfo.xml"), QByteArray(300 * 1024 * 1024, '\0')}})});
    // Claims a tiny entry: the reader must not trust it.
    QByteArray lying = zip({{QStringLiteral("crashinfo.xml"), QByteArray(64 * 1024 * 1024, ' ')}});
    // Searched from the end because the central directory follows the entry data, where the same
    // four bytes could turn up by chance.
    const qsizetype central = lying.lastIndexOf(QByteArray("PK\x01\x02", 4));
    // The uncompressed size is four bytes, low byte first, at offset 24 of the central header:
    // 100, 0, 0, 0 claims 100 bytes for an entry of 64 MB. The local header keeps its own values.
    lying[central + 24] = 100;
    lying[central + 25] = lying[central + 26] = lying[central + 27] = 0;
    cases.append({QStringLiteral("claimed size a lie"), lying});
    QByteArray hugeXml = "<?xml version=\"1.0\"?><Exception><CallStack>";
    const QByteArray frame = "<Frame ModuleName=\"m\" Function=\"f\" Offset=\"1\" Address=\"0x1\"/>";
    // The loop can pass 100 MB by less than one frame, so this reserve covers it without growing
    // the array again. The open elements are never closed.
    hugeXml.reserve(100 * 1024 * 1024 + frame.size());
    while (hugeXml.size() < 100 * 1024 * 1024)
        hugeXml += frame;
    cases.append({QStringLiteral("100 MB of XML"), zip({{QStringLiteral("crashinfo.xml"), hugeXml}})});
    QStringList tooMany;
    // Has to stay above the reader's bound on frames, or the case no longer tests it.
    for (int i = 0; i < 10001; ++i)
        tooMany << QStringLiteral("f");
    cases.append({QStringLiteral("more frames than a capture takes"), report(tooMany)});
    // Each level multiplies: a is 10 characters, b is 8 of a or 80, c is 8 of b or 640, and ten of
    // c make a Reason of 6400.
    cases.append({QStringLiteral("entities"),
                  zip({{QStringLiteral("crashinfo.xml"),
                        "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;"
                        "&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]><Exception><ExceptionRecord "
                        "Reason=\"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"/></Exception>"}})});
    cases.append({QStringLiteral("not XML"), zip({{QStringLiteral("crashrpt.xml"), "<CrashRpt><AppName>x</Crash"}})});
    // A well-formed archive with neither crashinfo.xml nor crashrpt.xml in it.
    cases.append({QStringLiteral("no report files"), zip({{QStringLiteral("readme.txt"), "hello"}})});
    return cases;
}

} // namespace JxTestArchives

#endif
