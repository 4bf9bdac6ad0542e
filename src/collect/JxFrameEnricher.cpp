#include "JxFrameEnricher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <elfutils/libdw.h>
#include <elfutils/libdwelf.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <cstring>
#include <unistd.h>

#include "JxFrameParser.h"

namespace {

struct DwflEnd
{
    void operator()(Dwfl *dwfl) const { dwfl_end(dwfl); }
};

QString hex(const unsigned char *bytes, qsizetype length)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), length).toHex());
}

// The kernel returns from a signal handler through a trampoline whose
// unwind entry is marked as a signal frame; the frame after it was
// interrupted at the faulting instruction itself, not at a return address.
bool isSignalFrame(Dwfl_Module *module, Dwarf_Addr address)
{
    Dwarf_Addr bias = 0;
    Dwarf_CFI *cfi = dwfl_module_eh_cfi(module, &bias);
    if (!cfi)
        return false;
    Dwarf_Frame *frame = nullptr;
    if (dwarf_cfi_addrframe(cfi, address - bias, &frame) != 0)
        return false;
    bool signal = false;
    dwarf_frame_info(frame, nullptr, nullptr, &signal);
    free(frame);
    return signal;
}

QByteArray buildIdOf(Dwfl_Module *module)
{
    const unsigned char *bits = nullptr;
    GElf_Addr vaddr = 0;
    const int length = dwfl_module_build_id(module, &bits, &vaddr);
    return length > 0 ? QByteArray(reinterpret_cast<const char *>(bits), length).toHex() : QByteArray();
}

// Where separate debug files are looked for, kept as each module's user
// data so that the search below can reach it.
struct DebugRoots
{
    QList<QByteArray> roots;
};

// The usual search of separate debug files, by build id and then by debug
// link, done here rather than by libdw: its search ends by asking a
// debuginfod server, which would make a crashing process download debug
// files over the network.
int findDebugFile(Dwfl_Module *module, void **userdata, const char *, Dwarf_Addr, const char *fileName,
                  const char *debugLink, GElf_Word, char **debugFileName)
{
    const auto *search = static_cast<const DebugRoots *>(*userdata);
    if (!search)
        return -1;
    GElf_Addr bias = 0;
    dwfl_module_getelf(module, &bias);
    const QByteArray id = buildIdOf(module);
    QList<QByteArray> candidates;
    if (id.size() > 2)
        for (const QByteArray &root : search->roots)
            candidates << root + "/.build-id/" + id.left(2) + '/' + id.mid(2) + ".debug";
    QByteArray self;
    if (fileName && debugLink && *debugLink) {
        const QFileInfo file(QFile::decodeName(fileName));
        const QByteArray folder = QFile::encodeName(file.absolutePath());
        self = QFile::encodeName(file.canonicalFilePath());
        candidates << folder + '/' + debugLink << folder + "/.debug/" + debugLink;
        for (const QByteArray &root : search->roots)
            candidates << root + folder + '/' + debugLink;
    }
    for (const QByteArray &candidate : std::as_const(candidates)) {
        const QString name = QFile::decodeName(candidate);
        if (!QFileInfo(name).isFile() || QFileInfo(name).canonicalFilePath() == QFile::decodeName(self))
            continue;
        // A debug file of another build would give wrong names and lines.
        if (!id.isEmpty() && JxFrameEnricher::buildIdOfFile(name).toLatin1() != id)
            continue;
        const int fd = open(candidate.constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            *debugFileName = strdup(candidate.constData());
            return fd;
        }
    }
    return -1;
}

int setRoots(Dwfl_Module *, void **userdata, const char *, Dwarf_Addr, void *roots)
{
    *userdata = roots;
    return DWARF_CB_OK;
}

// Offline the files are reported by name; nothing is to be fetched.
int noElf(Dwfl_Module *, void **, const char *, Dwarf_Addr, char **, Elf **)
{
    return -1;
}

struct Resolved
{
    JxFrameDetail detail;
    bool signalFrame = false;
};

} // namespace

struct JxFrameEnricher::Private
{
    std::unique_ptr<Dwfl, DwflEnd> dwfl;
    Dwfl_Callbacks callbacks = {};
    DebugRoots roots;
    bool offline = false;
    QHash<Dwfl_Module *, int> moduleIndex;
    QList<JxModuleInfo> modules;
    // Deep stacks repeat a few addresses thousands of times.
    QHash<QPair<quint64, bool>, Resolved> cache;

    int indexOf(Dwfl_Module *module)
    {
        const auto found = moduleIndex.constFind(module);
        if (found != moduleIndex.constEnd())
            return *found;
        Dwarf_Addr start = 0, end = 0;
        const char *name = dwfl_module_info(module, nullptr, &start, &end, nullptr, nullptr, nullptr, nullptr);
        JxModuleInfo info;
        info.path = QString::fromLocal8Bit(name ? name : "");
        info.base = start;
        info.size = end - start;
        GElf_Addr bias = 0;
        dwfl_module_getelf(module, &bias); // the build id is read from the file
        info.buildId = QString::fromLatin1(buildIdOf(module));
        modules.append(info);
        moduleIndex.insert(module, modules.size() - 1);
        return modules.size() - 1;
    }

