// SPDX-License-Identifier: MIT
// The test host: a host application that installs the crash reporter, then
// crashes as its command line says and records what it observed, so that
// the crash tests can check the workflow from outside. It answers the
// library's dialogs with a timer on its main thread, as a user would.
#include <JXCrashRpt/JXCrashRpt.h>
#include <JXHostKernel/CJxStandardSystemServices.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSslConfiguration>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <climits>
#include <memory>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "JxFaults.h"
#include "JxParkedWalker.h"
#include "JxRefuseTracing.h"

// Exported, so that the crash log names them.
__attribute__((noinline)) void jxTestWorkerThreadBody(JxFaults::Kind kind)
{
    JxFaults::trigger(kind);
}

// Kept out of line to have a stack frame of its own, distinct from the worker's entry point above.
__attribute__((noinline)) void jxTestMainThreadCrash(JxFaults::Kind kind)
{
    JxFaults::trigger(kind);
}

namespace {

QString s_observationsPath;
Qt::HANDLE s_mainThread = nullptr;
QStringList s_callbackFiles;
QString s_collectionFolder;
JxFaults::Kind s_callbackFault = JxFaults::None;
QString s_saveLogPath;
void *s_ownAltStack = nullptr;
// Held by a worker when it faults, with --callback-blocks: the callback
// waits for it for ever.
std::mutex s_workerLock;
bool s_callbackBlocks = false;
// With --callback-traps: a thread the callback starts gives up as GLib
// does, by SIGTRAP.
bool s_callbackTraps = false;
bool s_pendingNameTaken = false;
// Set by workerBody() just before the fault; a timer tick that sees it true is host code running
// too late.
std::atomic<bool> s_faulted{false};

// Faults in its destructor, after main has returned, with --static-destructor.
struct FaultAtExit
{
    JxFaults::Kind kind = JxFaults::None;
    // Statics go in reverse order of construction, so those declared above, the observations path
    // among them, still exist when the crash callback uses them.
    ~FaultAtExit()
    {
        if (kind != JxFaults::None)
            jxTestMainThreadCrash(kind);
    }
} s_faultAtExit;

// Wall-clock time since the epoch, so that values from different processes can be compared: 2 s
// and 5000 ns give 2000005.
qint64 nowMicroseconds()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// A line such as "VmRSS:   5120 kB" loses its first 6 characters, is trimmed and cut at the space,
// giving "5120". The result is empty when the file cannot be read.
QString residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly | QIODevice::Text)) {
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return QString::fromLatin1(line.mid(6).trimmed().split(' ').value(0));
    }
    return QString();
}

// The file is opened, appended to and closed on each call, so a line is handed to the system
// before a fault that follows, and a forked child can add to the same file. Line breaks in a value
// become a literal \n to keep one observation per line.
void observe(const QString &key, const QString &value)
{
    if (s_observationsPath.isEmpty())
        return;
    QFile file(s_observationsPath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        file.write(key.toUtf8() + '=' + QString(value).replace(QLatin1Char('\n'), QLatin1String("\\n")).toUtf8() + '\n');
    }
}

QString threadName(Qt::HANDLE id)
{
    return QString::number(quintptr(id));
}

// In the host's report folder, or in any crash folder under the temporary one.
bool crashLogExists()
{
    // With a report folder of the host's own, only that folder counts; the temporary folder is not
    // searched.
    if (!s_collectionFolder.isEmpty())
        return QFileInfo::exists(s_collectionFolder + QStringLiteral("crashinfo.xml"));
    const QDir temp(QDir::tempPath());
    for (const QString &folder : temp.entryList({QStringLiteral("jxcrashrpt-*")}, QDir::Dirs))
        if (QFileInfo::exists(temp.filePath(folder + QStringLiteral("/crashinfo.xml"))))
            return true;
    return QFileInfo::exists(temp.filePath(QStringLiteral("crashinfo.xml")));
}

