// SPDX-License-Identifier: MIT
// Internal to the library, not part of its interface.
#ifndef JXFRAMEENRICHER_P_H
#define JXFRAMEENRICHER_P_H

#include <QByteArrayList>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

#include "JxInlineFrames_p.h"

struct JxFrame;

// What the debug information adds to a captured frame.
struct JxFrameDetail
{
    QString function;        // demangled; empty when no symbol covers the address
    quint64 symbolStart = 0; // where that symbol begins
    QString file;
    int line = 0; // 0: no line known
    int module = -1; // index into JxFrameEnricher::modules(), -1: no module
    // Where functions were inlined at the address: addr2line -i's list, the
    // last entry the frame's own function with the line in it; empty when
    // nothing is. file and line stay the innermost, for a log without them.
    QList<JxInlineEntry> inlined;
};

struct JxModuleInfo
{
    QString path;
    QString buildId; // hex of the GNU build-id note; empty when it has none
    quint64 base = 0; // lowest address it is loaded at
    quint64 size = 0;
};

// Names frames from the full symbol tables and finds their source lines in
// DWARF, either over the calling process's own modules or over ELF files
// placed where a crash log says their modules were loaded. Runs after the
// capture, never in the capture itself: it reads files and allocates freely.
class JxFrameEnricher
{
public:
    // Over the modules this process has loaded.
    // Not async-signal-safe, yet the crash path runs it in signal context
    // (the map in SignalHandler.cpp says where).
    // So are resolve() and apply(): the symbolisation of the crash log.
    static std::unique_ptr<JxFrameEnricher> forThisProcess();
    // Over the modules another process has loaded, read from their files.
    // Without linesFromCompressedDebugFiles, the compressed separate debug
    // files of distributions' debug packages are not read: their modules
    // give names from their own symbol tables and no lines, as unpacking
    // them is most of what a stack costs.
    static std::unique_ptr<JxFrameEnricher> forProcess(qint64 pid, bool linesFromCompressedDebugFiles = true);
    // Over files added with addModule; debugDirs are searched by build id
    // and debug link for their separate debug information.
    static std::unique_ptr<JxFrameEnricher> offline(const QStringList &debugDirs);
    ~JxFrameEnricher();

    // Places file at base under the name path (offline only).
    bool addModule(const QString &path, const QString &file, quint64 base);
    // Resolves the addresses of a stack, innermost first.
    QList<JxFrameDetail> resolve(const QList<quint64> &addresses);
    // The same where the caller knows which addresses are exact (where a
    // thread stopped) and which are return addresses.
    QList<JxFrameDetail> resolve(const QList<quint64> &addresses, const QList<bool> &exact);
    // The modules the resolved frames lie in, in the order first met.
    QList<JxModuleInfo> modules() const;

    // For the stacks of threads that wait (all but the crashed one): no
    // functions inlined looked for, and lines from a compressed debug file
    // only where they are read already (prepare, or an earlier stack).
    // Off by default.
    void setWaitingThreads(bool waiting);

    // Reads every module now loaded, its symbols and its lines (the
    // compressed ones inflated whole), before any stack is asked for: a
    // process that names another's crash does this while it waits. Stops
    // between two modules once enough says so (a stack is asked for now);
    // what is left is read as the stack needs it. The units of the
    // executable and of the modules whose file names alsoReadAhead gives
    // are read ahead too (their line tables and where their functions lie).
    void prepare(const std::function<bool()> &enough = {}, const QByteArrayList &alsoReadAhead = {});
    // Takes the modules the process has now: those loaded since are added,
    // those kept are not read again. modules() starts anew.
    void refresh();

    // Whether detail's function replaces the captured one, given where the
    // captured name's symbol begins: where the capture had none, and where
    // it named another symbol than the one the looked-up address lies in. A
    // return address past a call that never returns is often the next
    // function's first byte, and the capture names the frame after it.
    static bool renames(const JxFrameDetail &detail, bool functionKnown, quint64 functionStart);
    // Adds detail to a frame captured at address: the function (and the
    // offset into it, from address) where renames says so, file and line.
    static void apply(const JxFrameDetail &detail, quint64 address, JxFrame *frame);

    // The hex build id of an ELF file, empty when it has none or is no ELF.
    static QString buildIdOfFile(const QString &file);

private:
    struct Private;
    explicit JxFrameEnricher(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};

#endif
