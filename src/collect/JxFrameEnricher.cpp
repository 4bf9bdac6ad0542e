// SPDX-License-Identifier: MIT
#include "JxFrameEnricher_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QSysInfo>
#include <elfutils/libdw.h>
#include <elfutils/libdwelf.h>
#include <elfutils/libdwfl.h>
#include <climits>
#include <link.h>
#include <fcntl.h>
#include <cstring>
#include <libdeflate.h>
#include <zlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <algorithm>
#include <system_error>
#include <functional>
#include <future>
#include <thread>
#include <unordered_map>
#include <unistd.h>
#include <vector>

#include "JxFrameParser_p.h"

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

// The debug sections a source line is read from.
bool neededForLines(const char *name)
{
    static const char *const names[] = {".debug_info", ".debug_abbrev", ".debug_aranges", ".debug_line",
                                        ".debug_str", ".debug_line_str", ".debug_str_offsets", ".debug_addr",
                                        ".debug_ranges", ".debug_rnglists", ".debug_frame"};
    for (const char *known : names)
        if (std::strcmp(name, known) == 0)
            return true;
    return false;
}

// The lines of a module whose debug file has compressed sections, read
// from a copy of that file in memory rather than by libdw over the file.
struct LeanDwarf
{
    void *memory = MAP_FAILED;
    size_t size = 0;
    Elf *elf = nullptr;
    Dwarf *dwarf = nullptr;
    Dwarf_Addr bias = 0; // from the module's addresses to the file's
    // No unit covers any address asked for: no line, and nothing inflated.
    bool noLines = false;
    // Every unit inflated, made ahead of any stack: lines for any address.
    bool whole = false;
    ~LeanDwarf()
    {
        if (dwarf)
            dwarf_end(dwarf);
        if (elf)
            elf_end(elf);
        if (memory != MAP_FAILED)
            munmap(memory, size);
    }
};

// Where the first loadable segment begins, as libdwfl lines up a debug file
// with its module.
GElf_Addr firstLoad(Elf *elf)
{
    size_t count = 0;
    if (!elf || elf_getphdrnum(elf, &count) != 0)
        return 0;
    for (size_t i = 0; i < count; ++i) {
        GElf_Phdr header;
        if (gelf_getphdr(elf, int(i), &header) && header.p_type == PT_LOAD)
            return header.p_vaddr & -header.p_align;
    }
    return 0;
}

// Whether the debug file in fd has a compressed section lines are read from.
bool hasCompressedLines(int fd)
{
    bool compressed = false;
    elf_version(EV_CURRENT);
    if (Elf *elf = elf_begin(fd, ELF_C_READ_MMAP, nullptr)) {
        size_t names = 0;
        if (elf_getshdrstrndx(elf, &names) == 0)
            for (Elf_Scn *scn = elf_nextscn(elf, nullptr); scn && !compressed; scn = elf_nextscn(elf, scn)) {
                GElf_Shdr header;
                const char *name = gelf_getshdr(scn, &header) ? elf_strptr(elf, names, header.sh_name) : nullptr;
                compressed = name && (header.sh_flags & SHF_COMPRESSED) && neededForLines(name);
            }
        elf_end(elf);
    }
    return compressed;
}


// One table of .debug_aranges: the unit it speaks for and its bytes.
struct ArangeTable
{
    size_t begin = 0, end = 0;
    quint64 unit = 0;
    std::vector<std::pair<quint64, quint64>> ranges; // start, length
};

// The tables of an inflated .debug_aranges; empty when it is not one this
// reads (then the whole debug information is inflated as before).
std::vector<ArangeTable> readAranges(const unsigned char *data, size_t size)
{
    std::vector<ArangeTable> tables;
    size_t at = 0;
    while (at + 4 <= size) {
        ArangeTable table;
        table.begin = at;
        quint32 length32 = 0;
        std::memcpy(&length32, data + at, 4);
        // 64-bit DWARF and versions other than 2 are left to libdw whole.
        if (length32 >= 0xfffffff0u || length32 < 12 || length32 > size - at - 4)
            return {};
        table.end = at + 4 + length32;
        quint16 version = 0;
        std::memcpy(&version, data + at + 4, 2);
        quint32 unit = 0;
        std::memcpy(&unit, data + at + 6, 4);
        if (version != 2 || data[at + 10] != 8 || data[at + 11] != 0)
            return {};
        table.unit = unit;
        size_t pair = at + 16; // the pairs are aligned to twice an address
        for (; pair + 16 <= table.end; pair += 16) {
            quint64 start = 0, count = 0;
            std::memcpy(&start, data + pair, 8);
            std::memcpy(&count, data + pair + 8, 8);
            if (start == 0 && count == 0)
                break;
            table.ranges.emplace_back(start, count);
        }
        tables.push_back(std::move(table));
        at = tables.back().end;
    }
    return at == size ? tables : std::vector<ArangeTable>();
}

// The first bytes of a zlib stream, inflated until at least wanted bytes
// are out (or the stream ends). zlib rather than libdeflate: it can stop.
bool inflatePrefix(z_stream &stream, unsigned char *out, size_t wanted)
{
    while (stream.total_out < wanted) {
        stream.next_out = out + stream.total_out;
        stream.avail_out = uInt(wanted - stream.total_out);
        const int result = inflate(&stream, Z_NO_FLUSH);
        if (result == Z_STREAM_END)
            return stream.total_out >= wanted;
        if (result != Z_OK)
            return false;
    }
    return true;
}

// libdeflate inflates a whole section about twice as fast as zlib; past
// this share of it, stopping early no longer pays.
constexpr double sPrefixWorthIt = 0.45;

