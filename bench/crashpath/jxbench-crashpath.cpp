// SPDX-License-Identifier: MIT
// Fault to exit of the whole crash workflow (worker-thread crash, stored
// choice "send without asking", collector on loopback, profiler stand-in),
// split by the time stamps the workflow leaves on disk; beside it, in the
// same run, the helper's path, a double free on the main thread and a bare
// application's start and exit; the memory an
// upload of a large report takes; and the peak memory of a crash whose host
// attached a 4 GiB sparse file and a 1 GiB random one.
#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkReply>
#include <QUuid>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <algorithm>
#include <csignal>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <thread>

#include "CJxNetworkAccessManager.h"
#include "JxArchiveReader.h"
#include "JxFrameEnricher_p.h"
#include "JxReportUpload_p.h"
#include "JxSystemProfiler_p.h"
#include <cstdio>
#include <ctime>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

const int s_runs = 10;
qint64 s_collectorPid = 0;
// The test host faults once the library's thread walker has read its
// modules and waits; the wait is before the fault, outside every figure.
const QStringList s_afterWalkerWaits{QStringLiteral("--walker"), QStringLiteral("wait")};

// The real-time clock and not a monotonic one, because these values are subtracted from file
// modification times and from the fault time the host records.
qint64 nowUs()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Gives -1 for a file that is not there, which the check of the stamps in main() rejects.
qint64 mtimeUs(const QString &path)
{
    struct stat info;
    if (stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return qint64(info.st_mtim.tv_sec) * 1000000 + info.st_mtim.tv_nsec / 1000;
}

// One key=value per line, split at the first '=': "a=b=c" gives key "a" and value "b=c". Lines
// without '=' or with an empty key are skipped, a repeated key keeps its last value, and a file
// that cannot be opened gives an empty map.
QMap<QString, QString> readObservations(const QString &path)
{
    QMap<QString, QString> values;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly | QIODevice::Text))
        for (const QByteArray &line : file.readAll().split('\n')) {
            const int eq = line.indexOf('=');
            if (eq > 0)
                values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
        }
    return values;
}

// A run that could not be started comes back with these defaults, so callers look at ok before
// they use the times.
struct Run
{
    // Says only that the program exited with status 0. Whether a report arrived is checked by the
    // callers, who look for its archive in the collector's store.
    bool ok = false;
    qint64 startUs = 0;
    qint64 endUs = 0;
    // In KiB, as Linux reports ru_maxrss; the printing code divides by 1024 for MiB.
    long maxRssKb = 0;
    long helperMaxRssKb = 0; // the crash helper's, when one ran
    QMap<QString, QString> seen;
    QString tmp;
    // When no folder was found this is just the tmp path with a slash, and the files looked up
    // below it are then missing.
    QString crashFolder; // where the crash made its report files
};

