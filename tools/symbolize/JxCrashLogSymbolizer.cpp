// SPDX-License-Identifier: MIT
#include "JxCrashLogSymbolizer.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "JxArchiveReader.h"

namespace {

// Counts files over all the folders of one walk together, not folder by folder; what lies past it
// is not indexed by build id.
const int s_maxFolderFiles = 200000;
// An archive is read whole, so it is bounded before it is read.
const qint64 s_maxArchiveBytes = qint64(256) << 20;

// A missing attribute comes back as an empty string, which the code below takes as "not known".
QString attribute(const QXmlStreamAttributes &attributes, const char *name)
{
    return attributes.value(QLatin1String(name)).toString();
}

// Empty or malformed text gives 0, as does a value beyond 64 bits; "0x7f10" gives 32528. Callers
// rely on the 0: a program counter of 0 means that the log had none.
quint64 hexValue(const QString &text)
{
    return text.toULongLong(nullptr, 16); // accepts the 0x
}

} // namespace

// Gets the log's text into m_log, from an archive or from the file itself, then reads frames and
// modules out of it in one pass. Both are appended without clearing, so an object takes one log.
// On false, error is set, and frames read before an XML error stay in the list.
bool JxCrashLogSymbolizer::load(const QString &path, QString *error)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(path);
        return false;
    }
    // A ZIP archive begins with these two bytes. They are peeked, not read, so that readAll()
    // below still starts at the first byte.
    if (file.peek(2) == "PK") {
        // Archives come from strangers: read by the collector's bounded reader.
        if (file.size() > s_maxArchiveBytes) {
            *error = QStringLiteral("%1 is too large for a report archive").arg(path);
            return false;
        }
        JxArchiveReader archive;
        if (!archive.open(file.readAll())) {
            *error = QStringLiteral("%1: %2").arg(path, archive.error());
            return false;
        }
        for (const JxArchiveReader::Entry &entry : archive.entries()) {
            if (QFileInfo(entry.name).fileName() == QLatin1String("crashinfo.xml")
                && entry.size <= s_maxLogBytes) {
                // The first entry that fits decides, whatever folder of the archive it is in. A
                // failed read must leave m_log empty, as the check after the loop is what reports
                // it.
                if (!archive.read(entry, s_maxLogBytes, &m_log))
                    m_log.clear();
                break;
            }
        }
        if (m_log.isEmpty()) {
            *error = QStringLiteral("%1 holds no crash log").arg(path);
            return false;
        }
    } else {
        if (file.size() > s_maxLogBytes) {
            *error = QStringLiteral("%1 is too large for a crash log").arg(path);
            return false;
        }
        m_log = file.readAll();
    }

    QXmlStreamReader xml(m_log);
    // The crashing thread's frames only: the other threads' stay as they are.
    bool inCallStack = false;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        // The flag ends with the element, so that Frame elements of other threads further on are
        // not taken in. enrichedLog() tracks it in the same way and depends on picking the same
        // frames.
        if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("CallStack"))
            inCallStack = false;
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("CallStack"))
            inCallStack = true;
        const QXmlStreamAttributes a = xml.attributes();
        if (xml.name() == QLatin1String("Frame") && inCallStack) {
            Frame frame;
            // A Call attribute marks a frame that is plain text: it has no address to look up, and
            // symbolize() and enrichedLog() pass it through as it was.
            frame.understood = !a.hasAttribute(QLatin1String("Call"));
            frame.call = attribute(a, "Call");
            frame.frame.moduleName = attribute(a, "ModuleName");
            frame.frame.function = attribute(a, "Function");
            frame.frame.offset = attribute(a, "Offset");
            frame.frame.address = attribute(a, "Address");
            frame.frame.file = attribute(a, "File");
            frame.frame.line = attribute(a, "Line").toInt();
            frame.address = hexValue(frame.frame.address);
            m_frames.append(frame);
        } else if (xml.name() == QLatin1String("Inline") && !m_frames.isEmpty()) {
            m_frames.last().inlined.append({attribute(a, "Function"), attribute(a, "File"), attribute(a, "Line").toInt()});
        } else if (xml.name() == QLatin1String("Registers")) {
            // The program counter is called rip on x86-64 and pc elsewhere; with neither attribute
            // the value stays 0.
            m_interruptedPc = hexValue(attribute(a, a.hasAttribute(QLatin1String("rip")) ? "rip" : "pc"));
        } else if (xml.name() == QLatin1String("Module")) {
            Module module;
            module.info.path = attribute(a, "Path");
            // findFile() compares ids with == and builds .build-id paths from them, which are
            // lower case by convention.
            module.info.buildId = attribute(a, "BuildId").toLower();
            module.info.base = hexValue(attribute(a, "Base"));
            // Size is read as decimal, unlike Base. A size that does not parse becomes 0, and
            // moduleAt() then matches no address to the module.
            module.info.size = attribute(a, "Size").toULongLong();
            m_modules.append(module);
        }
    }
    // The loop also ends on an error, so a log that is cut short or is not XML is told from a
    // complete one here.
    if (xml.hasError()) {
        *error = QStringLiteral("%1: not a crash log (%2)").arg(path, xml.errorString());
        return false;
    }
    return true;
}