// libdw inflates every compressed debug section of a file when it opens
// it, with zlib; for libc's debug file that is some 10 MB, location lists
// and all. This makes a copy in memory of the debug file in fd where only
// the sections lines need are inflated, by libdeflate, and the rest are
// left out under no name, so libdw skips them. Null when the file is not
// one it can rewrite, or shares its debug information through a
// supplementary file, which libdw finds by the file's own path.
// wanted are the file's addresses lines are asked for, sorted: when the units that
// cover them lie early in .debug_info, only that far of it is inflated
// (with .debug_aranges cut to the units inflated); when no unit covers one,
// nothing is.
// whole inflates every unit, for a copy made before the addresses are known.
std::unique_ptr<LeanDwarf> leanDebugImage(int fd, const std::vector<quint64> &wanted, bool whole)
{
    struct stat info;
    if (fstat(fd, &info) != 0 || info.st_size < qint64(sizeof(Elf64_Ehdr)))
        return nullptr;
    const size_t fileSize = size_t(info.st_size);
    void *mapped = mmap(nullptr, fileSize, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const auto *file = static_cast<const unsigned char *>(mapped);
    const auto unmapFile = qScopeGuard([&] { munmap(mapped, fileSize); });
    const auto *header = reinterpret_cast<const Elf64_Ehdr *>(file);
    // Only the native form: the files are this machine's own.
    if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64
        || header->e_ident[EI_DATA] != (QSysInfo::ByteOrder == QSysInfo::LittleEndian ? ELFDATA2LSB : ELFDATA2MSB)
        || header->e_shentsize != sizeof(Elf64_Shdr) || header->e_shnum == 0
        || header->e_shstrndx >= header->e_shnum
        || header->e_shoff > fileSize || header->e_shnum > (fileSize - header->e_shoff) / sizeof(Elf64_Shdr)
        || header->e_phoff > fileSize
        || quint64(header->e_phnum) * header->e_phentsize > fileSize - header->e_phoff)
        return nullptr;
    std::vector<Elf64_Shdr> sections(header->e_shnum);
    std::memcpy(sections.data(), file + header->e_shoff, sections.size() * sizeof(Elf64_Shdr));
    const Elf64_Shdr &names = sections[header->e_shstrndx];
    if (names.sh_offset > fileSize || names.sh_size > fileSize - names.sh_offset || names.sh_size == 0
        || file[names.sh_offset + names.sh_size - 1] != 0)
        return nullptr;
    const auto nameOf = [&](const Elf64_Shdr &section) {
        return section.sh_name < names.sh_size ? reinterpret_cast<const char *>(file + names.sh_offset + section.sh_name)
                                               : "";
    };

    // Sections made ahead, in place of their inflation: the aranges cut to
    // the units needed and the first part of .debug_info.
    std::unordered_map<size_t, std::vector<unsigned char>> ready;
    const auto zlibSection = [&](const char *name, Elf64_Chdr *chdr) -> long {
        for (size_t i = 0; i < sections.size(); ++i) {
            const Elf64_Shdr &section = sections[i];
            if (std::strcmp(nameOf(section), name) != 0 || !(section.sh_flags & SHF_COMPRESSED)
                || section.sh_offset > fileSize || section.sh_size > fileSize - section.sh_offset
                || section.sh_size < sizeof(Elf64_Chdr))
                continue;
            std::memcpy(chdr, file + section.sh_offset, sizeof *chdr);
            return chdr->ch_type == ELFCOMPRESS_ZLIB && chdr->ch_size < (size_t(1) << 32) ? long(i) : -1;
        }
        return -1;
    };
    Elf64_Chdr arangesHeader = {}, infoHeader = {};
    const long arangesAt = zlibSection(".debug_aranges", &arangesHeader);
    const long infoAt = zlibSection(".debug_info", &infoHeader);
    if (arangesAt >= 0 && infoAt >= 0 && !whole) {
        std::vector<unsigned char> aranges(arangesHeader.ch_size);
        const Elf64_Shdr &section = sections[size_t(arangesAt)];
        size_t got = 0;
        libdeflate_decompressor *inflater = libdeflate_alloc_decompressor();
        const bool inflated = inflater
            && libdeflate_zlib_decompress(inflater, file + section.sh_offset + sizeof(Elf64_Chdr),
                                          section.sh_size - sizeof(Elf64_Chdr), aranges.data(), aranges.size(), &got)
                == LIBDEFLATE_SUCCESS
            && got == aranges.size();
        if (inflater)
            libdeflate_free_decompressor(inflater);
        const std::vector<ArangeTable> tables = inflated ? readAranges(aranges.data(), aranges.size())
                                                         : std::vector<ArangeTable>();
        std::vector<quint64> units;
        for (const ArangeTable &table : tables)
            for (const auto &range : table.ranges)
                if (const auto next = std::lower_bound(wanted.cbegin(), wanted.cend(), range.first);
                    next != wanted.cend() && *next - range.first < range.second)
                    units.push_back(table.unit);
        if (!tables.empty() && units.empty()) {
            auto none = std::make_unique<LeanDwarf>();
            none->noLines = true;
            return none;
        }
        const quint64 last = units.empty() ? 0 : *std::max_element(units.cbegin(), units.cend());
        if (!units.empty() && last + 12 < infoHeader.ch_size * sPrefixWorthIt) {
            const Elf64_Shdr &info = sections[size_t(infoAt)];
            std::vector<unsigned char> prefix(infoHeader.ch_size);
            z_stream stream = {};
            stream.next_in = const_cast<Bytef *>(file + info.sh_offset + sizeof(Elf64_Chdr));
            stream.avail_in = uInt(info.sh_size - sizeof(Elf64_Chdr));
            bool ok = inflateInit(&stream) == Z_OK;
            const auto endStream = qScopeGuard([&] { inflateEnd(&stream); });
            // The headers of the units first, then as far as the last ends.
            ok = ok && inflatePrefix(stream, prefix.data(), last + 4);
            size_t end = 0;
            for (const quint64 unit : units) {
                quint32 length = 0;
                std::memcpy(&length, prefix.data() + unit, 4);
                ok = ok && length < 0xfffffff0u;
                end = std::max<size_t>(end, unit + 4 + length);
            }
            ok = ok && end <= prefix.size() && inflatePrefix(stream, prefix.data(), end);
            if (ok) {
                prefix.resize(end);
                ready.emplace(size_t(infoAt), std::move(prefix));
                std::vector<unsigned char> kept;
                for (const ArangeTable &table : tables)
                    if (table.unit < end)
                        kept.insert(kept.end(), aranges.begin() + long(table.begin), aranges.begin() + long(table.end));
                ready.emplace(size_t(arangesAt), std::move(kept));
            }
        }
    }

    // Inflated sections go after the file's own bytes; the rest of the copy
    // keeps the file's offsets, and what no section uses stays a hole.
    struct Inflate
    {
        size_t section, at, size;
    };
    std::vector<Inflate> inflates;
    size_t end = fileSize;
    bool rewritten = false;
    for (size_t i = 0; i < sections.size(); ++i) {
        Elf64_Shdr &section = sections[i];
        if (std::strcmp(nameOf(section), ".gnu_debugaltlink") == 0)
            return nullptr;
        if (!(section.sh_flags & SHF_COMPRESSED) || section.sh_type == SHT_NOBITS)
            continue;
        if (section.sh_offset > fileSize || section.sh_size > fileSize - section.sh_offset
            || section.sh_size < sizeof(Elf64_Chdr))
            return nullptr;
        Elf64_Chdr compressed;
        std::memcpy(&compressed, file + section.sh_offset, sizeof compressed);
        if (!neededForLines(nameOf(section))) {
            // Left out: the empty name every string table starts with, and
            // no bytes in the copy.
            section.sh_name = 0;
            section.sh_type = SHT_NOBITS;
            section.sh_flags &= ~quint64(SHF_COMPRESSED);
            rewritten = true;
        } else if (compressed.ch_type == ELFCOMPRESS_ZLIB && compressed.ch_size < (size_t(1) << 32)) {
            end = (end + 15) & ~size_t(15);
            const auto made = ready.find(i);
            const size_t size = made != ready.end() ? made->second.size() : size_t(compressed.ch_size);
            inflates.push_back({i, end, size});
            end += size;
            rewritten = true;
        }
    }
    if (!rewritten)
        return nullptr;
    const size_t headersAt = (end + 15) & ~size_t(15);
    const size_t imageSize = headersAt + sections.size() * sizeof(Elf64_Shdr);

    auto lean = std::make_unique<LeanDwarf>();
    lean->size = imageSize;
    lean->memory = mmap(nullptr, imageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (lean->memory == MAP_FAILED)
        return nullptr;
#ifdef MADV_HUGEPAGE
    // Megabytes written once: fewer page faults.
    madvise(lean->memory, imageSize, MADV_HUGEPAGE);
#endif
    auto *out = static_cast<unsigned char *>(lean->memory);

    std::memcpy(out, file, sizeof(Elf64_Ehdr));
    std::memcpy(out + header->e_phoff, file + header->e_phoff, size_t(header->e_phnum) * header->e_phentsize);
    for (const Elf64_Shdr &section : sections)
        if (!(section.sh_flags & SHF_COMPRESSED) && section.sh_type != SHT_NOBITS && section.sh_offset <= fileSize
            && section.sh_size <= fileSize - section.sh_offset)
            std::memcpy(out + section.sh_offset, file + section.sh_offset, section.sh_size);

    // The largest section (.debug_info, most of the work) is inflated on a
    // thread of its own while this one does the rest.
    const auto inflateOne = [&](const Inflate &inflate) {
        const Elf64_Shdr &section = sections[inflate.section];
        const auto made = ready.find(inflate.section);
        if (made != ready.end()) {
            if (!made->second.empty())
                std::memcpy(out + inflate.at, made->second.data(), made->second.size());
            return true;
        }
        libdeflate_decompressor *inflater = libdeflate_alloc_decompressor();
        if (!inflater)
            return false;
        size_t got = 0;
        const bool ok = libdeflate_zlib_decompress(inflater, file + section.sh_offset + sizeof(Elf64_Chdr),
                                                   section.sh_size - sizeof(Elf64_Chdr), out + inflate.at,
                                                   inflate.size, &got)
                == LIBDEFLATE_SUCCESS
            && got == inflate.size;
        libdeflate_free_decompressor(inflater);
        return ok;
    };
    std::sort(inflates.begin(), inflates.end(), [](const Inflate &a, const Inflate &b) { return a.size > b.size; });
    bool largestOk = inflates.empty();
    std::thread largest;
    if (!inflates.empty()) {
        try {
            largest = std::thread([&] { largestOk = inflateOne(inflates.front()); });
        } catch (const std::system_error &) {
            largestOk = inflateOne(inflates.front());
        }
    }
    bool restOk = true;
    for (size_t i = 1; i < inflates.size() && restOk; ++i)
        restOk = inflateOne(inflates[i]);
    if (largest.joinable())
        largest.join();
    if (!largestOk || !restOk)
        return nullptr;
    for (const Inflate &inflate : inflates) {
        Elf64_Shdr &section = sections[inflate.section];
        Elf64_Chdr compressed;
        std::memcpy(&compressed, file + section.sh_offset, sizeof compressed);
        section.sh_flags &= ~quint64(SHF_COMPRESSED);
        section.sh_offset = inflate.at;
        section.sh_size = inflate.size;
        section.sh_addralign = compressed.ch_addralign;
    }
    std::memcpy(out + headersAt, sections.data(), sections.size() * sizeof(Elf64_Shdr));
    reinterpret_cast<Elf64_Ehdr *>(out)->e_shoff = headersAt;
    lean->elf = elf_memory(static_cast<char *>(lean->memory), imageSize);
    lean->dwarf = lean->elf ? dwarf_begin_elf(lean->elf, DWARF_C_READ, nullptr) : nullptr;
    lean->whole = whole;
    return lean->dwarf ? std::move(lean) : nullptr;
}

// Where separate debug files are looked for, kept as each module's user
// data so that the search below can reach it.
struct DebugRoots
{
    QList<QByteArray> roots;
    // The debug files found with compressed lines: read apart, see above.
    QHash<Dwfl_Module *, QByteArray> compressed;
    // Such files left unread: names from the modules' own symbol tables.
    bool skipCompressed = false;
};

// The usual search of separate debug files, by build id and then by debug
// link, done here rather than by libdw: its search ends by asking a
// debuginfod server, which would make a crashing process download debug
// files over the network.
int findDebugFile(Dwfl_Module *module, void **userdata, const char *, Dwarf_Addr, const char *fileName,
                  const char *debugLink, GElf_Word, char **debugFileName)
{
    auto *search = static_cast<DebugRoots *>(*userdata);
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
            // libdw still reads the symbol table from it, which costs little.
            if (hasCompressedLines(fd)) {
                if (search->skipCompressed) {
                    close(fd);
                    return -1;
                }
                search->compressed.insert(module, candidate);
            }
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

// This process's objects as the loader lists them, under the names and
// over the ranges /proc/self/maps gives them: that file costs the kernel
// tens of microseconds for each object to print. False when a name cannot
// be had as the map shows it (a file deleted since, say); the map is read
// then.
bool reportLoadedObjects(Dwfl *dwfl)
{
    struct Reporting
    {
        Dwfl *dwfl;
        quint64 page;
        bool ok = true;
    } reporting{dwfl, quint64(sysconf(_SC_PAGESIZE))};
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            auto *r = static_cast<Reporting *>(data);
            // The map spans the file's pages: the segments' file bytes, the
            // zeroes after them in anonymous memory of their own.
            quint64 low = ~quint64(0), high = 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr) &segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_LOAD)
                    continue;
                const quint64 start = info->dlpi_addr + segment.p_vaddr;
                low = std::min(low, start & -r->page);
                high = std::max(high, (start + segment.p_filesz + r->page - 1) & -r->page);
            }
            if (high <= low)
                return 0;
            QByteArray name;
            if (!info->dlpi_name || !*info->dlpi_name) {
                char path[PATH_MAX];
                const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
                if (length > 0 && size_t(length) < sizeof path)
                    name = QByteArray(path, int(length));
            } else if (std::strcmp(info->dlpi_name, "linux-vdso.so.1") == 0) {
                // As libdwfl names it, so that its finder reads it from memory.
                name = "[vdso: " + QByteArray::number(getpid()) + ']';
            } else if (char *real = realpath(info->dlpi_name, nullptr)) {
                name = real;
                free(real);
            }
            if (name.isEmpty() || name.endsWith(" (deleted)")) {
                r->ok = false;
                return 1;
            }
            if (!dwfl_report_module(r->dwfl, name.constData(), low, high)) {
                r->ok = false;
                return 1;
            }
            return 0;
        },
        &reporting);
    return reporting.ok;
}