// One crash of the test host in a private world; posix_spawn and wait4, for
// the child's peak memory.
Run crashOnce(const QString &root, const QString &upload, const QStringList &extra,
              const QString &program = QStringLiteral(JX_TEST_HOST_PATH))
{
    Run run;
    QDir(root).mkpath(QStringLiteral("tmp"));
    QDir(root).mkpath(QStringLiteral("home"));
    QDir(root).mkpath(QStringLiteral("config/Brannock Works"));
    QDir(root).mkpath(QStringLiteral("run"));
    QFile::setPermissions(root + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile settings(root + QStringLiteral("/config/Brannock Works/Tessaline.conf"));
    if (!settings.open(QIODevice::WriteOnly))
        return run;
    settings.write("[PerfMon]\nUserChoice=1\n");
    settings.close();
    run.tmp = root + QStringLiteral("/tmp");

    QStringList args = {program};
    if (program == QLatin1String(JX_TEST_HOST_PATH))
        args += {QStringLiteral("--out"), root + QStringLiteral("/obs.txt"), QStringLiteral("--signal"),
                 QStringLiteral("bus"), QStringLiteral("--thread"), QStringLiteral("worker"),
                 QStringLiteral("--upload"), upload};
    args += extra;
    std::vector<QByteArray> argBytes, envBytes;
    for (const QString &a : args)
        argBytes.push_back(a.toLocal8Bit());
    QStringList env = QProcessEnvironment::systemEnvironment().toStringList();
    env << QStringLiteral("TMPDIR=") + run.tmp << QStringLiteral("HOME=") + root + QStringLiteral("/home")
        << QStringLiteral("XDG_CONFIG_HOME=") + root + QStringLiteral("/config")
        << QStringLiteral("XDG_RUNTIME_DIR=") + root + QStringLiteral("/run") << QStringLiteral("QT_QPA_PLATFORM=offscreen")
        // The parts are timed by the files the crash leaves in its folder.
        << QStringLiteral("JXCRASHRPT_KEEP_CRASH_FOLDER=1");
    for (const QString &e : env)
        envBytes.push_back(e.toLocal8Bit());
    std::vector<char *> argv, envp;
    for (QByteArray &a : argBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (QByteArray &e : envBytes)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    run.startUs = nowUs();
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
        return run;
    int status = 0;
    struct rusage usage = {};
    wait4(pid, &status, 0, &usage);
    run.endUs = nowUs();
    run.maxRssKb = usage.ru_maxrss;
    // A crash helper outlives the host by a moment; this process is its
    // subreaper, and reaps it here with its figures.
    for (;;) {
        QFile children(QStringLiteral("/proc/self/task/%1/children").arg(getpid()));
        pid_t helper = 0;
        if (children.open(QIODevice::ReadOnly))
            for (const QByteArray &child : children.readAll().split(' '))
                if (child.toLongLong() > 0 && child.toLongLong() != s_collectorPid)
                    helper = pid_t(child.toLongLong());
        if (helper == 0)
            break;
        // The host's thread walker is reaped here too; only the helper's
        // figures count.
        QFile comm(QStringLiteral("/proc/%1/comm").arg(helper));
        const bool isHelper = comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "jxcrash-handler";
        int helperStatus = 0;
        struct rusage helperUsage = {};
        if (wait4(helper, &helperStatus, 0, &helperUsage) != helper)
            break;
        if (isHelper)
            run.helperMaxRssKb = std::max(run.helperMaxRssKb, long(helperUsage.ru_maxrss));
    }
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.seen = readObservations(root + QStringLiteral("/obs.txt"));
    const QStringList folders = QDir(run.tmp).entryList({QStringLiteral("jxcrashrpt-*")}, QDir::Dirs);
    run.crashFolder = run.tmp + QLatin1Char('/') + folders.value(0);
    return run;
}

// Random bytes hardly compress, so the archive stays about as large as the file put into it. Gives
// false when the file cannot be opened or a block is not written in full.
bool writeRandomFile(const QString &path, int mebibytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // One MiB, filled anew in each round as 262,144 values of 32 bits, so its uninitialised
    // content is never written out.
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < mebibytes; ++i) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        if (file.write(block) != block.size())
            return false;
    }
    return true;
}

// Sorts its own copy, so the caller's values keep their order. No values give 0, which the
// printing code treats as having no reference.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// spreadOf() fills this by position, so the order median, slowest, fastest must match its return
// statement.
struct Spread
{
    double median = 0, slowest = 0, fastest = 0;
};

Spread spreadOf(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.back(), values.front()};
}

// There is no warm-up round. With an odd count such as 9 the median is the true middle value,
// index 4, and a slow first round shows mainly in the slowest column.
template <typename Work>
Spread timed(int rounds, Work work)
{
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    return spreadOf(ms);
}

// A row passed as its own reference prints a ratio of 1.00; a reference without a median prints
// 0.00.
void printRow(const char *what, const char *input, const Spread &spread, const Spread &reference)
{
    std::printf("%-50s %-24s %9.2f %9.2f %9.2f %7.2f\n", what, input, spread.median, spread.slowest, spread.fastest,
                reference.median > 0 ? spread.median / reference.median : 0.0);
}

