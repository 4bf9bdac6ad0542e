// SPDX-License-Identifier: MIT
// Reports of frames that name nothing, each 50 frames in 20 modules (the
// project's own binaries, built with debug information), named from the
// symbol store: cold, by a store that has opened no file yet, and warm, by
// one that has named them all once. The same addresses go through
// elfutils' eu-addr2line and binutils' addr2line, one process a module
// with every address on its standard input, for the time per address.
// Then the same reports as archives stored by the index (SQLite, synced
// files), with the frames named at ingestion and without.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <gelf.h>
#include <random>
#include <unistd.h>

#include "CJxZipWriter_p.h"
#include "JxReportDatabase.h"
#include "JxCrashSignature.h"
#include "JxReportStore.h"
#include "JxSymbolIngest.h"
#include "JxSymbolStore.h"
#include "JxUploadForm.h"

#include <QBuffer>
#include <QUuid>

namespace {

// main() gives up when it finds fewer usable binaries than this.
const int s_modules = 20;
const int s_framesPerReport = 50;
// The pool the frames are drawn from. 1000 reports have 50000 frames, about 2500 a module, so an
// address comes up about five times.
const int s_addressesPerModule = 500;
const int s_runs = 3;
// The tools take some milliseconds an address in large units with -i: they
// are given the first addresses of each module, timed per address.
const int s_toolAddressesPerModule = 50;

// A binary as the made-up reports see it: base is an invented load address, and an address in a
// report is base plus one of the offsets.
struct Module
{
    QString path;
    QString buildId;
    quint64 base = 0;
    QList<quint64> offsets; // return addresses, as offsets into the file
};

// Return addresses inside the file's functions: a byte past the start, so
// that the byte before is still the function's.
QList<quint64> functionAddresses(const QString &path, std::mt19937 &random, bool *shared)
{
    QList<quint64> result;
    // libelf wants its version agreed on before any other call; without it elf_begin() fails.
    elf_version(EV_CURRENT);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return result;
    Elf *elf = elf_begin(fd, ELF_C_READ_MMAP, nullptr);
    // ET_DYN is the type of shared libraries and of position-independent executables alike, so
    // programs from bin can qualify too. A file linked to fixed addresses leaves shared false, and
    // main() passes it over.
    GElf_Ehdr header;
    *shared = elf && gelf_getehdr(elf, &header) && header.e_type == ET_DYN;
    QList<QPair<quint64, quint64>> functions;
    for (Elf_Scn *scn = elf ? elf_nextscn(elf, nullptr) : nullptr; scn; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr section;
        // Only the full symbol table is read, which also lists static functions and which
        // stripping removes. The entry size is a divisor below, so a section that gives 0 is
        // skipped.
        if (!gelf_getshdr(scn, &section) || section.sh_type != SHT_SYMTAB || section.sh_entsize == 0)
            continue;
        Elf_Data *data = elf_getdata(scn, nullptr);
        for (size_t i = 0; data && i < section.sh_size / section.sh_entsize; ++i) {
            GElf_Sym symbol;
            // Imported functions have the value 0 and are left out. The least size of 8 also keeps
            // the modulo below from dividing by zero.
            if (gelf_getsym(data, int(i), &symbol) && GELF_ST_TYPE(symbol.st_info) == STT_FUNC && symbol.st_size >= 8
                && symbol.st_value != 0)
                functions.append({symbol.st_value, symbol.st_size});
        }
    }
    if (elf)
        elf_end(elf);
    ::close(fd);
    // An empty result makes the caller pass the file over, and it guards the modulo by the list's
    // size below.
    if (functions.isEmpty())
        return result;
    for (int i = 0; i < s_addressesPerModule; ++i) {
        const auto &function = functions[int(random() % functions.size())];
        // For a function of 8 bytes this gives start + 1 to start + 7, so the byte before lies
        // between start and start + 6. Functions are drawn with repeats.
        result.append(function.first + 1 + random() % (function.second - 1));
    }
    return result;
}

struct Timing
{
    QList<double> seconds;
    double median() const
    {
        // Sorts a copy, as the method is const. With three runs the median is element 1; all three
        // figures need at least one run in the list.
        QList<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
    double fastest() const { return *std::min_element(seconds.begin(), seconds.end()); }
    double slowest() const { return *std::max_element(seconds.begin(), seconds.end()); }
};

// One run of a tool over every address, one process a module; the time,
// and how many of the addresses it names a function for.
double runTool(const QString &tool, const QList<Module> &modules, const QHash<int, QList<quint64>> &byModule,
               qint64 *named, QString *error)
{
    // The clock runs over all modules together, so the start of each process and its reading of
    // the debug information count in the tool's time.
    QElapsedTimer clock;
    clock.start();
    *named = 0;
    for (int m = 0; m < modules.size(); ++m) {
        QByteArray input;
        // The tools get the byte before the return address, because the return address itself may
        // already belong to the next line or function. Offset 4097 is sent as 1000, in
        // hexadecimal.
        for (const quint64 offset : byModule.value(m).mid(0, s_toolAddressesPerModule))
            input += QByteArray::number(offset - 1, 16) + '\n';
        QProcess process;
        // -a prints each address before its answer, -f the function, -i the inlined callers and -C
        // readable C++ names; -e names the binary.
        process.start(tool, {QStringLiteral("-a"), QStringLiteral("-f"), QStringLiteral("-i"), QStringLiteral("-C"),
                             QStringLiteral("-e"), modules[m].path});
        if (!process.waitForStarted(10000)) {
            *error = tool + QStringLiteral(" does not start");
            return -1;
        }
        process.write(input);
        // The end of its input is what makes the tool finish; with the channel left open it would
        // wait for more addresses until the timeout.
        process.closeWriteChannel();
        if (!process.waitForFinished(600000) || process.exitCode() != 0) {
            process.kill();
            *error = tool + QStringLiteral(" failed on ") + modules[m].path;
            return -1;
        }
        const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
        // Each address, then its functions and places.
        for (int i = 0; i + 1 < lines.size(); ++i)
            *named += lines[i].startsWith("0x") && !lines[i + 1].startsWith("??");
    }
    return clock.nsecsElapsed() / 1e9;
}

// A crash log of the frames and modules, zipped as the library sends it.
QByteArray archiveOf(const JxCrashFrames &frames, const QList<JxModuleInfo> &modules)
{
    // The frames carry a module, an offset and an address but no function, so whatever names a
    // report gets must come from the symbol store.
    QString xml = QStringLiteral("<?xml version=\"1.0\"?>\n<Exception><ExceptionRecord DateTime=\"Wed Dec 23 01:25:41 2026\""
                                 " Reason=\"Segmentation Violation\"/><CallStack>");
    // The paths are escaped because they stand in XML attributes, where a quote or an ampersand
    // would break the document. Passing all values to one arg() call also keeps a percent sign in
    // a path from being taken for a placeholder.
    for (const JxCrashFrame &frame : frames)
        xml += QStringLiteral("<Frame ModuleName=\"%1\" Offset=\"%2\" Address=\"%3\"/>")
                   .arg(frame.module.toHtmlEscaped(), frame.offset, frame.address);
    xml += QStringLiteral("</CallStack><Modules>");
    for (const JxModuleInfo &module : modules)
        xml += QStringLiteral("<Module Path=\"%1\" BuildId=\"%2\" Base=\"0x%3\" Size=\"%4\"/>")
                   .arg(module.path.toHtmlEscaped(), module.buildId, QString::number(module.base, 16),
                        QString::number(module.size));
    xml += QStringLiteral("</Modules></Exception>\n");
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    CJxZipWriter writer(&buffer);
    writer.addFile(QStringLiteral("crashinfo.xml"), xml.toUtf8());
    // A zip ends with its directory, so the writer is closed before the bytes are handed out.
    writer.close();
    return bytes;
}

// Stores every archive into a new index; the time, or -1.
double ingest(const QList<QByteArray> &archives, JxFrameNamer *namer)
{
    // Each call gets an empty index in a folder of its own, so no run pays for the reports of an
    // earlier one. Opening it comes before the clock starts. The folder is declared first so that
    // it outlives the database in it.
    QTemporaryDir folder;
    JxReportDatabase database(folder.path(), QString());
    QString why;
    if (!database.open(&why))
        return -1;
    JxReportStore store(&database, JxCrashSignature::sign);
    // A null namer is the side without naming; the rest of the function is the same for both
    // sides.
    store.setNamer(namer);
    QElapsedTimer clock;
    clock.start();
    for (const QByteArray &archive : archives) {
        JxUpload upload;
        // A new GUID each time makes every upload a report of its own, though the same archives go
        // through several runs.
        upload.crashGuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        upload.archive = archive;
        upload.archiveSize = archive.size();
        // The reports are stored one after the other on this thread, and the first one that is not
        // stored ends the run with -1.
        if (store.store(upload, 0).kind != JxOutcome::Kind::Stored)
            return -1;
    }
    // Named and indexed, not only stored.
    store.waitIndexed();
    return clock.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int reports = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
    const QString build = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QDir::currentPath();
    // The fixed seed makes the same binaries give the same addresses and the same stacks at every
    // start, so figures from two starts can be compared.
    std::mt19937 random(42);

    // The project's binaries with DWARF, placed as shared objects are.
    QFileInfoList candidates = QDir(build + QStringLiteral("/bin")).entryInfoList(QDir::Files, QDir::Name)
        + QDir(build + QStringLiteral("/lib")).entryInfoList({QStringLiteral("*.so*")}, QDir::Files, QDir::Name);
    QList<Module> modules;
    QTemporaryDir folder;
    // Copies go into a temporary symbol store; the stores measured later open the same folder
    // through filler.folder().
    JxSymbolStore filler(folder.filePath(QStringLiteral("symbols")));
    qint64 storedBytes = 0;
    for (const QFileInfo &file : std::as_const(candidates)) {
        if (modules.size() == s_modules)
            break;
        QString id;
        bool dwarf = false, shared = false;
        // A library often has links such as libx.so beside the real file; following them would
        // count one binary as several modules. An empty refusal means the store takes the file,
        // and the call also fills in the build id and whether there is DWARF.
        if (file.isSymLink() || !JxSymbolStore::refusal(file.filePath(), &id, &dwarf).isEmpty() || !dwarf)
            continue;
        Module module;
        module.path = file.filePath();
        module.buildId = id;
        module.offsets = functionAddresses(module.path, random, &shared);
        // Adding comes last in the condition, so a file that fails the earlier tests never gets
        // into the store.
        if (!shared || module.offsets.isEmpty() || filler.add(module.path).outcome == JxSymbolStore::Outcome::Refused)
            continue;
        // The bases lie 4 GiB apart, the size given to each module below: module 0 starts at
        // 0x7f0000000000 and module 1 at 0x7f0100000000. The ranges touch but do not overlap, so
        // an address belongs to one module only.
        module.base = 0x7f0000000000ULL + quint64(modules.size()) * 0x100000000ULL;
        storedBytes += file.size();
        modules.append(module);
    }
    if (modules.size() < s_modules) {
        std::fprintf(stderr, "jxbench-symbols: %lld binaries with debug information in %s, %d needed\n",
                     qint64(modules.size()), qPrintable(build), s_modules);
        return 1;
    }
    QList<JxModuleInfo> moduleInfo;
    for (const Module &module : std::as_const(modules))
        moduleInfo.append({module.path, module.buildId, module.base, 0x100000000ULL});

    QList<JxCrashFrames> stacks;
    QHash<int, QList<quint64>> byModule;
    for (int r = 0; r < reports; ++r) {
        JxCrashFrames frames;
        for (int f = 0; f < s_framesPerReport; ++f) {
            // Module and address are drawn at random for each frame, so one stack jumps between
            // binaries and a store has to deal with many of them in each report.
            const int m = int(random() % modules.size());
            const quint64 offset = modules[m].offsets[int(random() % modules[m].offsets.size())];
            JxCrashFrame frame;
            frame.module = modules[m].path;
            frame.offset = QString::number(offset);
            // The offset is written in decimal and the address in hexadecimal: offset 4097 in
            // module 1 gives "4097" and "0x7f0100001001".
            frame.address = QStringLiteral("0x") + QString::number(modules[m].base + offset, 16);
            frames.append(frame);
            // Keeps the offsets in the order drawn, repeats included; runTool() sends the first 50
            // of each module.
            byModule[m].append(offset);
        }
        stacks.append(frames);
    }
    const qint64 addresses = qint64(reports) * s_framesPerReport;

    Timing cold, warm;
    qint64 named = 0;
    for (int run = 0; run < s_runs; ++run) {
        // A new store for each run is what makes the first pass cold. The system's own file cache
        // is not emptied, so cold means new to the store, not unread from disk.
        JxSymbolStore store(filler.folder());
        QElapsedTimer clock;
        clock.start();
        // Set back for each run, so the count is that of one run and not the sum of three. The
        // warm pass does not count; its row shows the cold pass's number.
        named = 0;
        for (const JxCrashFrames &frames : std::as_const(stacks))
            for (const JxSymbolStore::Frame &frame : store.symbolise(frames, moduleInfo).frames)
                named += !frame.frame.function.isEmpty();
        cold.seconds.append(clock.nsecsElapsed() / 1e9);
        clock.restart();
        for (const JxCrashFrames &frames : std::as_const(stacks))
            store.symbolise(frames, moduleInfo);
        warm.seconds.append(clock.nsecsElapsed() / 1e9);
    }

    // Ingestion, the two sides taking turns; the store's files opened once,
    // as a running service has them.
    QList<QByteArray> archives;
    // The archives are made before any clock starts, so zipping is in neither side's time.
    for (const JxCrashFrames &frames : std::as_const(stacks))
        archives.append(archiveOf(frames, moduleInfo));
    JxSymbolStore service(filler.folder());
    JxReportDatabase unused(folder.path(), QString());
    Timing plain, symbolised;
    {
        JxReportStore none(&unused, JxCrashSignature::sign);
        // The namer is built on a report store of its own, over a database that main() never calls
        // open() on; the reports measured go into the stores that ingest() makes. It points to
        // service and none, so both are declared before it.
        JxSymbolIngest namer(&service, &none, false);
        for (int run = 0; run < s_runs; ++run) {
            const double without = ingest(archives, nullptr);
            // The same namer and symbol store serve all three runs. The first may have files to
            // open that the later ones find open, and the median can keep that out of the figure.
            const double with = ingest(archives, &namer);
            if (without < 0 || with < 0) {
                std::fprintf(stderr, "jxbench-symbols: storing the reports failed\n");
                return 1;
            }
            plain.seconds.append(without);
            symbolised.seconds.append(with);
        }
    }

    struct Tool
    {
        const char *name;
        QString program;
        Timing timing;
        qint64 named = 0;
        QString error;
    };
    Tool tools[] = {{"eu-addr2line (elfutils)", QStringLiteral("eu-addr2line"), {}, 0, {}},
                    {"addr2line (binutils)", QStringLiteral("addr2line"), {}, 0, {}}};
    // A tool stops at its first error, such as not being installed, and the other still runs. Its
    // named count is that of its last run.
    for (Tool &tool : tools)
        for (int run = 0; run < s_runs && tool.error.isEmpty(); ++run) {
            const double seconds = runTool(tool.program, modules, byModule, &tool.named, &tool.error);
            if (seconds >= 0)
                tool.timing.seconds.append(seconds);
        }

    qint64 toolAddresses = 0;
    // Must be the same limit as in runTool(), since the time per address is divided by this sum.
    // It is 1000 when each module has at least 50 frames, and less for a few reports: a single one
    // has only 50 frames in all.
    for (int m = 0; m < modules.size(); ++m)
        toolAddresses += std::min<qint64>(byModule.value(m).size(), s_toolAddressesPerModule);
    // eu-addr2line has to stay first in the array, as it is the reference. If it has no finished
    // run this is 0, and the ratio column prints 0.0 instead of dividing by a missing time.
    const double reference = tools[0].timing.seconds.isEmpty() ? 0 : tools[0].timing.median() / toolAddresses;
    std::printf("Naming %d reports of %d frames (%lld addresses) in %d modules (%.0f MB of binaries with DWARF), "
                "median of %d runs\n",
                reports, s_framesPerReport, addresses, s_modules, storedBytes / 1e6, s_runs);
    std::printf("%-26s %10s %11s %11s %11s %11s %11s %8s %8s\n", "side", "addresses", "median s", "fastest s",
                "slowest s", "reports/s", "us/address", "named", "ratio");
    // For 50000 addresses in a median of 0.5 s this prints 10 us an address and 50000 / 50 / 0.5 =
    // 2000 reports/s; with a reference of 200 us the ratio is 20.
    const auto row = [&](const char *name, qint64 count, const Timing &timing, qint64 namedFrames) {
        const double median = timing.median();
        const double perAddress = median / count;
        std::printf("%-26s %10lld %11.3f %11.3f %11.3f %11.0f %11.2f %7.1f%% %7.1fx\n", name, count, median,
                    timing.fastest(), timing.slowest(), count / double(s_framesPerReport) / median, perAddress * 1e6,
                    100.0 * namedFrames / count, reference > 0 ? reference / perAddress : 0.0);
    };
    row("store, cold", addresses, cold, named);
    row("store, warm", addresses, warm, named);
    for (const Tool &tool : tools) {
        // The error is looked at first because a tool that never finished a run has no times, and
        // row() needs at least one.
        if (!tool.error.isEmpty())
            std::printf("%-26s failed: %s\n", tool.name, qPrintable(tool.error));
        else
            row(tool.name, toolAddresses, tool.timing, tool.named);
    }
    std::printf("ratio: eu-addr2line's median time per address over the side's (higher is faster). The tools get the\n"
                "first %d addresses of each module, one process a module; the store's sides name every frame with its\n"
                "inlined functions, as the tools' -i does; reports/s for the tools: %d addresses a report\n",
                s_toolAddressesPerModule, s_framesPerReport);
    std::printf("\nStoring %d reports of %d frames in %d modules (SQLite index, synced files), median of %d runs\n",
                reports, s_framesPerReport, s_modules, s_runs);
    std::printf("%-26s %10s %11s %11s %11s %11s %8s\n", "side", "reports", "median s", "fastest s", "slowest s",
                "reports/s", "ratio");
    // Both sides store the same number of reports, so the ratio of the rates is the inverse ratio
    // of the times: 2.0 s without naming and 2.5 s with it give 0.80. The first row is the
    // reference and shows 1.00.
    for (const auto &[name, timing] : {std::pair<const char *, const Timing &>{"ingestion, not named", plain},
                                       std::pair<const char *, const Timing &>{"ingestion, named", symbolised}})
        std::printf("%-26s %10d %11.3f %11.3f %11.3f %11.0f %8.2f\n", name, reports, timing.median(),
                    timing.fastest(), timing.slowest(), reports / timing.median(), plain.median() / timing.median());
    std::printf("ratio: the side's reports/s over ingestion without naming (target: named at least 0.8)\n");
    return 0;
}