// A module's symbols read once into memory, in the table's order, and
// searched there by the rules of libdwfl's own search: dwfl_module_addrinfo
// reads every symbol through libelf again at each address, which for a
// stack through Qt's large libraries is most of the naming. Where a symbol
// value may need resolving through a function descriptor (platforms other
// than these two), libdwfl searches as before.
class SymbolIndex
{
public:
    explicit SymbolIndex(Dwfl_Module *module)
    {
#if defined(__x86_64__) || defined(__aarch64__)
        const int count = dwfl_module_getsymtab(module);
        m_firstGlobal = dwfl_module_getsymtab_first_global(module);
        GElf_Addr bias = 0;
        Elf *main = dwfl_module_getelf(module, &bias);
        GElf_Ehdr header;
        if (count < 0 || m_firstGlobal < 0 || !main || !gelf_getehdr(main, &header) || header.e_type == ET_REL)
            return;
        for (Elf_Scn *scn = elf_nextscn(main, nullptr); scn; scn = elf_nextscn(main, scn)) {
            GElf_Shdr section;
            if (gelf_getshdr(scn, &section))
                m_sections.push_back({section.sh_addr, section.sh_size, GElf_Word(elf_ndxscn(scn))});
        }
        m_symbols.resize(size_t(count));
        m_names.resize(size_t(count));
        for (int i = 1; i < count; ++i) {
            GElf_Sym sym;
            GElf_Addr value = 0;
            GElf_Word shndx = 0;
            Elf *elf = nullptr;
            Dwarf_Addr symbolBias = 0;
            const char *name = dwfl_module_getsym_info(module, i, &sym, &value, &shndx, &elf, &symbolBias);
            const int type = GELF_ST_TYPE(sym.st_info);
            Symbol &symbol = m_symbols[size_t(i)];
            symbol.candidate = name && name[0] && sym.st_shndx != SHN_UNDEF && type != STT_SECTION && type != STT_FILE
                && type != STT_TLS;
            symbol.value = value;
            symbol.size = sym.st_size;
            symbol.shndx = shndx;
            symbol.bias = symbolBias;
            switch (GELF_ST_BIND(sym.st_info)) {
            case STB_GLOBAL: symbol.binding = 3; break;
            case STB_WEAK: symbol.binding = 2; break;
            case STB_LOCAL: symbol.binding = 1; break;
            default: symbol.binding = 0; break;
            }
            m_names[size_t(i)] = name;
        }
        m_usable = true;
#else
        Q_UNUSED(module);
#endif
    }