// The libc frames every stack of a kind ends in, as real return addresses.
QList<quint64> innermostLibcFrames(void *const *frames, int count)
{
    // The object that holds printf stands for libc: a frame is kept when its load base is the
    // same. Addresses that dladdr cannot place are dropped, and the order of the backtrace is
    // kept.
    Dl_info libc;
    dladdr(reinterpret_cast<void *>(&std::printf), &libc);
    QList<quint64> kept;
    for (int i = 0; i < count; ++i) {
        Dl_info info;
        if (dladdr(frames[i], &info) && info.dli_fbase == libc.dli_fbase)
            kept << quint64(frames[i]);
    }
    return kept;
}

// Filled by the signal handler and read after std::raise returns, by which time the handler has
// run on the same thread.
QList<quint64> s_trampoline;
void captureTrampoline(int)
{
    void *frames[8];
    const int count = backtrace(frames, 8);
    // The handler's own frame lies in this program and the one it returns to lies in libc, so the
    // first libc frame is the trampoline.
    s_trampoline = innermostLibcFrames(frames, count).mid(0, 1);
}

int loadedObjects()
{
    int count = 0;
    // The callback is called once per loaded object, the program itself included. It must return
    // 0, as any other value ends the walk.
    dl_iterate_phdr([](dl_phdr_info *, size_t, void *data) { return ++*static_cast<int *>(data), 0; }, &count);
    return count;
}

// The fixed costs of every crash, each beside what it was: the lines of
// libc's frames (its debug file's compressed sections), the profiler's two
// runs, and the enricher's set-up for each loaded object.
void fixedCosts()
{
    const int rounds = 9;
    void *frames[64];
    QList<quint64> mainBottom = innermostLibcFrames(frames, backtrace(frames, 64));
    QList<quint64> workerBottom;
    // The thread reuses the frames array, which is possible because mainBottom already holds its
    // own copy. The join comes before workerBottom is read.
    std::thread([&] { workerBottom = innermostLibcFrames(frames, backtrace(frames, 64)); }).join();
    // The handler has to be in place before the raise, because the default action of SIGUSR1 ends
    // the process.
    std::signal(SIGUSR1, captureTrampoline);
    std::raise(SIGUSR1);
    // The closure keeps its own copy of the stack. forThisProcess() is called inside it, so what
    // that call costs is part of every round.
    const auto enrich = [](const QList<quint64> &stack) {
        return [stack] { JxFrameEnricher::forThisProcess()->resolve(stack); };
    };
    // Before, every libc frame that asked for a line had all of the debug
    // file's line sections inflated: what a unit far into .debug_info still
    // takes (a thread's first frames lie there), on a thread of its own in a
    // crash.
    const Spread everything = timed(rounds, enrich(workerBottom));
    std::printf("\nFixed costs of the crash path (ms, %d rounds; ratio to the row it replaces)\n", rounds);
    std::printf("%-50s %-24s %9s %9s %9s %7s\n", "measured", "input", "median", "slowest", "fastest", "ratio");
    printRow("libc lines: all line sections (as before)", "worker's first frames", everything, everything);
    printRow("libc lines, after: the main thread's first frames", "2 frames, early units", timed(rounds, enrich(mainBottom)),
             everything);
    printRow("libc lines, after: the signal trampoline only", "1 frame, no unit", timed(rounds, enrich(s_trampoline)),
             everything);

    const QString profiler = JxSystemProfiler::programPath();
    QTemporaryDir scratch;
    const QString printer = scratch.filePath(QStringLiteral("printer_info.txt"));
    const QString machine = scratch.filePath(QStringLiteral("mac_info.txt"));
    // The profiler's runs beside the crash log's lines, the work they now
    // overlap with.
    const Spread oneAfterTheOther = timed(rounds, [&] {
        QProcess a, b;
        JxSystemProfiler::writeOutput(a, profiler, {QStringLiteral("SPPrintersDataType")}, printer);
        JxSystemProfiler::writeOutput(b, profiler, {}, machine);
        JxFrameEnricher::forThisProcess()->resolve(workerBottom);
    });
    const Spread sideBySide = timed(rounds, [&] {
        QProcess a, b;
        JxSystemProfiler::start(a, profiler, {QStringLiteral("SPPrintersDataType")});
        JxSystemProfiler::start(b, profiler, {});
        JxFrameEnricher::forThisProcess()->resolve(workerBottom);
        JxSystemProfiler::collectOutput(a, printer);
        JxSystemProfiler::collectOutput(b, machine);
    });
    printRow("profiler runs, then libc lines (before)", "2 runs, worker's frames", oneAfterTheOther, oneAfterTheOther);
    printRow("profiler runs started first, collected last", "2 runs, worker's frames", sideBySide, oneAfterTheOther);

    // The enricher's set-up and one frame of this program, with the objects
    // loaded now and again with Qt's plugins loaded beside them.
    const QList<quint64> own = {quint64(reinterpret_cast<quintptr>(&fixedCosts)) + 1};
    const int before = loadedObjects();
    // Has to be measured before the plugins are loaded: they are not closed again, so the smaller
    // set cannot be had back.
    const Spread few = timed(rounds, enrich(own));
    const QDir plugins(QStringLiteral(QT6_PLUGINS_DIR));
    for (const QString &kind : plugins.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QString &name : QDir(plugins.filePath(kind)).entryList({QStringLiteral("*.so")}, QDir::Files))
            dlopen(QFile::encodeName(plugins.filePath(kind + QLatin1Char('/') + name)).constData(), RTLD_LAZY | RTLD_LOCAL);
    // Counted anew instead of adding up the files, because a plugin can bring in further
    // libraries, may be loaded already or may fail to load.
    const int after = loadedObjects();
    const Spread many = timed(rounds, enrich(own));
    // Milliseconds to microseconds, shared among the added objects. Going from 40 to 140 objects
    // and from 2 to 7 ms gives 5 * 1000 / 100 = 50 us. When nothing was added the result is 0 and
    // no division takes place.
    const double perObjectUs = after > before ? (many.median - few.median) * 1000 / (after - before) : 0;
    const QByteArray fewInput = QByteArray::number(before) + " objects";
    const QByteArray manyInput = QByteArray::number(after) + " objects";
    printRow("enricher set-up and one frame", fewInput.constData(), few, few);
    printRow("enricher set-up and one frame", manyInput.constData(), many, few);
    std::printf("%-50s %-24s %9.1f\n", "per loaded object, us", "", perObjectUs);
}