int testCrashCallback(void *argument)
{
    CCrashHandler *handler = CCrashHandler::GetInstance();
    observe(QStringLiteral("callbackTimeUs"), QString::number(nowMicroseconds()));
    observe(QStringLiteral("rssAtCallbackKb"), residentKilobytes());
    observe(QStringLiteral("callback"), QStringLiteral("1"));
    observe(QStringLiteral("callbackArgumentNull"), argument ? QStringLiteral("0") : QStringLiteral("1"));
    observe(QStringLiteral("callbackThread"), threadName(QThread::currentThreadId()));
    observe(QStringLiteral("crashPendingInCallback"), handler->m_crashPending.load() ? QStringLiteral("1") : QStringLiteral("0"));
    observe(QStringLiteral("filesAtCallback"), QString::number(handler->m_reportFiles.size()));
    observe(QStringLiteral("crashLogExistedAtCallback"),
            crashLogExists() ? QStringLiteral("1") : QStringLiteral("0"));
    observe(QStringLiteral("stackTrace"), CJxBacktrace::instance()->stackTrace().join(QLatin1Char('|')));
    if (!s_saveLogPath.isEmpty())
        CJxBacktrace::instance()->saveCrashReport(s_saveLogPath);
    if (s_ownAltStack) {
        stack_t current;
        sigaltstack(nullptr, &current);
        observe(QStringLiteral("ownAltStackKept"), current.ss_sp == s_ownAltStack ? QStringLiteral("1") : QStringLiteral("0"));
        observe(QStringLiteral("onAltStack"), (current.ss_flags & SS_ONSTACK) ? QStringLiteral("1") : QStringLiteral("0"));
    }
    for (const QString &entry : s_callbackFiles) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        handler->AddFile(entry.left(eq), eq < 0 ? QString() : entry.mid(eq + 1));
    }
    if (s_pendingNameTaken) {
        // Where the pending store would keep this report, something is already.
        const QString folder = QDir::tempPath() + QStringLiteral("/Tessaline_crashreports");
        QDir().mkdir(folder);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile taken(folder + QLatin1Char('/') + handler->m_crashGuid + QStringLiteral(".zip"));
        if (taken.open(QIODevice::WriteOnly))
            taken.write("not this report's");
    }
    if (s_callbackFault != JxFaults::None)
        JxFaults::trigger(s_callbackFault);
    if (s_callbackBlocks)
        std::lock_guard<std::mutex> wait(s_workerLock);
    if (s_callbackTraps)
        std::thread([] { raise(SIGTRAP); }).join();
    return 0;
}

// Many threads released together, each faulting.
void faultTogether(int count, JxFaults::Kind kind)
{
    static std::mutex mutex;
    static std::condition_variable released;
    static int waiting = 0;
    for (int i = 0; i < count; ++i) {
        std::thread([count, kind] {
            {
                // The inner block releases the mutex before the fault. A thread faulting with it
                // held would keep the others from leaving their wait.
                std::unique_lock<std::mutex> lock(mutex);
                if (++waiting == count)
                    released.notify_all();
                else
                    released.wait(lock, [count] { return waiting == count; });
            }
            jxTestWorkerThreadBody(kind);
        }).detach();
    }
}

// What the main thread does while a single worker faults.
struct Scenario
{
    // Filled by main from the command line and passed on by value, so that threads outliving the
    // caller keep a copy of their own. runScenario() tests the fields in a fixed order, and an
    // early match makes it ignore the later ones.
    JxFaults::Kind kind = JxFaults::None;
    bool onWorker = true;
    // Above 1, the threads fault together and the fields about the main thread are not used.
    int threads = 1;
    QString mainWaits;                          // mutex, qthread-wait, join, sleep:MS; empty: event loop
    JxFaults::Kind mainFault = JxFaults::None;  // the main thread faults once the worker has posted
    bool threadSignalStack = false;
    bool qthreadTimers = false; // the worker is a QThread whose timers run
    // Negative means no exit() call, which leaves 0 usable as a status.
    int thenExit = -1;          // the main thread calls exit() with this once free
    bool fork = false;          // a forked child faults first, then this process
};

