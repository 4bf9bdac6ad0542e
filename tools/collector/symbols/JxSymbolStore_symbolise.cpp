// SPDX-License-Identifier: MIT
// The frames of a report named from the store's files, each opened once and
// kept: a module is placed at one address whatever its base in a report,
// and frame addresses are moved there.
#include "JxSymbolStore.h"

#include <QFile>
#include <libelf.h>
#include <fcntl.h>
#include <gelf.h>
#include <unistd.h>

#include "JxFrameParser_p.h"

namespace {

// Walks a report's frames from the top and, for each that lacks a function or a line, finds the
// module around its address, gets that module's file through opened() and copies back what the
// enricher resolves. The opened files outlive a call, so symbolise() and clearCache() take the
// same mutex, and opened() counts on its caller holding it. Modules without a usable file are
// gathered for the caller. The order of the walk matters: how an address is looked up depends on
// whether the frame before it was the signal trampoline.
const quint64 s_placedAt = 0x10000000;
const int s_maxOpened = 256; // files; all closed at once beyond

// Reads the type in the ELF header. A position-independent executable is ET_DYN and gives false,
// as does a file that cannot be opened or parsed.
bool isExecutable(const QString &path)
{
    elf_version(EV_CURRENT);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool fixed = false;
    if (Elf *elf = elf_begin(fd, ELF_C_READ_MMAP, nullptr)) {
        GElf_Ehdr header;
        fixed = gelf_getehdr(elf, &header) && header.e_type == ET_EXEC;
        elf_end(elf);
    }
    ::close(fd);
    return fixed;
}

const JxModuleInfo *moduleAt(const QList<JxModuleInfo> &modules, quint64 address)
{
    // With the lower bound tested first the subtraction cannot wrap, and base + size, which could
    // overflow, is never formed. For base 0x1000 and size 0x200, 0x11ff is inside and 0x1200 is
    // not.
    for (const JxModuleInfo &module : modules)
        if (address >= module.base && address - module.base < module.size)
            return &module;
    return nullptr;
}

} // namespace

struct JxSymbolStore::Opened
{
    std::unique_ptr<JxFrameEnricher> enricher;
    bool fixed = false; // an executable, at the addresses it was linked for
};

// The result belongs to m_opened and may go with the next call that reaches the limit, so it is
// not to be kept from one frame to the next.
JxSymbolStore::Opened *JxSymbolStore::opened(const QString &buildId)
{
    const auto found = m_opened.constFind(buildId);
    if (found != m_opened.constEnd())
        return found->get();
    const QString path = lookup(buildId);
    // A miss is not remembered: a file stored later is found by the next call.
    if (path.isEmpty())
        return nullptr;
    auto made = std::make_shared<Opened>();
    made->enricher = JxFrameEnricher::offline({});
    made->fixed = isExecutable(path);
    if (!made->enricher->addModule(buildId, path, s_placedAt))
        return nullptr;
    if (m_opened.size() >= s_maxOpened)
        m_opened.clear();
    m_opened.insert(buildId, made);
    return made.get();
}

QList<JxModuleInfo> JxSymbolStore::modulesOf(const QList<JxReportContent::Module> &modules)
{
    QList<JxModuleInfo> result;
    result.reserve(modules.size());
    // The base is read as hexadecimal, the size as decimal. Text that does not parse gives 0, and
    // a module of size 0 holds no address.
    for (const JxReportContent::Module &module : modules)
        result.append({module.path, module.buildId.toLower(), module.base.toULongLong(nullptr, 16), module.size.toULongLong()});
    return result;
}

void JxSymbolStore::clearCache()
{
    QMutexLocker lock(&m_symboliseMutex);
    m_opened.clear();
}

JxSymbolStore::Symbolised JxSymbolStore::symbolise(const JxCrashFrames &frames, const QList<JxModuleInfo> &modules,
                                                   quint64 interruptedPc)
{
    QMutexLocker lock(&m_symboliseMutex);
    Symbolised result;
    result.frames.reserve(frames.size());
    bool afterTrampoline = false;
    for (const JxCrashFrame &captured : frames) {
        Frame out;
        out.frame = captured;
        const quint64 address = captured.address.toULongLong(nullptr, 16);
        // Each pass appends one frame, so the result is empty for frame 0 alone.
        const bool exact = afterTrampoline || (result.frames.isEmpty() && interruptedPc != 0 && address == interruptedPc);
        const JxModuleInfo *module = moduleAt(modules, address);
        if ((captured.function.isEmpty() || captured.line == 0) && module) {
            Opened *file = opened(module->buildId);
            if (!file) {
                bool listed = false;
                for (const JxModuleInfo &missing : std::as_const(result.missing))
                    listed = listed || (missing.path == module->path && missing.buildId == module->buildId);
                if (!listed)
                    result.missing.append(*module);
            } else {
                // With a base of 0x7f0000000000, address 0x7f0000001234 becomes 0x10001234. An
                // ET_EXEC file has its link addresses in the report already, so they pass
                // unchanged.
                const quint64 placed = file->fixed ? address : address - module->base + s_placedAt;
                // resolve() looks a return address up one byte before it; the
                // interrupted frame's address is the faulting instruction.
                const JxFrameDetail detail = file->enricher->resolve({exact ? placed + 1 : placed}).constFirst();
                JxFrame frame{captured.module, captured.function, captured.offset, captured.address, captured.file,
                              captured.line};
                JxFrameEnricher::apply(detail, placed, &frame);
                out.frame.function = frame.function;
                out.frame.offset = frame.offset;
                out.frame.file = frame.file;
                out.frame.line = frame.line;
                // The last entry is the function the others were inlined into. Of three entries
                // two stay in the list, and the third gives the frame its file and line, over
                // those apply() set.
                if (detail.inlined.size() > 1) {
                    out.inlined = detail.inlined;
                    const JxInlineEntry own = out.inlined.takeLast();
                    out.frame.file = own.file;
                    out.frame.line = own.line;
                }
                out.changed = out.frame.function != captured.function || out.frame.offset != captured.offset
                    || out.frame.file != captured.file || out.frame.line != captured.line || !out.inlined.isEmpty();
            }
        }
        // Tested on the name after the lookup, so a trampoline the store has just named counts as
        // well.
        afterTrampoline = out.frame.function == QLatin1String("__restore_rt");
        result.frames.append(out);
    }
    return result;
}