// A row with its target; a ratio only where there is a reference; before:
// the median of the same row before the thread walker waited beside the
// host (AMD EPYC, the run of 2027-01-04), printed as it was.
void printPathRow(const char *what, const char *input, const std::vector<double> &values, double reference,
                  const char *target, bool met, const char *before = "")
{
    const Spread spread = spreadOf(values);
    char ratio[16] = "-";
    if (reference > 0)
        std::snprintf(ratio, sizeof ratio, "%.2f", spread.median / reference);
    std::printf("%-44s %-22s %8.1f %8.1f %8.1f %7s %9s  %-4s %8s\n", what, input, spread.median, spread.slowest,
                spread.fastest, ratio, target, *target ? (met ? "yes" : "NO") : "", before);
}

// The floor of a crash's delivery: the report's files as the crash wrote
// them, written again, and one POST of the same archive to the same
// collector, in this process; -1 when the upload failed.
double limitOnce(const QString &dir, const QString &upload, const QByteArray &archive)
{
    JxArchiveReader reader;
    if (!reader.open(archive))
        return -1;
    QList<QPair<QString, QByteArray>> files;
    for (const JxArchiveReader::Entry &entry : reader.entries()) {
        QByteArray data;
        if (!reader.read(entry, qint64(64) << 20, &data))
            return -1;
        files.append({entry.name, data});
    }
    QDir().mkpath(dir);
    QElapsedTimer timer;
    timer.start();
    for (const auto &file : files) {
        QFile out(dir + QLatin1Char('/') + file.first);
        if (!out.open(QIODevice::WriteOnly) || out.write(file.second) != file.second.size())
            return -1;
    }
    CJxNetworkAccessManager manager;
    CJxNetworkAccessManager::PostRequest post = JxReportUpload::makePost(
        upload, archive, {QStringLiteral("crashes@example.org"), QString(),
                          QUuid::createUuid().toString(QUuid::WithoutBraces), QString()});
    QNetworkReply *reply = manager.postForm(post);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    const double ms = timer.nsecsElapsed() / 1e6;
    const bool sent = reply->error() == QNetworkReply::NoError;
    delete reply;
    return sent ? ms : -1;
}