// No new thread or process for this user any more: "soft" lowers the soft
// limit only, "hard" both.
void useUpProcesses(const QString &how)
{
    struct rlimit limit;
    getrlimit(RLIMIT_NPROC, &limit);
    limit.rlim_cur = 1;
    if (how == QLatin1String("hard"))
        limit.rlim_max = 1;
    observe(QStringLiteral("processLimitSet"), setrlimit(RLIMIT_NPROC, &limit) == 0 ? QStringLiteral("1") : QStringLiteral("0"));
}

QString s_useProcesses;

void workerBody(const Scenario &scenario)
{
    if (!s_useProcesses.isEmpty())
        useUpProcesses(s_useProcesses);
    if (scenario.threadSignalStack)
        observe(QStringLiteral("threadSignalStack"), QString::number(crInstallThreadSignalStack()));
    std::unique_lock<std::mutex> held(s_workerLock, std::defer_lock);
    if (s_callbackBlocks)
        held.lock();
    s_faulted.store(true);
    jxTestWorkerThreadBody(scenario.kind);
}

// A QThread with an event loop: its timer must never fire again once the
// thread has faulted, nor its queued calls run.
void faultOnTimerThread(const Scenario &scenario)
{
    auto *thread = new QThread;
    auto *timer = new QTimer;
    timer->setInterval(10);
    // A QTimer may only be started from the thread it lives in. It is therefore moved first and
    // started by the thread's started signal, which is delivered in that thread.
    timer->moveToThread(thread);
    QObject::connect(timer, &QTimer::timeout, timer, [] {
        if (s_faulted.load())
            observe(QStringLiteral("hostCodeAfterFault"), QStringLiteral("timer"));
    });
    QObject::connect(thread, &QThread::started, timer, qOverload<>(&QTimer::start));
    thread->start();
    // With timer as its context, this runs in the worker thread after 100 ms, when the 10 ms timer
    // has had time to tick.
    QTimer::singleShot(100, timer, [scenario, timer] {
        // Queued before the fault on the very thread that is about to fault, so it could run only
        // if that thread got back to its event loop.
        QMetaObject::invokeMethod(timer, [] { observe(QStringLiteral("hostCodeAfterFault"), QStringLiteral("queued")); },
                                  Qt::QueuedConnection);
        workerBody(scenario);
    });
}

// Overrides run(), so unlike the thread in faultOnTimerThread() it has no event loop. It ends when
// workerBody() returns.
class WorkerQThread : public QThread
{
public:
    explicit WorkerQThread(const Scenario &scenario) : m_scenario(scenario) {}
    void run() override { workerBody(m_scenario); }

private:
    Scenario m_scenario;
};