// Tries the cheap lookups by path first, then the index of the folders, then the module's own
// path. A file is accepted by the build id read from it, not by its name, since symbols of another
// build would give wrong lines. Without a build id nothing can match and the result is empty.
QString JxCrashLogSymbolizer::findFile(const JxModuleInfo &module, const QStringList &debugDirs)
{
    const QString &id = module.buildId;
    // The first two digits name the folder and the rest the file: "abcdef12" becomes "ab/cdef12".
    // An id of two digits or fewer would leave no file name.
    if (id.size() > 2) {
        // A .build-id tree, given as its parent or as itself.
        const QString name = id.left(2) + QLatin1Char('/') + id.mid(2);
        for (const QString &dir : debugDirs) {
            for (const QString &candidate : {dir + QStringLiteral("/.build-id/") + name + QStringLiteral(".debug"),
                                             dir + QLatin1Char('/') + name + QStringLiteral(".debug"),
                                             dir + QStringLiteral("/.build-id/") + name}) {
                if (QFileInfo(candidate).isFile() && JxFrameEnricher::buildIdOfFile(candidate) == id)
                    return candidate;
            }
        }
        // Folders of unstripped binaries or debug files, under any names.
        if (!m_foldersWalked) {
            // Reading the build id of every file is slow, so the walk is done once, when the first
            // module is not found by path, and its index serves all later lookups. Folders given
            // to a later call are therefore not added to it.
            m_foldersWalked = true;
            int seen = 0;
            for (const QString &dir : debugDirs) {
                QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
                while (it.hasNext() && seen < s_maxFolderFiles) {
                    const QString path = it.next();
                    // Counted before the checks below, so files without a build id use up the
                    // bound too.
                    ++seen;
                    // A file that is no ELF object has no build id.
                    if (!it.fileInfo().isFile())
                        continue;
                    const QString found = JxFrameEnricher::buildIdOfFile(path);
                    // The first file found with an id is kept, so folders earlier in the list win
                    // over later ones.
                    if (!found.isEmpty() && !m_filesByBuildId.contains(found))
                        m_filesByBuildId.insert(found, path);
                }
            }
        }
        const QString found = m_filesByBuildId.value(id);
        if (!found.isEmpty())
            return found;
    }
    // The module itself, when this machine has the very same file.
    if (QFileInfo(module.path).isFile() && !id.isEmpty() && JxFrameEnricher::buildIdOfFile(module.path) == id)
        return module.path;
    return QString();
}