// The ordinary in-process path beside the crash helper's, each fault to
// exit, against a bare QApplication's start and exit, the same with the
// library installed, the delivery's floor, and the ordinary crash with a
// 16 MiB log attached, all in this run, alternated.
void compareWithHelperPath(const QTemporaryDir &root, const QString &upload)
{
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    std::vector<double> bare, installed, installation, ordinary, helper, doubleFree, helperPeakMiB, limit, attached;
    std::vector<double> walkerReady, walkerCpu, walkerResident, atStart;
    const QString log = root.filePath(QStringLiteral("host.log"));
    {
        QFile file(log);
        if (!file.open(QIODevice::WriteOnly))
            return;
        for (int line = 0; file.size() < (qint64(16) << 20); ++line)
            file.write("2027-01-04 12:00:00.000 [worker " + QByteArray::number(line % 7)
                       + "] request " + QByteArray::number(line) + " answered in 12 ms\n");
        file.resize(qint64(16) << 20);
    }
    int failures = 0;
    // A double free on the main thread: the heap's lock may be held, so the
    // helper takes it at once, without heap work in the process.
    const QStringList doubleFreeOnMain{QStringLiteral("--signal"), QStringLiteral("double-free"), QStringLiteral("--thread"),
                                       QStringLiteral("main"), QStringLiteral("--segv-opt-in")};
    for (int i = 0; i < s_runs; ++i) {
        const Run b = crashOnce(root.filePath(QStringLiteral("bare%1").arg(i)), upload, {},
                                QStringLiteral(JX_BARE_APP_PATH));
        if (b.ok)
            bare.push_back((b.endUs - b.startUs) / 1000.0);
        const QString installDir = root.filePath(QStringLiteral("install%1").arg(i));
        const Run in = crashOnce(installDir, upload, {installDir + QStringLiteral("/install-us.txt")},
                                 QStringLiteral(JX_INSTALL_APP_PATH));
        if (in.ok) {
            installed.push_back((in.endUs - in.startUs) / 1000.0);
            QFile us(installDir + QStringLiteral("/install-us.txt"));
            if (us.open(QIODevice::ReadOnly))
                installation.push_back(us.readAll().toDouble() / 1000.0);
        }
        // The thread walker the installation starts: until it waits, what
        // processor time it took, and what it keeps resident then.
        const QString walkerDir = root.filePath(QStringLiteral("walker%1").arg(i));
        const Run w = crashOnce(walkerDir, upload, {walkerDir + QStringLiteral("/install-us.txt"), QStringLiteral("--walker")},
                                QStringLiteral(JX_INSTALL_APP_PATH));
        QFile walkerFigures(walkerDir + QStringLiteral("/install-us.txt"));
        if (w.ok && walkerFigures.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> figures = walkerFigures.readAll().split(' ');
            if (figures.size() == 4) {
                walkerReady.push_back(figures[1].toDouble() / 1000.0);
                walkerCpu.push_back(figures[2].toDouble() / 1000.0);
                walkerResident.push_back(figures[3].toDouble() / 1024.0);
            }
        }
        // Worker crash, main thread free: the workflow runs on the main thread,
        // once the thread walker waits, as it does long before most crashes.
        const Run o = crashOnce(root.filePath(QStringLiteral("ordinary%1").arg(i)), upload, s_afterWalkerWaits);
        // No application object: no workflow can run in the process, and the
        // watchdog starts the helper at once.
        // The same at the first turn of the event loop, the walker still reading.
        const Run s = crashOnce(root.filePath(QStringLiteral("atstart%1").arg(i)), upload, {});
        const Run h = crashOnce(root.filePath(QStringLiteral("helper%1").arg(i)), upload,
                                {QStringLiteral("--app"), QStringLiteral("none")});
        const Run d = crashOnce(root.filePath(QStringLiteral("doublefree%1").arg(i)), upload, doubleFreeOnMain);
        const Run a = crashOnce(root.filePath(QStringLiteral("attached%1").arg(i)), upload,
                                s_afterWalkerWaits + QStringList{QStringLiteral("--add-file"), log + QStringLiteral("=Host log")});
        for (const Run *r : {&o, &s, &h, &d, &a}) {
            const QString guid = r->seen.value(QStringLiteral("crashGuid"));
            const bool delivered = r->ok && QFile::exists(root.filePath(QStringLiteral("store/%1.zip").arg(guid)));
            if (!delivered) {
                ++failures;
                continue;
            }
            const double ms = (r->endUs - r->seen.value(QStringLiteral("faultTimeUs")).toLongLong()) / 1000.0;
            (r == &o ? ordinary : r == &s ? atStart : r == &h ? helper : r == &d ? doubleFree : attached).push_back(ms);
        }
        // The floor of the ordinary crash just measured, from its own archive.
        QFile stored(root.filePath(QStringLiteral("store/%1.zip").arg(o.seen.value(QStringLiteral("crashGuid")))));
        if (stored.open(QIODevice::ReadOnly)) {
            const double ms = limitOnce(root.filePath(QStringLiteral("limit%1").arg(i)), upload, stored.readAll());
            if (ms >= 0)
                limit.push_back(ms);
            else
                ++failures;
        }
        if (h.helperMaxRssKb > 0)
            helperPeakMiB.push_back(h.helperMaxRssKb / 1024.0);
    }
    const double reference = median(bare);
    std::printf("\nOrdinary path and crash helper path, side by side (%d runs each%s; ratio to the bare application)\n",
                s_runs, failures ? ", some did not deliver" : "");
    std::printf("%-44s %-22s %8s %8s %8s %7s %9s  %-4s %8s\n", "measured", "input", "median", "slowest", "fastest",
                "ratio", "target", "met", "before");
    printPathRow("bare QApplication, start to exit (ms)", "empty event loop", bare, reference, "", true, "17.8");
    printPathRow("the same, library loaded and installed (ms)", "crInstall, event loop", installed, reference, "", true,
                 "25.9");
    printPathRow("installation itself, crInstall (ms)", "in the process", installation, reference, "", true, "1.3");
    printPathRow("thread walker waits, after crInstall (ms)", "beside the event loop", walkerReady, reference, "",
                 true, "-");
    printPathRow("thread walker's processor time (ms)", "to then, one core", walkerCpu, reference, "", true, "-");
    printPathRow("thread walker resident while it waits (MiB)", "its own, not its files", walkerResident, 0, "", true, "-");
    printPathRow("ordinary path, fault to exit (ms)", "worker crash, upload", ordinary, reference, "<= 2.00",
                 median(ordinary) <= 2 * reference, "21.4");
    printPathRow("the same at once after start (ms)", "walker still reading", atStart, reference, "", true, "-");
    printPathRow("limit: its six files written, one POST (ms)", "its archive, loopback", limit, reference, "", true,
                 "2.2");
    printPathRow("ordinary path, ratio to the limit", "as above", ordinary, median(limit), "<= 6.00",
                 !limit.empty() && median(ordinary) <= 6 * median(limit), "9.85x");
    printPathRow("ordinary path, 16 MiB log attached (ms)", "worker crash, upload", attached, reference, "", true,
                 "96.2");
    printPathRow("16 MiB log attached, ratio to the ordinary", "as above", attached, median(ordinary), "<= 5.00",
                 !attached.empty() && median(attached) <= 5 * median(ordinary), "2.18x");
    printPathRow("helper path, fault to exit (ms)", "no app object, upload", helper, reference, "< 1000",
                 !helper.empty() && median(helper) < 1000);
    printPathRow("double free on main, fault to exit (ms)", "helper at once, upload", doubleFree, reference, "<= 1000",
                 !doubleFree.empty() && spreadOf(doubleFree).slowest <= 1000);
    printPathRow("helper path, ratio to the ordinary path", "as above", helper, median(ordinary), "", true);
    printPathRow("double free, ratio to the ordinary path", "as above", doubleFree, median(ordinary), "", true);
    printPathRow("crash helper, peak resident (MiB)", "no app object, upload", helperPeakMiB, 0, "", true);
    if (failures)
        std::printf("%d crash runs did not deliver a report\n", failures);
}

} // namespace