    Resolved resolve(quint64 address, bool exact)
    {
        Resolved result;
        Dwfl_Module *module = dwfl_addrmodule(dwfl.get(), address);
        // The handler returns to the trampoline's first byte.
        result.signalFrame = module && isSignalFrame(module, address);
        // A return address points past the call; the call's own line is
        // the byte before it.
        const Dwarf_Addr pc = exact || result.signalFrame || address == 0 ? address : address - 1;
        if (pc != address)
            module = dwfl_addrmodule(dwfl.get(), pc);
        if (!module)
            return result;
        result.detail.module = indexOf(module);
        GElf_Off offset = 0;
        GElf_Sym symbol;
        if (const char *name = dwfl_module_addrinfo(module, pc, &offset, &symbol, nullptr, nullptr, nullptr)) {
            result.detail.function = JxFrameParser::demangled(QString::fromLocal8Bit(name));
            result.detail.symbolStart = pc - offset;
        }
        // A line only from a unit that covers the address: code without
        // debug information (start files, say) would take its neighbour's.
        Dwarf_Addr bias = 0;
        Dwarf_Die *unit = dwfl_module_addrdie(module, pc, &bias);
        Dwfl_Line *line = unit && dwarf_haspc(unit, pc - bias) > 0 ? dwfl_module_getsrc(module, pc) : nullptr;
        if (line) {
            int number = 0;
            if (const char *file = dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr)) {
                result.detail.file = QString::fromLocal8Bit(file);
                result.detail.line = number;
            }
        }
        return result;
    }
};

JxFrameEnricher::JxFrameEnricher(std::unique_ptr<Private> d)
    : d(std::move(d))
{
}

JxFrameEnricher::~JxFrameEnricher() = default;

std::unique_ptr<JxFrameEnricher> JxFrameEnricher::forThisProcess()
{
    auto d = std::make_unique<Private>();
    d->roots.roots << QByteArray("/usr/lib/debug");
    d->callbacks.find_elf = dwfl_linux_proc_find_elf;
    d->callbacks.find_debuginfo = findDebugFile;
    d->dwfl.reset(dwfl_begin(&d->callbacks));
    if (d->dwfl) {
        dwfl_report_begin(d->dwfl.get());
        dwfl_linux_proc_report(d->dwfl.get(), getpid());
        dwfl_report_end(d->dwfl.get(), nullptr, nullptr);
        dwfl_getmodules(d->dwfl.get(), setRoots, &d->roots, 0);
    }
    return std::unique_ptr<JxFrameEnricher>(new JxFrameEnricher(std::move(d)));
}

std::unique_ptr<JxFrameEnricher> JxFrameEnricher::offline(const QStringList &debugDirs)
{
    auto d = std::make_unique<Private>();
    d->offline = true;
    for (const QString &dir : debugDirs)
        d->roots.roots << QFile::encodeName(QDir::cleanPath(QFileInfo(dir).absoluteFilePath()));
    d->callbacks.find_elf = noElf;
    d->callbacks.find_debuginfo = findDebugFile;
    d->callbacks.section_address = dwfl_offline_section_address;
    d->dwfl.reset(dwfl_begin(&d->callbacks));
    if (d->dwfl)
        dwfl_report_begin(d->dwfl.get());
    return std::unique_ptr<JxFrameEnricher>(new JxFrameEnricher(std::move(d)));
}

bool JxFrameEnricher::addModule(const QString &path, const QString &file, quint64 base)
{
    if (!d->offline || !d->dwfl)
        return false;
    dwfl_report_begin_add(d->dwfl.get());
    Dwfl_Module *module = dwfl_report_elf(d->dwfl.get(), QFile::encodeName(path).constData(),
                                          QFile::encodeName(file).constData(), -1, base, false);
    dwfl_report_end(d->dwfl.get(), nullptr, nullptr);
    if (module) {
        void **userdata = nullptr;
        dwfl_module_info(module, &userdata, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        *userdata = &d->roots;
    }
    return module != nullptr;
}

QList<JxFrameDetail> JxFrameEnricher::resolve(const QList<quint64> &addresses)
{
    QList<JxFrameDetail> details;
    details.reserve(addresses.size());
    bool afterSignalFrame = false;
    for (const quint64 address : addresses) {
        if (!d->dwfl) {
            details.append(JxFrameDetail());
            continue;
        }
        const QPair<quint64, bool> key(address, afterSignalFrame);
        auto found = d->cache.constFind(key);
        if (found == d->cache.constEnd())
            found = d->cache.insert(key, d->resolve(address, afterSignalFrame));
        details.append(found->detail);
        afterSignalFrame = found->signalFrame;
    }
    return details;
}

QList<JxModuleInfo> JxFrameEnricher::modules() const
{
    return d->modules;
}

void JxFrameEnricher::apply(const JxFrameDetail &detail, quint64 address, JxFrame *frame)
{
    if (frame->function.isEmpty() && !detail.function.isEmpty()) {
        frame->function = detail.function;
        // Offset keeps its meaning: from the named function, no longer from
        // the module.
        frame->offset = QString::number(address - detail.symbolStart);
    }
    if (!detail.file.isEmpty()) {
        frame->file = detail.file;
        frame->line = detail.line;
    }
}

QString JxFrameEnricher::buildIdOfFile(const QString &file)
{
    const int fd = open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return QString();
    QString id;
    elf_version(EV_CURRENT);
    if (Elf *elf = elf_begin(fd, ELF_C_READ_MMAP, nullptr)) {
        const void *bits = nullptr;
        const ssize_t length = dwelf_elf_gnu_build_id(elf, &bits);
        if (length > 0)
            id = hex(static_cast<const unsigned char *>(bits), length);
        elf_end(elf);
    }
    close(fd);
    return id;
}