// Needs a successful load() first. It finds a file for each module, registers those at their load
// addresses, resolves all frames in one batch and writes the results back by index. Modules
// without a file are not registered.
void JxCrashLogSymbolizer::symbolize(const QStringList &debugDirs)
{
    QStringList searched = debugDirs;
    // Goes to the enricher alone: findFile() gets the caller's folders, so the system's debug
    // folder is not walked file by file.
    searched << QStringLiteral("/usr/lib/debug");
    const std::unique_ptr<JxFrameEnricher> enricher = JxFrameEnricher::offline(searched);
    for (Module &module : m_modules) {
        module.file = findFile(module.info, debugDirs);
        if (!module.file.isEmpty())
            enricher->addModule(module.info.path, module.file, module.info.base);
    }
    QList<quint64> addresses;
    addresses.reserve(m_frames.size());
    // A text frame still takes a place, as 0, so that details[i] belongs to m_frames[i].
    for (const Frame &frame : std::as_const(m_frames))
        addresses.append(frame.understood ? frame.address : 0);
    // A stack that begins at the interrupted instruction names frame 0 at
    // it; an older one, with the handler on top, after its trampoline.
    QList<JxFrameDetail> details;
    // The test against 0 matters: without registers m_interruptedPc is 0, and a text frame in
    // first place is 0 as well, so the two would seem to match.
    if (!addresses.isEmpty() && m_interruptedPc != 0 && addresses.constFirst() == m_interruptedPc) {
        QList<bool> exact(addresses.size(), false);
        // The frames after it hold return addresses, which point past the call, so their flags
        // stay false.
        exact[0] = true;
        details = enricher->resolve(addresses, exact);
    } else {
        details = enricher->resolve(addresses);
    }
    for (qsizetype i = 0; i < m_frames.size(); ++i)
        if (m_frames[i].understood) {
            JxFrameEnricher::apply(details[i], m_frames[i].address, &m_frames[i].frame);
            // What the debug file knows replaces what the log had; the frame
            // keeps the line in its own function.
            QList<JxInlineEntry> inlined = details[i].inlined;
            if (!inlined.isEmpty()) {
                // The list runs from the innermost function outwards, and its last entry is the
                // frame's own function. With a.h:5, b.h:9 and main.cpp:40, the frame gets
                // main.cpp:40 and the other two stay as inlined. This has to follow apply(), or
                // its file and line could replace these.
                const JxInlineEntry own = inlined.takeLast();
                m_frames[i].frame.file = own.file;
                m_frames[i].frame.line = own.line;
            }
            // When the debug files gave no line, the inlined functions read from the log are kept.
            if (!details[i].file.isEmpty())
                m_frames[i].inlined = inlined;
        }
}

// The difference is compared with the size, as base + size could overflow. With base 0x7000 and
// size 0x1000, 0x7fff is inside and 0x8000 is not. The pointer goes into m_modules and holds until
// that list changes.
const JxCrashLogSymbolizer::Module *JxCrashLogSymbolizer::moduleAt(quint64 address) const
{
    for (const Module &module : m_modules)
        if (address >= module.info.base && address - module.info.base < module.info.size)
            return &module;
    return nullptr;
}

QString JxCrashLogSymbolizer::stackText() const
{
    QString text;
    for (qsizetype i = 0; i < m_frames.size(); ++i) {
        const Frame &frame = m_frames[i];
        // The number is written ahead of knowing what follows. Each inlined function then uses it
        // up, ends its line and writes the same number again, so frame 3 with one inlined function
        // gives two lines starting with "#3".
        text += QStringLiteral("#%1 ").arg(i);
        if (!frame.understood) {
            text += frame.call + QLatin1Char('\n');
            continue;
        }
        for (const JxInlineEntry &entry : frame.inlined) {
            text += QStringLiteral("[inlined] %1").arg(entry.function.isEmpty() ? QStringLiteral("??") : entry.function);
            if (!entry.file.isEmpty())
                text += QStringLiteral(" (%1:%2)").arg(entry.file).arg(entry.line);
            text += QStringLiteral("\n#%1 ").arg(i);
        }
        const JxFrame &f = frame.frame;
        text += f.function.isEmpty() ? QStringLiteral("??") : f.function;
        if (!f.file.isEmpty())
            text += QStringLiteral(" (%1:%2)").arg(f.file).arg(f.line);
        // Address 0x7f1234 in a module loaded at 0x7f0000 prints as +0x1234. Outside all known
        // modules, the log's own module name and address are printed instead.
        if (const Module *module = moduleAt(frame.address))
            text += QStringLiteral(" %1+0x%2").arg(QFileInfo(module->info.path).fileName()).arg(frame.address - module->info.base, 0, 16);
        else
            text += QStringLiteral(" %1 %2").arg(QFileInfo(f.moduleName).fileName(), f.address);
        text += QLatin1Char('\n');
    }
    return text;
}