int main(int argc, char **argv)
{
    // For the limit's POST.
    QCoreApplication app(argc, argv);
    fixedCosts();

    QTemporaryDir root;
    QProcess collector;
    collector.setProcessChannelMode(QProcess::MergedChannels);
    collector.start(QStringLiteral(JX_COLLECTOR_PATH),
                    {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--store"), root.filePath(QStringLiteral("store"))});
    s_collectorPid = collector.processId();
    QString port;
    const QRegularExpression portPattern(QStringLiteral("127\\.0\\.0\\.1:(\\d+)"));
    QByteArray collectorOutput;
    while (port.isEmpty() && collector.waitForReadyRead(10000)) {
        collectorOutput += collector.readAll();
        const QRegularExpressionMatch m = portPattern.match(QString::fromUtf8(collectorOutput));
        if (m.hasMatch())
            port = m.captured(1);
    }
    if (port.isEmpty()) {
        std::fprintf(stderr, "the collector did not start: %s\n", collectorOutput.constData());
        return 1;
    }
    const QString upload = QStringLiteral("127.0.0.1:%1/crashupload").arg(port);

    const char *names[] = {"capture and hand-off to the main thread",
                           "profilers and thread walk started, summary, descriptor",
                           "crash log with every thread written", "profiler runs collected (wait left)",
                           "archive", "upload and exit"};
    std::vector<double> parts[6], total, outside, plainPeakMiB;
    int failures = 0;
    for (int i = 0; i < s_runs; ++i) {
        const QString dir = root.filePath(QStringLiteral("run%1").arg(i));
        const Run run = crashOnce(dir, upload, s_afterWalkerWaits);
        const QString guid = run.seen.value(QStringLiteral("crashGuid"));
        const qint64 fault = run.seen.value(QStringLiteral("faultTimeUs")).toLongLong();
        const qint64 stamps[] = {fault,
                                 run.seen.value(QStringLiteral("callbackTimeUs")).toLongLong(),
                                 mtimeUs(run.crashFolder + QStringLiteral("/crashrpt.xml")),
                                 mtimeUs(run.crashFolder + QStringLiteral("/crashinfo.xml")),
                                 mtimeUs(run.crashFolder + QStringLiteral("/mac_info.txt")),
                                 mtimeUs(run.crashFolder + QStringLiteral("/") + guid + QStringLiteral(".zip")),
                                 run.endUs};
        bool complete = run.ok && !guid.isEmpty() && QFile::exists(root.filePath(QStringLiteral("store/%1.zip").arg(guid)));
        for (qint64 s : stamps)
            complete = complete && s > 0;
        if (!complete) {
            ++failures;
            continue;
        }
        for (int p = 0; p < 6; ++p)
            parts[p].push_back((stamps[p + 1] - stamps[p]) / 1000.0);
        total.push_back((run.endUs - fault) / 1000.0);
        plainPeakMiB.push_back(run.maxRssKb / 1024.0);
        outside.push_back((run.endUs - fault - (stamps[4] - stamps[3])) / 1000.0);
    }

    std::printf("\nFault to exit: worker-thread crash, stored choice 1, collector on loopback (median of %d runs%s)\n",
                s_runs, failures ? ", some failed" : "");
    std::printf("%-46s %10s %10s  %s\n", "part", "ms", "target", "met");
    for (int p = 0; p < 6; ++p)
        std::printf("%-46s %10.1f\n", names[p], median(parts[p]));
    std::printf("%-46s %10.1f %10s  %s\n", "all, fault to exit", median(total), "<= 250",
                median(total) <= 250 ? "yes" : "NO");
    std::printf("%-46s %10.1f %10s  %s\n", "all outside the profiler runs", median(outside), "<= 50",
                median(outside) <= 50 ? "yes" : "NO");
    if (failures)
        std::printf("%d of %d runs did not deliver a report\n", failures, s_runs);

    compareWithHelperPath(root, upload);

    // Memory: a report carrying a 50 MiB host file of random bytes.
    const QString big = root.filePath(QStringLiteral("host-data.bin"));
    if (!writeRandomFile(big, 50))
        return 1;
    const Run run = crashOnce(root.filePath(QStringLiteral("memory")), upload,
                              {QStringLiteral("--add-file"), big + QStringLiteral("=Host Data")});
    const QString guid = run.seen.value(QStringLiteral("crashGuid"));
    const double archiveMiB = QFileInfo(run.crashFolder + QStringLiteral("/") + guid + QStringLiteral(".zip")).size() / 1048576.0;
    const double baselineMiB = run.seen.value(QStringLiteral("rssAtCallbackKb")).toDouble() / 1024.0;
    const double peakMiB = run.maxRssKb / 1024.0;
    const double ratio = archiveMiB > 0 ? (peakMiB - baselineMiB) / archiveMiB : 0;
    std::printf("\nUpload of a report with a 50 MiB host file%s\n", run.ok ? "" : " (the run failed)");
    std::printf("%-46s %10s\n", "figure", "MiB");
    std::printf("%-46s %10.1f\n", "archive", archiveMiB);
    std::printf("%-46s %10.1f\n", "resident at the crash callback (baseline)", baselineMiB);
    std::printf("%-46s %10.1f\n", "peak resident", peakMiB);
    std::printf("%-46s %10.2f %10s  %s\n", "peak above baseline / archive size", ratio, "<= 4.00",
                ratio <= 4.0 ? "yes" : "NO");
    // Memory of the whole delivery, fault to exit, with files no report can
    // carry whole: they are cut, never read whole.
    const QString sparse = root.filePath(QStringLiteral("sparse.log"));
    const QString random = root.filePath(QStringLiteral("random.bin"));
    {
        QFile file(sparse);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(4) << 30))
            return 1;
    }
    if (!writeRandomFile(random, 1024))
        return 1;
    const Run huge = crashOnce(root.filePath(QStringLiteral("huge")), upload,
                               {QStringLiteral("--add-file"), sparse + QStringLiteral("=Sparse Log"),
                                QStringLiteral("--add-file"), random + QStringLiteral("=Random Data")});
    const QString hugeGuid = huge.seen.value(QStringLiteral("crashGuid"));
    const bool delivered = huge.ok && QFile::exists(root.filePath(QStringLiteral("store/%1.zip").arg(hugeGuid)));
    const double hugePeakMiB = huge.maxRssKb / 1024.0;
    const double plainMiB = median(plainPeakMiB);
    std::printf("\nWhole delivery with a 4 GiB sparse file and a 1 GiB random file attached%s\n",
                delivered ? " (delivered)" : " (NOT delivered)");
    std::printf("%-46s %10s %10s  %s\n", "figure", "MiB", "target", "met");
    std::printf("%-46s %10.1f\n", "attached, in total", 5120.0);
    std::printf("%-46s %10.1f\n", "archive sent",
                QFileInfo(huge.crashFolder + QStringLiteral("/") + hugeGuid + QStringLiteral(".zip")).size() / 1048576.0);
    std::printf("%-46s %10.1f\n", "peak resident, no files attached (reference)", plainMiB);
    std::printf("%-46s %10.1f %10s  %s\n", "peak resident, fault to exit", hugePeakMiB, "< 400",
                delivered && hugePeakMiB < 400 ? "yes" : "NO");
    std::printf("%-46s %10.2f\n", "ratio to the reference", plainMiB > 0 ? hugePeakMiB / plainMiB : 0.0);
    std::printf("%-46s %10.1f\n", "fault to exit, ms",
                (huge.endUs - huge.seen.value(QStringLiteral("faultTimeUs")).toLongLong()) / 1000.0);
    QFile::remove(sparse);
    QFile::remove(random);
    collector.kill();
    collector.waitForFinished(2000);
    return 0;
}