    bool usable() const { return m_usable; }

    // The name of the symbol at address and address's offset into it, or
    // null: what dwfl_module_addrinfo gives.
    const char *find(GElf_Addr address, GElf_Off *offset) const
    {
        Search search{address};
        const int count = int(m_symbols.size());
        search.table(*this, m_firstGlobal == 0 ? 1 : m_firstGlobal, count);
        // The locals only where no global did, unless a sizeless one is at
        // the address itself.
        if (search.closest < 0 && m_firstGlobal > 1 && (search.sizeless < 0 || search.sizelessValue != address))
            search.table(*this, 1, m_firstGlobal);
        if (search.closest < 0 && search.sizeless >= 0 && search.sizelessValue >= search.minLabel) {
            search.closest = search.sizeless;
            search.closestValue = search.sizelessValue;
        }
        if (search.closest < 0)
            return nullptr;
        *offset = address - search.closestValue;
        return m_names[size_t(search.closest)];
    }

private:
    struct Symbol
    {
        GElf_Addr value = 0;
        GElf_Xword size = 0;
        Dwarf_Addr bias = 0;
        GElf_Word shndx = 0;
        unsigned char binding = 0; // higher is preferred
        bool candidate = false;
    };
    struct Section
    {
        GElf_Addr address;
        GElf_Xword size;
        GElf_Word index;
    };