// Reads m_log a second time and pairs its frames with m_frames by position, so the test for a
// frame of the crashing thread must stay the same as in load(). After symbolize() the frames carry
// the new names; before it, those of the log.
QByteArray JxCrashLogSymbolizer::enrichedLog() const
{
    // A copy of the log, token by token, with each frame written anew.
    // Written as text, so that the declaration names no encoding, as in the
    // log the library writes.
    QString out;
    QXmlStreamReader in(m_log);
    QXmlStreamWriter writer(&out);
    writer.setAutoFormatting(true);
    qsizetype next = 0;
    int skipped = 0; // depth inside an Inline element of the log, written anew
    bool inCallStack = false;
    while (!in.atEnd()) {
        const QXmlStreamReader::TokenType token = in.readNext();
        // An Inline start takes the depth to 1 and its end back to 0. Both are swallowed, so no
        // end element is written without its start.
        if (skipped > 0 || (token == QXmlStreamReader::StartElement && in.name() == QLatin1String("Inline"))) {
            if (token == QXmlStreamReader::StartElement)
                ++skipped;
            else if (token == QXmlStreamReader::EndElement)
                --skipped;
            continue;
        }
        switch (token) {
        case QXmlStreamReader::StartDocument:
            writer.writeStartDocument();
            break;
        case QXmlStreamReader::EndDocument:
            writer.writeEndDocument();
            break;
        case QXmlStreamReader::StartElement: {
            writer.writeStartElement(in.name().toString());
            if (in.name() == QLatin1String("CallStack"))
                inCallStack = true;
            const bool ours = inCallStack && in.name() == QLatin1String("Frame");
            // These frames get a fixed set of attributes from m_frames; text frames and those of
            // other threads keep the ones they had.
            if (ours && next < m_frames.size() && m_frames[next].understood) {
                const JxFrame &f = m_frames[next].frame;
                writer.writeAttribute(QStringLiteral("ModuleName"), f.moduleName);
                writer.writeAttribute(QStringLiteral("Function"), f.function);
                writer.writeAttribute(QStringLiteral("Offset"), f.offset);
                writer.writeAttribute(QStringLiteral("Address"), f.address);
                if (!f.file.isEmpty()) {
                    writer.writeAttribute(QStringLiteral("File"), f.file);
                    writer.writeAttribute(QStringLiteral("Line"), QString::number(f.line));
                }
            } else {
                writer.writeAttributes(in.attributes());
            }
            // Children come after all attributes: once a child is started, the writer has closed
            // the Frame's start tag and takes no more attributes for it.
            if (ours && next < m_frames.size()) {
                for (const JxInlineEntry &entry : m_frames[next].inlined) {
                    writer.writeStartElement(QStringLiteral("Inline"));
                    writer.writeAttribute(QStringLiteral("Function"), entry.function);
                    writer.writeAttribute(QStringLiteral("File"), entry.file);
                    writer.writeAttribute(QStringLiteral("Line"), QString::number(entry.line));
                    writer.writeEndElement();
                }
            }
            // Text frames are counted too, since load() gave them a place in m_frames.
            if (ours)
                ++next;
            break;
        }
        case QXmlStreamReader::EndElement:
            if (in.name() == QLatin1String("CallStack"))
                inCallStack = false;
            writer.writeEndElement();
            break;
        // White space between the log's elements ends up here and is dropped, as the writer puts
        // in its own indentation.
        default:
            break;
        }
    }
    return (out + QLatin1Char('\n')).toLocal8Bit();
}
