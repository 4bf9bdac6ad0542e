// SPDX-License-Identifier: MIT
#ifndef JXCRASHLOGSYMBOLIZER_H
#define JXCRASHLOGSYMBOLIZER_H

#include <QList>
#include <QString>
#include <QStringList>
#include <QXmlStreamAttributes>

#include "JxFrameEnricher_p.h"
#include "JxFrameParser_p.h"

// Symbolises a crash log away from the machine it was made on: each module
// the log names is looked up by its build id in folders of debug files or
// unstripped binaries, placed where the log says it was loaded, and every
// frame gets the function, file and line those files know.
class JxCrashLogSymbolizer
{
public:
    // Reads a crash log, or the one inside a report archive. Bounded: a
    // log larger than this is no crash log.
    static const qint64 s_maxLogBytes = 64 * 1024 * 1024;
    bool load(const QString &path, QString *error);

    void symbolize(const QStringList &debugDirs);

    // "#N function (file:line) module+0xoffset", one line a frame, after a
    // "#N [inlined] function (file:line)" line for each function inlined
    // there, innermost first.
    QString stackText() const;
    // The crash log with the frames' new attributes, and an Inline child
    // (Function, File, Line) of a frame for each function inlined there.
    QByteArray enrichedLog() const;

private:
    struct Frame
    {
        bool understood = false; // false: a Call text
        JxFrame frame;
        quint64 address = 0;
        QString call;
        QList<JxInlineEntry> inlined; // innermost first
    };
    struct Module
    {
        JxModuleInfo info;
        QString file; // what was found for it, empty when nothing
    };

    QString findFile(const JxModuleInfo &module, const QStringList &debugDirs);
    const Module *moduleAt(quint64 address) const;

    QByteArray m_log;
    QList<Frame> m_frames;
    QList<Module> m_modules;
    quint64 m_interruptedPc = 0; // the Registers' program counter, 0 when none
    QHash<QString, QString> m_filesByBuildId; // from walking the folders
    bool m_foldersWalked = false;
};

#endif