    struct Search
    {
        GElf_Addr address;
        int closest = -1;
        GElf_Addr closestValue = 0;
        int sizeless = -1;
        GElf_Addr sizelessValue = 0;
        GElf_Addr minLabel = 0;
        bool sectionKnown = false;
        GElf_Word section = SHN_UNDEF;

        bool sameSection(const SymbolIndex &index, const Symbol &symbol)
        {
            // Absolute symbols and the like only match absolute addresses.
            if (symbol.shndx >= SHN_LORESERVE)
                return symbol.shndx == section;
            if (!sectionKnown) {
                sectionKnown = true;
                section = SHN_ABS;
                const GElf_Addr inFile = address - symbol.bias;
                for (const Section &candidate : index.m_sections)
                    if (inFile >= candidate.address && inFile < candidate.address + candidate.size) {
                        section = candidate.index;
                        break;
                    }
            }
            return symbol.shndx == section;
        }

        void table(const SymbolIndex &index, int begin, int end)
        {
            for (int i = begin; i < end; ++i) {
                const Symbol &symbol = index.m_symbols[size_t(i)];
                if (symbol.candidate && symbol.value <= address)
                    consider(index, i, symbol);
            }
        }

        void consider(const SymbolIndex &index, int i, const Symbol &symbol)
        {
            const GElf_Addr value = symbol.value;
            // Even when not chosen, it rules out any sizeless symbol (an
            // assembly label) below its end.
            if (value + symbol.size > minLabel)
                minLabel = value + symbol.size;
            if (symbol.size != 0 && address - value >= symbol.size)
                return;
            const Symbol *best = closest >= 0 ? &index.m_symbols[size_t(closest)] : nullptr;
            if (!best || closestValue < value || best->binding < symbol.binding) {
                if (symbol.size != 0) {
                    closest = i;
                    closestValue = value;
                } else if (!best && value >= minLabel && sameSection(index, symbol)) {
                    sizeless = i;
                    sizelessValue = value;
                }
            } else if (symbol.size != 0 && closestValue == value
                       && ((best->size > symbol.size && best->binding <= symbol.binding)
                           || (best->size >= symbol.size && best->binding < symbol.binding))) {
                closest = i;
                closestValue = value;
            }
        }
    };

    std::vector<Symbol> m_symbols;
    std::vector<const char *> m_names;
    std::vector<Section> m_sections;
    int m_firstGlobal = 0;
    bool m_usable = false;
};

struct Resolved
{
    JxFrameDetail detail;
    bool signalFrame = false;
    bool full = false; // not for waiting threads: inlined functions and every line looked for
};

} // namespace

struct JxFrameEnricher::Private
{
    std::unique_ptr<Dwfl, DwflEnd> dwfl;
    Dwfl_Callbacks callbacks = {};
    DebugRoots roots;
    bool offline = false;
    qint64 pid = 0;
    QHash<Dwfl_Module *, int> moduleIndex;
    QList<JxModuleInfo> modules;
    std::unordered_map<Dwfl_Module *, std::unique_ptr<LeanDwarf>> lean;
    // The addresses of the stacks being resolved, by module: the lean copy
    // of a module's lines holds what they need.
    std::unordered_map<Dwfl_Module *, std::vector<quint64>> wanted;
    std::unordered_map<Dwfl_Module *, std::vector<quint64>> leanBuiltFor;
    std::unordered_map<Dwfl_Module *, std::future<std::unique_ptr<LeanDwarf>>> started;
    std::unique_ptr<JxInlineFrames> inlines = std::make_unique<JxInlineFrames>(); // over dwfl's and lean's Dwarf
    // Deep stacks repeat a few addresses thousands of times.
    QHash<QPair<quint64, bool>, Resolved> cache;
    std::unordered_map<Dwfl_Module *, std::unique_ptr<SymbolIndex>> symbols;
    bool forWaitingThreads = false;

    const char *symbolAt(Dwfl_Module *module, Dwarf_Addr pc, GElf_Off *offset)
    {
        std::unique_ptr<SymbolIndex> &index = symbols[module];
        if (!index)
            index = std::make_unique<SymbolIndex>(module);
        if (index->usable())
            return index->find(pc, offset);
        GElf_Sym symbol;
        return dwfl_module_addrinfo(module, pc, offset, &symbol, nullptr, nullptr, nullptr);
    }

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