// Every descriptor the soft limit allows taken, as a leaking host leaves it:
// "cloexec" marks them close-on-exec, "inherit" leaves them to children.
void useUpDescriptors(const QString &how)
{
    // A host that has run a while: the threads started at its start (the
    // library's sender of pending reports among them) have their own.
    QThread::msleep(200);
    QCoreApplication::processEvents();
    QThread::msleep(200);
    // The observation is written through a descriptor taken first.
    const int observations = open(QFile::encodeName(s_observationsPath).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    struct rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 64;
    setrlimit(RLIMIT_NOFILE, &limit);
    const int flags = O_RDONLY | (how == QLatin1String("cloexec") ? O_CLOEXEC : 0);
    int taken = 0;
    while (open("/dev/null", flags) >= 0)
        ++taken;
    const QByteArray line = "descriptorsTaken=" + QByteArray::number(taken) + '\n';
    (void)!write(observations, line.constData(), size_t(line.size()));
}

QString s_useDescriptors;

// --walker wait: the fault comes once the walker waits; kill: it is killed
// first, and gone (reaped) before the fault.
void prepareWalker(const QString &how)
{
    if (how.isEmpty())
        return;
    const pid_t walker = jxParkedWalker(10000);
    observe(QStringLiteral("walkerPid"), QString::number(walker));
    if (how != QLatin1String("kill") || walker <= 0)
        return;
    kill(walker, SIGKILL);
    const qint64 until = nowMicroseconds() + 5000000;
    while (QFileInfo::exists(QStringLiteral("/proc/%1").arg(walker)) && nowMicroseconds() < until)
        usleep(5000);
    observe(QStringLiteral("walkerReaped"), QFileInfo::exists(QStringLiteral("/proc/%1").arg(walker)) ? QStringLiteral("0")
                                                                                                      : QStringLiteral("1"));
}

// A library loaded after the walker read this process's modules, with a
// thread waiting inside it.
void loadLateLibrary(const QString &path)
{
    void *library = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    auto *wait = library ? reinterpret_cast<void (*)()>(dlsym(library, "jxLateLibraryWait")) : nullptr;
    observe(QStringLiteral("lateLibraryLoaded"), wait ? QStringLiteral("1") : QStringLiteral("0"));
    if (!wait)
        return;
    static std::atomic<bool> inside{false};
    std::thread([wait] {
        inside.store(true);
        wait();
    }).detach();
    while (!inside.load())
        usleep(1000);
    usleep(20000); // into its wait
}

// A child that outlives this process without exec, holding whatever the
// fork left it.
void forkSleeper(int ms)
{
    const pid_t child = ::fork();
    if (child == 0) {
        usleep(useconds_t(ms) * 1000);
        _exit(0);
    }
    observe(QStringLiteral("sleeperPid"), QString::number(child));
}

// Starts the fault. Returns only when the main thread is free again.
void runScenario(const Scenario &scenario)
{
    if (!s_useDescriptors.isEmpty())
        useUpDescriptors(s_useDescriptors);
    // On a worker, once it runs: no thread could be made after.
    if (!s_useProcesses.isEmpty() && !scenario.onWorker)
        useUpProcesses(s_useProcesses);
    observe(QStringLiteral("faultTimeUs"), QString::number(nowMicroseconds()));
    if (scenario.threads > 1) {
        faultTogether(scenario.threads, scenario.kind);
        return;
    }
    if (scenario.fork) {
        const pid_t child = ::fork();
        if (child == 0) {
            observe(QStringLiteral("childGuid"), CCrashHandler::GetInstance()->m_crashGuid);
            jxTestMainThreadCrash(scenario.kind);
            _exit(3);
        }
        int status = -1;
        waitpid(child, &status, 0);
        observe(QStringLiteral("childStatus"), QString::number(status));
    }
    if (!scenario.onWorker) {
        jxTestMainThreadCrash(scenario.kind);
        return;
    }
    if (scenario.qthreadTimers) {
        faultOnTimerThread(scenario);
        return;
    }
    const QString &wait = scenario.mainWaits;
    if (wait == QLatin1String("mutex")) {
        // The worker faults while holding the lock the main thread waits for.
        static std::mutex lock;
        static std::atomic<bool> held{false};
        std::thread([scenario] {
            std::lock_guard<std::mutex> guard(lock);
            held.store(true);
            workerBody(scenario);
        }).detach();
        while (!held.load())
            usleep(100);
        lock.lock();
    } else if (wait == QLatin1String("qthread-wait")) {
        auto *worker = new WorkerQThread(scenario);
        worker->start();
        worker->wait();
    } else if (wait == QLatin1String("join")) {
        std::thread worker(workerBody, scenario);
        worker.join();
    } else {
        std::thread(workerBody, scenario).detach();
        if (wait.startsWith(QLatin1String("sleep:")))
            usleep(useconds_t(wait.mid(6).toInt()) * 1000);
    }
    if (scenario.thenExit >= 0) {
        observe(QStringLiteral("mainThreadExits"), QString::number(scenario.thenExit));
        exit(scenario.thenExit);
    }
    if (scenario.mainFault != JxFaults::None) {
        // Once the worker has handed the crash over, before any workflow ran.
        while (!CCrashHandler::GetInstance()->m_crashPending.load())
            usleep(100);
        jxTestMainThreadCrash(scenario.mainFault);
    }
}

struct Answer
{
    // The object name of the button to click in the crash dialog.
    QString button;      // pbSend, pbSave, pbExit; empty: leave the dialog alone
    QString description;
    QString saveAs;
};

// Answers whatever modal dialog of the library is open.
void answerDialogs(const Answer &answer)
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal)
        return;
    if (modal->objectName() == QLatin1String("CJxDlgCrashReport") && !modal->property("jxAnswered").toBool()) {
        // Marked before the click below: a click may open another dialog and not return until that
        // closes, while the timer keeps calling this function.
        modal->setProperty("jxAnswered", true);
        observe(QStringLiteral("dialogShown"), QStringLiteral("1"));
        observe(QStringLiteral("dialogTitle"), modal->windowTitle());
        if (answer.button.isEmpty())
            return;
        // The text goes in before the click, which may close the dialog.
        if (auto *description = modal->findChild<QTextEdit *>(QStringLiteral("textDescr")))
            description->setPlainText(answer.description);
        if (auto *button = modal->findChild<QPushButton *>(answer.button))
            button->click();
    } else if (auto *fileDialog = qobject_cast<QFileDialog *>(modal)) {
        if (fileDialog->property("jxAnswered").toBool())
            return;
        fileDialog->setProperty("jxAnswered", true);
        observe(QStringLiteral("saveDialogShown"), QStringLiteral("1"));
        observe(QStringLiteral("saveDialogTitle"), fileDialog->windowTitle());
        // Qt's own file dialog has a child of this name; a native one does not, and is then
        // rejected below.
        QLineEdit *nameEdit = fileDialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (nameEdit)
            observe(QStringLiteral("proposedName"), nameEdit->text());
        if (answer.saveAs.isEmpty() || !nameEdit) {
            fileDialog->reject();
        } else {
            // Typed as a user would: the full path into the name box.
            nameEdit->setText(answer.saveAs);
            // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so
            // the file dialog's version with its checks on the name still runs.
            static_cast<QDialog *>(fileDialog)->accept();
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("jxtesthost"));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.5.1"));
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    auto option = [&parser](const char *name, const char *valueName = nullptr, const char *value = nullptr) {
        QCommandLineOption o(QString::fromLatin1(name), QString(),
                             valueName ? QString::fromLatin1(valueName) : QString(),
                             value ? QString::fromLatin1(value) : QString());
        parser.addOption(o);
        return o;
    };
    const auto out = option("out", "file");
    const auto signalKind = option("signal", "kind");
    const auto thread = option("thread", "thread", "worker");
    const auto threads = option("threads", "count", "1");
    const auto setup = option("setup-for-process");
    const auto appName = option("app-name", "name", "JX Test Host");
    const auto mailTo = option("mail-to", "address", "crashes@example.org");
    const auto subject = option("subject", "text", "Test host crash");
    const auto folder = option("report-folder", "folder");
    const auto upload = option("upload", "address", "127.0.0.1:9/crashupload");
    const auto addFile = option("add-file", "path=description");
    const auto callbackFile = option("callback-add-file", "path=description");
    const auto choice = option("choice", "number");
    const auto answer = option("answer", "send|save|exit");
    const auto description = option("description", "text");
    const auto saveAs = option("save-as", "path");
    const auto timeout = option("transfer-timeout", "ms");
    const auto segv = option("segv-opt-in");
    const auto endBySignal = option("end-by-signal");
    const auto callbackFault = option("fault-in-callback", "kind");
    const auto waitForKill = option("wait-for-kill");
    const auto noInstall = option("no-install");
    const auto saveLog = option("save-log", "path");
    const auto ownAltStack = option("own-alt-stack");
    const auto pendingAction = option("pending-action", "send|discard|discard-all");
    const auto pendingUntil = option("pending-until", "count");
    const auto trustCert = option("trust-cert", "file");
    // qapplication (default), core (a QCoreApplication only), none, or
    // destroyed (a QApplication that is gone before the fault).
    const auto appKind = option("app", "kind", "qapplication");
    const auto mainWaits = option("main-waits", "mutex|qthread-wait|join|sleep:ms");
    const auto mainFault = option("main-faults", "kind");
    const auto startTimeout = option("workflow-timeout", "ms");
    const auto threadStack = option("thread-signal-stack");
    const auto qthreadTimers = option("qthread-timers");
    const auto thenExit = option("then-exit", "status");
    const auto staticDestructor = option("static-destructor");
    const auto forkFirst = option("fork-first");
    const auto callbackBlocks = option("callback-blocks");
    const auto callbackTraps = option("callback-traps");
    const auto pendingNameTaken = option("pending-name-taken");
    const auto useDescriptors = option("use-up-descriptors", "cloexec|inherit");
    const auto noTracing = option("refuse-tracing");
    const auto useProcesses = option("use-up-processes", "soft|hard");
    const auto walker = option("walker", "wait|kill");
    const auto lateLibrary = option("late-library", "path");
    const auto exitAfter = option("fork-sleeper-and-exit", "ms");
    parser.process(arguments);
    s_useDescriptors = parser.value(useDescriptors);
    s_useProcesses = parser.value(useProcesses);

    const QString appMode = parser.value(appKind);
    std::unique_ptr<QCoreApplication> app;
    if (appMode == QLatin1String("core"))
        app = std::make_unique<QCoreApplication>(argc, argv);
    else if (appMode != QLatin1String("none"))
        app = std::make_unique<QApplication>(argc, argv);

    // Ready before the crash reporter is: a signal sent as soon as it is
    // installed must still find its dialog answered.
    Answer reply;
    const QString answerName = parser.value(answer);
    if (answerName == QLatin1String("send"))
        reply.button = QStringLiteral("pbSend");
    else if (answerName == QLatin1String("save"))
        reply.button = QStringLiteral("pbSave");
    else if (answerName == QLatin1String("exit"))
        reply.button = QStringLiteral("pbExit");
    reply.description = parser.value(description);
    reply.saveAs = parser.value(saveAs);
    QTimer answerTimer;
    if (qobject_cast<QApplication *>(app.get())) {
        QObject::connect(&answerTimer, &QTimer::timeout, [reply] { answerDialogs(reply); });
        answerTimer.start(50);
    }

    s_observationsPath = parser.value(out);
    if (parser.isSet(noTracing))
        observe(QStringLiteral("tracingRefused"), jxRefuseTracing() ? QStringLiteral("1") : QStringLiteral("0"));
    s_callbackFiles = parser.values(callbackFile);
    s_callbackFault = JxFaults::kindFromName(parser.value(callbackFault));
    s_saveLogPath = parser.value(saveLog);
    s_callbackBlocks = parser.isSet(callbackBlocks);
    s_callbackTraps = parser.isSet(callbackTraps);
    s_pendingNameTaken = parser.isSet(pendingNameTaken);
    s_mainThread = QThread::currentThreadId();
    observe(QStringLiteral("mainThread"), threadName(s_mainThread));
    observe(QStringLiteral("pid"), QString::number(getpid()));

    if (parser.isSet(choice))
        PersistentSettingsService::setUserChoice(static_cast<unsigned char>(parser.value(choice).toUInt()));
    if (parser.isSet(timeout))
        CJxStandardSystemServices::instance()->setTransferTimeout(parser.value(timeout).toInt());

    for (const QString &entry : parser.values(addFile)) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        GetCrashManager()->AddFile(entry.left(eq), eq < 0 ? QString() : entry.mid(eq + 1));
    }

    if (parser.isSet(ownAltStack)) {
        // The host's own alternate signal stack, set up before installing.
        static char stack[1 << 20];
        stack_t mine = {};
        mine.ss_sp = stack;
        mine.ss_size = sizeof stack;
        if (sigaltstack(&mine, nullptr) == 0)
            s_ownAltStack = stack;
    }

    if (parser.isSet(trustCert)) {
        // The host's network service trusts what the host's configuration does.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(parser.value(trustCert));
        QSslConfiguration::setDefaultConfiguration(tls);
    }

    s_collectionFolder = parser.value(folder);
    if (!parser.isSet(noInstall)) {
        if (parser.isSet(setup)) {
            GetCrashManager()->SetupForProcess(parser.value(appName), QStringLiteral("extra"), testCrashCallback,
                                               parser.value(mailTo), parser.value(subject), parser.value(upload),
                                               nullptr, 0, QString(), QString(), parser.value(folder));
        } else {
            tagCR_INSTALL_INFO info;
            info.appName = parser.value(appName);
            info.mailTo = parser.value(mailTo);
            info.mailSubject = parser.value(subject);
            info.reportFolder = parser.value(folder);
            info.uploadAddress = parser.value(upload);
            info.crashCallback = testCrashCallback;
            crInstall(&info);
        }
        observe(QStringLiteral("crashGuid"), CCrashHandler::GetInstance()->m_crashGuid);
    }
    if (parser.isSet(segv))
        observe(QStringLiteral("segvOptIn"), QString::number(crHandleSegvAndAbort(true)));
    if (parser.isSet(endBySignal))
        observe(QStringLiteral("endBySignal"), QString::number(crEndBySignal(true)));
    if (parser.isSet(startTimeout))
        observe(QStringLiteral("workflowTimeoutSet"), QString::number(crSetWorkflowStartTimeout(parser.value(startTimeout).toInt())));

    prepareWalker(parser.isSet(lateLibrary) && !parser.isSet(walker) ? QStringLiteral("wait") : parser.value(walker));
    if (parser.isSet(lateLibrary))
        loadLateLibrary(parser.value(lateLibrary));
    if (parser.isSet(exitAfter)) {
        forkSleeper(parser.value(exitAfter).toInt());
        return 0;
    }

    if (parser.isSet(waitForKill)) {
        QTimer::singleShot(0, [] {
            std::printf("ready\n");
            std::fflush(stdout);
        });
        return app->exec();
    }

    if (parser.isSet(pendingUntil) || parser.isSet(pendingAction)) {
        // A start without a crash: what an earlier crash left is looked at,
        // decided on, and waited for until at most the given count is left.
        const QString action = parser.value(pendingAction);
        const int until = parser.isSet(pendingUntil) ? parser.value(pendingUntil).toInt() : INT_MAX;
        QTimer::singleShot(0, [action] {
            int awaiting = -1;
            observe(QStringLiteral("pendingAtStart"), QString::number(crGetPendingReportCount(&awaiting)));
            observe(QStringLiteral("awaitingAtStart"), QString::number(awaiting));
            if (action == QLatin1String("send"))
                observe(QStringLiteral("actionResult"), QString::number(crSendPendingReports()));
            else if (action.startsWith(QLatin1String("discard")))
                observe(QStringLiteral("actionResult"),
                        QString::number(crDiscardPendingReports(action == QLatin1String("discard-all"))));
        });
        auto *poll = new QTimer(app.get());
        QObject::connect(poll, &QTimer::timeout, [until] {
            int awaiting = -1;
            const int count = crGetPendingReportCount(&awaiting);
            if (count > until)
                return;
            observe(QStringLiteral("pendingAtEnd"), QString::number(count));
            observe(QStringLiteral("awaitingAtEnd"), QString::number(awaiting));
            QCoreApplication::quit();
        });
        poll->start(100);
        return app->exec();
    }

    Scenario scenario;
    scenario.kind = JxFaults::kindFromName(parser.value(signalKind));
    if (scenario.kind == JxFaults::None) {
        std::fprintf(stderr, "--signal is required\n");
        return 2;
    }
    scenario.onWorker = parser.value(thread) != QLatin1String("main");
    scenario.threads = parser.value(threads).toInt();
    scenario.mainWaits = parser.value(mainWaits);
    scenario.mainFault = JxFaults::kindFromName(parser.value(mainFault));
    scenario.threadSignalStack = parser.isSet(threadStack);
    scenario.qthreadTimers = parser.isSet(qthreadTimers);
    scenario.thenExit = parser.isSet(thenExit) ? parser.value(thenExit).toInt() : -1;
    scenario.fork = parser.isSet(forkFirst);
    if (parser.isSet(staticDestructor)) {
        // main returns at once; the fault comes from a static destructor.
        s_faultAtExit.kind = scenario.kind;
        return 0;
    }

    if (appMode == QLatin1String("destroyed")) {
        // A crash at shutdown: the application object has already gone.
        QCoreApplication::processEvents();
        app.reset();
    }
    if (!app) {
        runScenario(scenario);
        // Nothing to return to: wait for the crash path to end the process.
        for (;;)
            pause();
    }
    QTimer::singleShot(0, [scenario] { runScenario(scenario); });
    return app->exec();
}