    // Deep stacks repeat a few addresses thousands of times.
    const Resolved &cached(quint64 address, bool exact)
    {
        const QPair<quint64, bool> key(address, exact);
        auto found = cache.constFind(key);
        if (found == cache.constEnd() || (!forWaitingThreads && !found->full))
            found = cache.insert(key, resolve(address, exact));
        return *found;
    }

    Resolved resolve(quint64 address, bool exact)
    {
        Resolved result;
        result.full = !forWaitingThreads;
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
        if (const char *name = symbolAt(module, pc, &offset)) {
            result.detail.function = JxFrameParser::demangled(QString::fromLocal8Bit(name));
            result.detail.symbolStart = pc - offset;
        }
        // A line only from a unit that covers the address: code without
        // debug information (start files, say) would take its neighbour's.
        int number = 0;
        const char *file = nullptr;
        // Asked outside what was expected: made ready anew with it.
        std::vector<quint64> &asked = wanted[module];
        if (!std::binary_search(asked.cbegin(), asked.cend(), quint64(pc)))
            asked.insert(std::upper_bound(asked.begin(), asked.end(), quint64(pc)), quint64(pc));
        Dwarf *dwarf = nullptr;
        Dwarf_Addr at = pc;
        const bool compressed = roots.compressed.contains(module);
        const LeanDwarf *lean = compressed && forWaitingThreads ? leanReady(module) : leanFor(module);
        // A waiting thread's frame gets no line that would cost inflating.
        if (compressed && forWaitingThreads && !lean)
            return result;
        if (lean) {
            if (lean->noLines)
                return result;
            Dwarf_Die unit;
            dwarf = lean->dwarf;
            at = pc - lean->bias;
            Dwarf_Line *line = dwarf_addrdie(lean->dwarf, at, &unit) && dwarf_haspc(&unit, at) > 0
                ? dwarf_getsrc_die(&unit, at)
                : nullptr;
            if (line && dwarf_lineno(line, &number) == 0)
                file = dwarf_linesrc(line, nullptr, nullptr);
        } else {
            Dwarf_Addr bias = 0;
            Dwarf_Die *unit = dwfl_module_addrdie(module, pc, &bias);
            Dwfl_Line *line = unit && dwarf_haspc(unit, pc - bias) > 0 ? dwfl_module_getsrc(module, pc) : nullptr;
            if (line)
                file = dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr);
            dwarf = line ? dwfl_module_getdwarf(module, &bias) : nullptr;
            at = pc - bias;
        }
        if (file) {
            result.detail.file = QString::fromLocal8Bit(file);
            result.detail.line = number;
            if (!forWaitingThreads)
                inlines->add(dwarf, at, &result.detail);
        }
        return result;
    }

    // The lines of a module whose debug file is compressed; null for the
    // others, and where the copy cannot be made (libdw reads those).
    // The addresses lines are looked up at, as resolve chooses them (exact
    // given, or after a signal frame): a module's lines are then made ready
    // for just those, the compressed ones while the other modules' frames
    // are named.
    void expect(const QList<quint64> &addresses, const QList<bool> &exact)
    {
        if (!dwfl)
            return;
        QHash<quint64, bool> signalFrames;
        bool afterSignalFrame = false;
        for (qsizetype i = 0; i < addresses.size(); ++i) {
            const quint64 address = addresses[i];
            auto known = signalFrames.constFind(address);
            if (known == signalFrames.constEnd()) {
                Dwfl_Module *module = dwfl_addrmodule(dwfl.get(), address);
                known = signalFrames.insert(address, module && isSignalFrame(module, address));
            }
            const bool isExact = exact.isEmpty() ? afterSignalFrame : exact.value(i);
            const quint64 pc = isExact || *known || address == 0 ? address : address - 1;
            if (Dwfl_Module *module = dwfl_addrmodule(dwfl.get(), pc))
                wanted[module].push_back(pc);
            afterSignalFrame = *known;
        }
        for (auto &entry : wanted) {
            std::sort(entry.second.begin(), entry.second.end());
            entry.second.erase(std::unique(entry.second.begin(), entry.second.end()), entry.second.end());
            // The symbol table's search finds the debug file, and tells
            // whether its lines are compressed.
            dwfl_module_getsymtab(entry.first);
            if (!forWaitingThreads)
                startLean(entry.first);
        }
    }

    // The lean copy of a module's lines for the addresses asked so far, made
    // on a thread of its own when started from the stack's first look.
    using LeanJob = std::function<std::unique_ptr<LeanDwarf>()>;
    LeanJob leanJob(Dwfl_Module *module, bool whole = false)
    {
        const QByteArray path = roots.compressed.value(module);
        if (path.isEmpty())
            return {};
        GElf_Addr bias = 0;
        Elf *main = dwfl_module_getelf(module, &bias);
        const GElf_Addr mainLoad = firstLoad(main);
        std::vector<quint64> &builtFor = leanBuiltFor[module];
        builtFor = wanted[module];
        return [path, bias, mainLoad, asked = builtFor, whole]() -> std::unique_ptr<LeanDwarf> {
            const int fd = open(path.constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return nullptr;
            const auto closeFile = qScopeGuard([fd] { close(fd); });
            // From the module's addresses to the debug file's, as libdwfl
            // lines the two up.
            GElf_Addr debugLoad = 0;
            if (Elf *debug = elf_begin(fd, ELF_C_READ_MMAP, nullptr)) {
                debugLoad = firstLoad(debug);
                elf_end(debug);
            }
            const Dwarf_Addr toFile = bias + mainLoad - debugLoad;
            std::vector<quint64> fileAddresses;
            fileAddresses.reserve(asked.size());
            for (const quint64 address : asked)
                fileAddresses.push_back(address - toFile);
            std::unique_ptr<LeanDwarf> made = leanDebugImage(fd, fileAddresses, whole);
            if (made)
                made->bias = toFile;
            return made;
        };
    }

    void startLean(Dwfl_Module *module)
    {
        if (lean.count(module) || started.count(module))
            return;
        elf_version(EV_CURRENT);
        LeanJob job = leanJob(module);
        if (!job)
            return;
        // A copy: a thread that cannot be made leaves the job to run here.
        try {
            started.emplace(module, std::async(std::launch::async, job));
        } catch (const std::system_error &) {
            lean[module] = job();
        }
    }

    // The lean copy only where it holds the addresses asked already: made
    // whole ahead, or for them; null otherwise, and nothing made.
    const LeanDwarf *leanReady(Dwfl_Module *module)
    {
        const auto going = started.find(module);
        if (going != started.end()) {
            lean[module] = going->second.get();
            started.erase(going);
        }
        const auto found = lean.find(module);
        if (found == lean.end() || !found->second)
            return nullptr;
        if (found->second->whole)
            return found->second.get();
        const std::vector<quint64> &asked = wanted[module];
        const std::vector<quint64> &builtFor = leanBuiltFor[module];
        const bool covered = std::all_of(asked.cbegin(), asked.cend(), [&builtFor](quint64 address) {
            return std::binary_search(builtFor.cbegin(), builtFor.cend(), address);
        });
        return covered ? found->second.get() : nullptr;
    }

    // Null for a module without compressed lines, and where the copy cannot
    // be made (libdw reads those).
    const LeanDwarf *leanFor(Dwfl_Module *module)
    {
        const auto going = started.find(module);
        if (going != started.end()) {
            lean[module] = going->second.get();
            started.erase(going);
        }
        const std::vector<quint64> &asked = wanted[module];
        const std::vector<quint64> &builtFor = leanBuiltFor[module];
        const auto found = lean.find(module);
        if (found != lean.end() && found->second && found->second->whole)
            return found->second.get();
        if (found != lean.end()
            && std::all_of(asked.cbegin(), asked.cend(), [&builtFor](quint64 address) {
                   return std::binary_search(builtFor.cbegin(), builtFor.cend(), address);
               }))
            return found->second.get();
        elf_version(EV_CURRENT);
        const LeanJob job = leanJob(module);
        std::unique_ptr<LeanDwarf> &made = lean[module];
        made = job ? job() : nullptr;
        return made.get();
    }

    // What is kept by module of those the last report no longer has, which
    // libdwfl has freed: another may now be at the same address.
    void forgetModulesGone()
    {
        std::unordered_map<Dwfl_Module *, bool> live;
        dwfl_getmodules(
            dwfl.get(),
            [](Dwfl_Module *module, void **, const char *, Dwarf_Addr, void *arg) -> int {
                (*static_cast<std::unordered_map<Dwfl_Module *, bool> *>(arg))[module] = true;
                return DWARF_CB_OK;
            },
            &live, 0);
        const auto gone = [&live](Dwfl_Module *module) { return !live.count(module); };
        bool any = false;
        for (auto it = started.begin(); it != started.end();) {
            if (gone(it->first)) {
                it->second.wait();
                it = started.erase(it);
                any = true;
            } else {
                ++it;
            }
        }
        for (auto it = lean.begin(); it != lean.end();)
            it = gone(it->first) ? (any = true, lean.erase(it)) : std::next(it);
        for (auto it = leanBuiltFor.begin(); it != leanBuiltFor.end();)
            it = gone(it->first) ? leanBuiltFor.erase(it) : std::next(it);
        for (auto it = symbols.begin(); it != symbols.end();)
            it = gone(it->first) ? symbols.erase(it) : std::next(it);
        for (auto it = roots.compressed.begin(); it != roots.compressed.end();)
            it = gone(it.key()) ? roots.compressed.erase(it) : std::next(it);
        // Its index may hold the Dwarf of a lean copy just freed.
        if (any)
            inlines = std::make_unique<JxInlineFrames>();
    }

    // The host's own code: its executable, and the modules named to prepare.
    bool readsAhead(Dwfl_Module *module, const QByteArrayList &alsoFiles) const
    {
        const char *name = dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (!name)
            return false;
        const char *slash = std::strrchr(name, '/');
        return alsoFiles.contains(QByteArray(slash ? slash + 1 : name)) || isExecutable(module);
    }

    bool isExecutable(Dwfl_Module *module) const
    {
        // Both are the kernel's names of the same file.
        const char *name = dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
        return name && !exe.isEmpty() && QString::fromLocal8Bit(name) == exe;
    }

    void readUnitsAhead(Dwarf *dwarf, const std::function<bool()> &enough)
    {
        // The host's own code is where a crash most often lies, and the
        // first look into a unit (its line table, where its functions lie)
        // costs more than the rest of naming a frame there. Other modules'
        // units are read as frames need them: read whole they would cost
        // memory for code that never crashes.
        Dwarf_Off offset = 0, next = 0;
        size_t headerSize = 0;
        // Past that much of its debug information, a host pays more in the
        // walker's memory than the crash would save: the rest is read as
        // frames need it.
        constexpr Dwarf_Off readAheadLimit = Dwarf_Off(32) << 20;
        while (offset < readAheadLimit
               && dwarf_nextcu(dwarf, offset, &next, &headerSize, nullptr, nullptr, nullptr) == 0) {
            if (enough && enough())
                return;
            Dwarf_Die unit;
            if (dwarf_offdie(dwarf, offset + headerSize, &unit)) {
                Dwarf_Lines *lines = nullptr;
                size_t count = 0;
                dwarf_getsrclines(&unit, &lines, &count);
                inlines->readAhead(dwarf, dwarf_dieoffset(&unit));
            }
            offset = next;
        }
    }
};

JxFrameEnricher::JxFrameEnricher(std::unique_ptr<Private> d)
    : d(std::move(d))
{
}

JxFrameEnricher::~JxFrameEnricher() = default;

std::unique_ptr<JxFrameEnricher> JxFrameEnricher::forThisProcess()
{
    return forProcess(getpid());
}

std::unique_ptr<JxFrameEnricher> JxFrameEnricher::forProcess(qint64 pid, bool linesFromCompressedDebugFiles)
{
    auto d = std::make_unique<Private>();
    d->roots.skipCompressed = !linesFromCompressedDebugFiles;
    d->pid = pid;
    d->roots.roots << QByteArray("/usr/lib/debug");
    d->callbacks.find_elf = dwfl_linux_proc_find_elf;
    d->callbacks.find_debuginfo = findDebugFile;
    d->dwfl.reset(dwfl_begin(&d->callbacks));
    if (d->dwfl) {
        dwfl_report_begin(d->dwfl.get());
        if (pid != getpid() || !reportLoadedObjects(d->dwfl.get())) {
            dwfl_report_begin(d->dwfl.get());
            dwfl_linux_proc_report(d->dwfl.get(), pid_t(pid));
        }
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
    d->expect(addresses, {});
    QList<JxFrameDetail> details;
    details.reserve(addresses.size());
    bool afterSignalFrame = false;
    for (const quint64 address : addresses) {
        if (!d->dwfl) {
            details.append(JxFrameDetail());
            continue;
        }
        const Resolved &found = d->cached(address, afterSignalFrame);
        details.append(found.detail);
        afterSignalFrame = found.signalFrame;
    }
    return details;
}

QList<JxFrameDetail> JxFrameEnricher::resolve(const QList<quint64> &addresses, const QList<bool> &exact)
{
    d->expect(addresses, exact);
    QList<JxFrameDetail> details;
    details.reserve(addresses.size());
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        if (!d->dwfl) {
            details.append(JxFrameDetail());
            continue;
        }
        details.append(d->cached(addresses[i], exact.value(i)).detail);
    }
    return details;
}

QList<JxModuleInfo> JxFrameEnricher::modules() const
{
    return d->modules;
}

void JxFrameEnricher::setWaitingThreads(bool waiting)
{
    d->forWaitingThreads = waiting;
}

void JxFrameEnricher::prepare(const std::function<bool()> &enough, const QByteArrayList &alsoReadAhead)
{
    if (!d->dwfl)
        return;
    std::vector<Dwfl_Module *> modules;
    dwfl_getmodules(
        d->dwfl.get(),
        [](Dwfl_Module *module, void **, const char *name, Dwarf_Addr, void *arg) -> int {
            // The vDSO is read from the process's memory, which may only be
            // read once it lets this one trace it: left to the first stack.
            if (!name || std::strncmp(name, "[vdso", 5) != 0)
                static_cast<std::vector<Dwfl_Module *> *>(arg)->push_back(module);
            return DWARF_CB_OK;
        },
        &modules, 0);
    elf_version(EV_CURRENT);
    for (Dwfl_Module *module : modules) {
        if (enough && enough())
            return;
        // The search of its symbols opens the module and its debug file.
        dwfl_module_getsymtab(module);
        if (!d->symbols.count(module))
            d->symbols[module] = std::make_unique<SymbolIndex>(module);
        // Where a signal came: its call frame information.
        Dwarf_Addr bias = 0;
        dwfl_module_eh_cfi(module, &bias);
        Dwarf *dwarf = nullptr;
        if (d->roots.compressed.contains(module)) {
            if (!d->lean.count(module))
                if (const Private::LeanJob job = d->leanJob(module, true))
                    d->lean[module] = job();
            const auto made = d->lean.find(module);
            dwarf = made != d->lean.end() && made->second ? made->second->dwarf : nullptr;
        } else {
            dwarf = dwfl_module_getdwarf(module, &bias);
        }
        // Which unit covers an address.
        Dwarf_Aranges *aranges = nullptr;
        size_t count = 0;
        if (dwarf)
            dwarf_getaranges(dwarf, &aranges, &count);
        if (dwarf && d->readsAhead(module, alsoReadAhead))
            d->readUnitsAhead(dwarf, enough);
    }
}

void JxFrameEnricher::refresh()
{
    if (!d->dwfl || d->offline)
        return;
    dwfl_report_begin(d->dwfl.get());
    if (d->pid != getpid() || !reportLoadedObjects(d->dwfl.get())) {
        dwfl_report_begin(d->dwfl.get());
        dwfl_linux_proc_report(d->dwfl.get(), pid_t(d->pid));
    }
    dwfl_report_end(d->dwfl.get(), nullptr, nullptr);
    dwfl_getmodules(d->dwfl.get(), setRoots, &d->roots, 0);
    d->forgetModulesGone();
    d->cache.clear();
    d->moduleIndex.clear();
    d->modules.clear();
    d->wanted.clear();
}

bool JxFrameEnricher::renames(const JxFrameDetail &detail, bool functionKnown, quint64 functionStart)
{
    return !detail.function.isEmpty() && (!functionKnown || functionStart != detail.symbolStart);
}

void JxFrameEnricher::apply(const JxFrameDetail &detail, quint64 address, JxFrame *frame)
{
    bool offsetRead = false;
    const quint64 start = address - quint64(frame->offset.toLongLong(&offsetRead));
    if (renames(detail, !frame->function.isEmpty() && offsetRead, start)) {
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
