// SPDX-License-Identifier: MIT
#include "JxCrashSignature.h"

#include <QtTest>

// Checks how a captured call stack becomes the text that groups crash reports, and where in the
// stack the crash itself begins. Small builders put stacks together from literal frames, innermost
// first; the _data functions combine them into named rows with an expected result, and QtTest runs
// the test function of the same name once per row. Those functions hand the frames to
// JxCrashSignature and compare the answer exactly; rulesFile() parses a rules text first. The
// metatype declaration lets a frame list travel in a QtTest column.
Q_DECLARE_METATYPE(JxCrashFrames)

namespace {

const QString s_library = QStringLiteral("/usr/lib/libJXCrashRpt.so.1");
const QString s_libc = QStringLiteral("/lib/x86_64-linux-gnu/libc.so.6");
const QString s_app = QStringLiteral("/opt/app/bin/app");

// Offsets are decimal text, and one fixed address serves for all frames. A function name alone
// gives an application frame; an empty name stands for a frame without a symbol. A test that
// depends on an address has to set it afterwards, as faultFrame_data() does.
JxCrashFrame frame(const QString &function, const QString &module = s_app, const QString &offset = QStringLiteral("16"))
{
    JxCrashFrame f;
    f.function = function;
    f.module = module;
    f.offset = offset;
    f.address = QStringLiteral("0x7f0000001000");
    return f;
}

// The top of every captured stack: the capture and the signal handler.
JxCrashFrames handler()
{
    // Both frames carry names as well as the library's module; strippedBuilds_data() has the
    // variant with the module alone. The length of two counts in the indexes that
    // faultFrame_data() expects.
    return {frame(QStringLiteral("CJxBacktrace::generateStackTraceReport(int)"), s_library),
            frame(QStringLiteral("signal_handler(int)"), s_library)};
}

JxCrashFrames appFrames()
{
    // The first frame has to stay equal to s_appSignature. The three below it are callers that
    // must not show up in a signature.
    return {frame(QStringLiteral("Document::save()")), frame(QStringLiteral("MainWindow::onSave()")),
            frame(QStringLiteral("QMetaObject::activate(QObject*, int, int, void**)"),
                  QStringLiteral("/usr/lib/libQt6Core.so.6")),
            frame(QStringLiteral("main"))};
}

const QString s_appSignature = QStringLiteral("Document::save()");
const QString s_qtCore = QStringLiteral("/usr/lib/x86_64-linux-gnu/libQt6Core.so.6");
const QString s_stdcxx = QStringLiteral("/usr/lib/x86_64-linux-gnu/libstdc++.so.6");

// The way a Qt application reaches the crash site, below it.
JxCrashFrames reachedBy(const QString &how)
{
    // The site is the same application frame on each path, while the frames below it differ. Text
    // that matches no branch, such as "joined thread", falls through to the last return.
    const JxCrashFrame site = frame(QStringLiteral("Model::rowCount() const"));
    if (how == QLatin1String("lambda slot"))
        return {site, frame(QStringLiteral("MainWindow::MainWindow(QWidget*)::{lambda()#1}::operator()() const")),
                frame(QStringLiteral("QtPrivate::QFunctorSlotObject<MainWindow::MainWindow(QWidget*)::{lambda()#1}, 0, "
                                     "QtPrivate::List<>, void>::impl(int, QtPrivate::QSlotObjectBase*, QObject*, void**, bool*)")),
                frame(QStringLiteral("QMetaObject::activate(QObject*, int, int, void**)"), s_qtCore)};
    if (how == QLatin1String("std::thread"))
        return {site, frame(QStringLiteral("worker(Model*)")),
                frame(QStringLiteral("std::thread::_State_impl<std::thread::_Invoker<std::tuple<void (*)(Model*), Model*> > >::_M_run()")),
                frame(QString(), s_stdcxx, QStringLiteral("869539"))};
    if (how == QLatin1String("QThread"))
        return {site, frame(QStringLiteral("Loader::run()")), frame(QString(), s_qtCore, QStringLiteral("1204345"))};
    if (how == QLatin1String("QtConcurrent"))
        return {site, frame(QStringLiteral("QtConcurrent::StoredFunctionCall<int (*)(Model*), Model*>::runFunctor()")),
                frame(QStringLiteral("QtConcurrent::RunFunctionTaskBase<int>::run()")),
                frame(QString(), s_qtCore, QStringLiteral("1184221"))};
    return {site, frame(QStringLiteral("main"))}; // a thread joined by main, inlined away
}

} // namespace

// The class sits in a .cpp file, so the .moc include at the end is what brings in its meta object
// code. Slots ending in _data supply rows and are not run as tests.
class tst_CrashSignature : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void compute_data();
    void compute();
    void oneBugOneSignature();
    void strippedBuilds_data();
    void strippedBuilds();
    void faultFrame_data();
    void faultFrame();
    void rulesFile_data();
    void rulesFile();
};

void tst_CrashSignature::compute_data()
{
    QTest::addColumn<JxCrashFrames>("frames");
    QTest::addColumn<QString>("signature");

    const JxCrashFrame unnamedTrampoline = frame(QString(), s_libc, QStringLiteral("245840"));
    // Innermost first: abort calls raise, which reaches the kill function, and the signal
    // interrupts that, so the trampoline stands on top. None of these four may appear in a
    // signature; what follows them decides it.
    const JxCrashFrames abortPath = {unnamedTrampoline, frame(QStringLiteral("__pthread_kill_implementation"), s_libc),
                                     frame(QStringLiteral("raise"), s_libc), frame(QStringLiteral("abort"), s_libc)};
    QTest::newRow("as captured: handler, unnamed trampoline, application")
        << handler() + JxCrashFrames{unnamedTrampoline} + appFrames() << s_appSignature;
    QTest::newRow("named trampoline")
        << handler() + JxCrashFrames{frame(QStringLiteral("__restore_rt"), s_libc)} + appFrames() << s_appSignature;
    QTest::newRow("no crash handling on top") << appFrames() << s_appSignature;
    // Here the handler starts at index 1, so a search that looked at the topmost frame alone would
    // miss it.
    QTest::newRow("a sanitizer's interceptor above the capture")
        << JxCrashFrames{frame(QString(), QStringLiteral("/lib/x86_64-linux-gnu/libasan.so.8"), QStringLiteral("335665"))}
            + handler() + JxCrashFrames{unnamedTrampoline} + appFrames()
        << s_appSignature;
    // Four application frames and 40 recursions put the handler's names at indexes 44 and 45.
    // Taking them for the real handler would cut away everything above and leave an empty
    // signature.
    JxCrashFrames handlerDeepDown = appFrames();
    for (int i = 0; i < 40; ++i)
        handlerDeepDown << frame(QStringLiteral("recurse(int)"));
    handlerDeepDown += handler();
    QTest::newRow("the library's names far below the top are the application's")
        << handlerDeepDown << s_appSignature;
    // The two assert frames stay as a prefix, joined with " | " to the first application frame.
    // The .cold suffix goes, so that a function split by the compiler does not split the group.
    QTest::newRow("failed assert of the C library")
        << handler() + abortPath
            + JxCrashFrames{frame(QStringLiteral("__assert_fail_base.cold"), s_libc), frame(QStringLiteral("__assert_fail"), s_libc)}
            + appFrames()
        << QStringLiteral("__assert_fail_base | __assert_fail | Document::save()");
    QTest::newRow("uncaught exception")
        << handler() + abortPath
            + JxCrashFrames{frame(QStringLiteral("__gnu_cxx::__verbose_terminate_handler()"), s_stdcxx),
                            frame(QStringLiteral("__cxxabiv1::__terminate(void (*)())"), s_stdcxx),
                            frame(QStringLiteral("std::terminate()"), s_stdcxx), frame(QStringLiteral("__cxa_throw"), s_stdcxx)}
            + appFrames()
        << s_appSignature;
    // The range check stays although its module is the application, where the template is
    // instantiated, so the name decides here and not the module. The throw helper above it goes.
    QTest::newRow("out of range from the standard library")
        << handler() + abortPath
            + JxCrashFrames{frame(QStringLiteral("std::terminate()"), s_stdcxx), frame(QStringLiteral("__cxa_throw"), s_stdcxx),
                            frame(QStringLiteral("std::__throw_out_of_range_fmt(char const*, ...)"), s_stdcxx),
                            frame(QStringLiteral("std::vector<int, std::allocator<int> >::_M_range_check(unsigned long) const"))}
            + appFrames()
        << QStringLiteral("std::vector<int, std::allocator<int> >::_M_range_check(unsigned long) const | Document::save()");
    QTest::newRow("qFatal")
        << handler() + abortPath
            + JxCrashFrames{frame(QStringLiteral("qAbort()"), s_qtCore),
                            frame(QStringLiteral("qt_message_fatal(QtMsgType, QMessageLogContext const&, QString const&)"), s_qtCore),
                            frame(QStringLiteral("QMessageLogger::fatal(char const*, ...) const"), s_qtCore)}
            + appFrames()
        << QStringLiteral("QMessageLogger::fatal(char const*, ...) const | Document::save()");
    // The frames of the qFatal row with qt_assert() below them. It is kept next to fatal(), so a
    // failed assertion and a plain qFatal() from one function give two groups.
    QTest::newRow("failed Q_ASSERT")
        << handler() + abortPath
            + JxCrashFrames{frame(QStringLiteral("qAbort()"), s_qtCore),
                            frame(QStringLiteral("qt_message_fatal(QtMsgType, QMessageLogContext const&, QString const&)"), s_qtCore),
                            frame(QStringLiteral("QMessageLogger::fatal(char const*, ...) const"), s_qtCore),
                            frame(QStringLiteral("qt_assert(char const*, char const*, int)"), s_qtCore)}
            + appFrames()
        << QStringLiteral("QMessageLogger::fatal(char const*, ...) const | qt_assert(char const*, char const*, int) | Document::save()");
    // The message and printerr frames go, the freeing functions stay. The walk ends at the
    // destructor, the first frame that is neither dropped nor kept as a prefix, so main is not
    // added.
    QTest::newRow("heap corruption found by free")
        << handler() + abortPath
            + JxCrashFrames{frame(QStringLiteral("__libc_message"), s_libc), frame(QStringLiteral("malloc_printerr"), s_libc),
                            frame(QStringLiteral("_int_free"), s_libc), frame(QStringLiteral("free"), s_libc),
                            frame(QStringLiteral("operator delete(void*, unsigned long)"), s_stdcxx),
                            frame(QStringLiteral("Document::~Document()")), frame(QStringLiteral("main"))}
        << QStringLiteral("_int_free | free | operator delete(void*, unsigned long) | Document::~Document()");
    QTest::newRow("a fault in memcpy")
        << handler() + JxCrashFrames{unnamedTrampoline, frame(QStringLiteral("__memmove_avx_unaligned_erms"), s_libc)} + appFrames()
        << QStringLiteral("__memmove_avx_unaligned_erms | Document::save()");
    QTest::newRow("a fault in QString code")
        << handler()
            + JxCrashFrames{unnamedTrampoline, frame(QStringLiteral("QArrayDataPointer<char16_t>::detachAndGrow(QArrayData::GrowthPosition, long long, char16_t const**, QArrayDataPointer<char16_t>*)"), s_qtCore),
                            frame(QStringLiteral("QString::append(QString const&)"), s_qtCore)}
            + appFrames()
        << QStringLiteral("QArrayDataPointer<char16_t>::detachAndGrow(QArrayData::GrowthPosition, long long, char16_t const**, "
                          "QArrayDataPointer<char16_t>*) | QString::append(QString const&) | Document::save()");
    QTest::newRow("unhandled exception reported by the host")
        << handler()
            + JxCrashFrames{unnamedTrampoline, frame(QStringLiteral("raise"), s_libc),
                            frame(QStringLiteral("CCrashHandler::raiseSignalOnUnhandledException()"), s_library)}
            + appFrames()
        << s_appSignature;
    // Without a name, the frame is written as the module's file name plus the offset in
    // hexadecimal: 4660 becomes 0x1234, giving app+0x1234. It ends the signature like a named
    // application frame, so main is not reached.
    QTest::newRow("a stripped frame")
        << handler()
            + JxCrashFrames{unnamedTrampoline, frame(QString(), s_app, QStringLiteral("4660")),
                            frame(QStringLiteral("main")), frame(QString(), s_libc, QStringLiteral("161226"))}
        << QStringLiteral("app+0x1234");
    QTest::newRow("a stripped frame after a prefix frame")
        << handler() + JxCrashFrames{unnamedTrampoline, frame(QStringLiteral("strlen"), s_libc), frame(QString(), s_app, QStringLiteral("4660"))}
        << QStringLiteral("strlen | app+0x1234");
    // Both fallbacks at once: an empty module becomes ?, and since "x" is no number, the frame's
    // address takes the place of the offset.
    QTest::newRow("unnamed frame in a module without a path")
        << JxCrashFrames{frame(QString(), QString(), QStringLiteral("x"))}
        << QStringLiteral("?+0x7f0000001000");
    // 9000 equal frames give the name once, as the first application frame ends the signature; how
    // deep the recursion went must not split the group.
    JxCrashFrames deep = handler();
    deep << unnamedTrampoline;
    for (int i = 0; i < 9000; ++i)
        deep << frame(QStringLiteral("recurse(int)"));
    QTest::newRow("deep recursion") << deep << QStringLiteral("recurse(int)");
    // With nothing left after the handler, the result is an empty string and not the handler's own
    // name.
    QTest::newRow("only the crash handling") << handler() << QString();
    QTest::newRow("no frames") << JxCrashFrames() << QString();
    // An application's own "abort" below its first frame is its own.
    QTest::newRow("runtime names below the application's frames count")
        << handler() + JxCrashFrames{unnamedTrampoline, frame(QStringLiteral("Game::update()")),
                                     frame(QStringLiteral("abort"), s_libc), frame(QStringLiteral("main"))}
        << QStringLiteral("Game::update()");
    // The name has 9 + 200 + 2 = 211 characters. Two of them with the separator make 425, so the
    // cut at 255 leaves the first name, the separator and 41 characters of the second.
    const QString longName = QStringLiteral("QString::") + QString(200, QLatin1Char('T')) + QStringLiteral("()");
    QTest::newRow("long names cut at 255 characters")
        << JxCrashFrames{frame(longName), frame(longName), frame(QStringLiteral("main"))}
        << (longName + QStringLiteral(" | ") + longName).left(255);
    // Each repeat adds 9 characters, so 255 of them hold 28 repeats and "mem". The expected text
    // therefore needs no more than the 64 names it is built from, 573 characters before the cut.
    JxCrashFrames manyPrefix;
    for (int i = 0; i < 100000; ++i)
        manyPrefix << frame(QStringLiteral("memcpy"), s_libc);
    QTest::newRow("a long run of prefix frames stops at the length")
        << manyPrefix << QStringList(64, QStringLiteral("memcpy")).join(QLatin1String(" | ")).left(255);
}

void tst_CrashSignature::compute()
{
    QFETCH(JxCrashFrames, frames);
    QFETCH(QString, signature);
    QCOMPARE(JxCrashSignature::compute(frames), signature);
}

// One bug reached in every way a Qt application reaches code gives one group.
void tst_CrashSignature::oneBugOneSignature()
{
    const JxCrashFrames top = handler() + JxCrashFrames{frame(QString(), s_libc, QStringLiteral("245840"))};
    // Handler and trampoline take three frames on top of each path, so the crash site is at index
    // 3 in all five.
    for (const char *how : {"lambda slot", "std::thread", "QThread", "QtConcurrent", "joined thread"})
        QCOMPARE(JxCrashSignature::compute(top + reachedBy(QLatin1String(how))), QStringLiteral("Model::rowCount() const"));
}

// Stacks as stripped builds give them: the library, libc, libstdc++ and
// Qt Core with their dynamic symbols only (what the Debian packages ship),
// from older clients that began at the handler and newer ones that begin
// at the fault.
void tst_CrashSignature::strippedBuilds_data()
{
    QTest::addColumn<JxCrashFrames>("frames");
    QTest::addColumn<QString>("exceptionType");
    QTest::addColumn<QString>("signature");

    auto unnamed = [](const QString &module, int offset) { return frame(QString(), module, QString::number(offset)); };
    // The file name carries the full version 1.4.0, where s_library ends in .so.1, so recognising
    // the library by its module cannot rest on one exact path.
    const QString soname = QStringLiteral("/usr/lib/x86_64-linux-gnu/libJXCrashRpt.so.1.4.0");
    // Capture, handleCrashSignal and signalAction, then the trampoline.
    const JxCrashFrames oldHandler = {unnamed(soname, 0x51b27), unnamed(soname, 0x51e02), unnamed(soname, 0x51f10),
                                      unnamed(s_libc, 0x3c050)};
    // From the raise down: pthread_kill's static part, then what libc exports.
    const JxCrashFrames raised = {unnamed(s_libc, 0x8ae8c), frame(QStringLiteral("raise"), s_libc),
                                  frame(QStringLiteral("abort"), s_libc)};
    // The library's terminate handler, then libstdc++'s own, unnamed.
    const JxCrashFrames terminated = {unnamed(soname, 0x47a31), unnamed(s_stdcxx, 0x9d919), unnamed(s_stdcxx, 0x9d984),
                                      frame(QStringLiteral("__cxa_throw"), s_stdcxx)};
    // The unnamed frame stands where the qFatal row of compute_data() has qt_message_fatal(). It
    // has no name to go by, so its module has to decide that it is dropped.
    const JxCrashFrames qtFatal = {frame(QStringLiteral("qAbort()"), s_qtCore), unnamed(s_qtCore, 0x9e1c8),
                                   frame(QStringLiteral("QMessageLogger::fatal(char const*, ...) const"), s_qtCore)};
    const JxCrashFrames loader = {frame(QStringLiteral("Loader::open(QString const&)")), frame(QStringLiteral("main"))};

    QTest::newRow("older client: the stripped handler on top")
        << oldHandler + appFrames() << QString() << s_appSignature;
    QTest::newRow("older client: abort below the stripped handler")
        << oldHandler + raised + appFrames() << QString() << s_appSignature;
    // The exception type leads the signature, then the walk goes on as usual: raise, abort, the
    // terminate handlers and __cxa_throw are dropped and Loader::open() ends it.
    QTest::newRow("older client: uncaught exception") << oldHandler + raised + terminated + loader
                                                      << QStringLiteral("std::runtime_error")
                                                      << QStringLiteral("std::runtime_error | Loader::open(QString const&)");
    QTest::newRow("from the fault: SIGSEGV") << appFrames() << QString() << s_appSignature;
    QTest::newRow("from the raise: abort") << raised + appFrames() << QString() << s_appSignature;
    QTest::newRow("from the raise: uncaught exception")
        << raised + terminated + loader << QStringLiteral("std::out_of_range")
        << QStringLiteral("std::out_of_range | Loader::open(QString const&)");
    // A clone suffix in brackets goes like the plain .cold of __assert_fail_base, so the cold part
    // and the normal body of a function share a group.
    QTest::newRow("from the raise: qFatal in a cold clone")
        << raised + qtFatal
            + JxCrashFrames{frame(QStringLiteral("Printer::start() [clone .cold]")), frame(QStringLiteral("main"))}
        << QString() << QStringLiteral("QMessageLogger::fatal(char const*, ...) const | Printer::start()");
    QTest::newRow("clone suffixes as the symbol tables give them")
        << raised
            + JxCrashFrames{frame(QStringLiteral("Settings::verify(int) [clone .isra.0] [clone .cold]")), frame(QStringLiteral("main"))}
        << QString() << QStringLiteral("Settings::verify(int)");
    QTest::newRow("a C clone without parameters")
        << JxCrashFrames{frame(QStringLiteral("checkRange.constprop.0"), s_app), frame(QStringLiteral("main"))} << QString()
        << QStringLiteral("checkRange");
    // The suffix sits before the parameters here, so it has to be cut out of the middle; dropping
    // the rest of the text would lose (char const*).
    QTest::newRow("a part clone, with parameters")
        << JxCrashFrames{frame(QStringLiteral("parse.part.0(char const*)"), s_app), frame(QStringLiteral("main"))} << QString()
        << QStringLiteral("parse(char const*)");
    // Unnamed frames of a module that is no runtime stay: they are the
    // application's, stripped.
    QTest::newRow("the application stripped too")
        << raised + JxCrashFrames{unnamed(s_app, 0x1234), unnamed(s_app, 0x1300)} << QString()
        << QStringLiteral("app+0x1234");
    // Further down, the library's frames are a caller like any other.
    QTest::newRow("the library below the application's frames")
        << JxCrashFrames{frame(QStringLiteral("Model::onCrash()")), unnamed(soname, 0x30010), frame(QStringLiteral("main"))}
        << QString() << QStringLiteral("Model::onCrash()");
    // All frames are dropped, which leaves the exception type alone, with no separator after it.
    QTest::newRow("a type and nothing else") << raised + terminated << QStringLiteral("std::bad_alloc")
                                             << QStringLiteral("std::bad_alloc");
}

void tst_CrashSignature::strippedBuilds()
{
    QFETCH(JxCrashFrames, frames);
    QFETCH(QString, exceptionType);
    QFETCH(QString, signature);
    QCOMPARE(JxCrashSignature::compute(frames, exceptionType), signature);
}

void tst_CrashSignature::faultFrame_data()
{
    // interruptedPc is 0 in rows that give no such address. fault is an index into frames, counted
    // from 0 at the top.
    QTest::addColumn<JxCrashFrames>("frames");
    QTest::addColumn<quint64>("interruptedPc");
    QTest::addColumn<int>("fault");
    const QString soname = QStringLiteral("/usr/lib/x86_64-linux-gnu/libJXCrashRpt.so.1");
    const JxCrashFrame unnamedTrampoline = frame(QString(), s_libc, QStringLiteral("245840"));
    // Two handler frames and the trampoline make index 3 the first application frame. It alone
    // gets 0x55aa10, while the rest keep the address frame() gives them, so the lookup has one
    // match.
    JxCrashFrames atPc = handler() + JxCrashFrames{unnamedTrampoline} + appFrames();
    atPc[3].address = QStringLiteral("0x55aa10");
    QTest::newRow("from the fault") << appFrames() << quint64(0) << 0;
    // raise counts as part of the crash here and stays at index 0, although compute() leaves it
    // out of the signature.
    QTest::newRow("from the raise") << JxCrashFrames{frame(QStringLiteral("raise"), s_libc)} + appFrames() << quint64(0) << 0;
    QTest::newRow("older: handler and named trampoline")
        << handler() + JxCrashFrames{frame(QStringLiteral("__restore_rt"), s_libc)} + appFrames() << quint64(0) << 3;
    QTest::newRow("older and stripped: by module")
        << JxCrashFrames{frame(QString(), soname, QStringLiteral("334631")), frame(QString(), soname, QStringLiteral("335362")),
                         unnamedTrampoline}
            + appFrames()
        << quint64(0) << 3;
    QTest::newRow("older: the interrupted address") << atPc << quint64(0x55aa10) << 3;
    // No trampoline below: the library's frames are the crash itself.
    QTest::newRow("a fault inside the library")
        << JxCrashFrames{frame(QStringLiteral("CCrashHandler::AddFile(QString const&, QString const&)"), soname)} + appFrames()
        << quint64(0) << 0;
    // With no frame left below the handler the answer is 0, so the thread still begins at a frame
    // that exists.
    QTest::newRow("only the handler") << handler() << quint64(0) << 0;
}

// Where the report page's crashing thread begins.
void tst_CrashSignature::faultFrame()
{
    QFETCH(JxCrashFrames, frames);
    QFETCH(quint64, interruptedPc);
    QFETCH(int, fault);
    QCOMPARE(int(JxCrashSignature::faultFrame(frames, interruptedPc)), fault);
}

void tst_CrashSignature::rulesFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("signature");
    // The stack: handler, trampoline, Helper::log(), Document::save(), ...
    QTest::newRow("the operator's own prefix frame")
        << QByteArray("[machinery]\nsignal_handler\nCJxBacktrace::*\n[prefix]\nHelper::*\n") << QString()
        << QStringLiteral("Helper::log() | Document::save()");
    // The entry Helper::log has no parentheses and still matches Helper::log(). A skipped frame is
    // left out of the signature, where the prefix list of the row above keeps it.
    QTest::newRow("the operator's own skip")
        << QByteArray("# comment\n[machinery]\nsignal_handler\nCJxBacktrace::*\n[skip]\nHelper::log\n") << QString()
        << QStringLiteral("Document::save()");
    QTest::newRow("name before any list") << QByteArray("signal_handler\n") << QStringLiteral("1: a name before any list") << QString();
    QTest::newRow("unknown list") << QByteArray("[skip]\nabort\n[other]\n") << QStringLiteral("3: not a function name: [other]") << QString();
    QTest::newRow("a bare star") << QByteArray("[prefix]\n*\n") << QStringLiteral("2: not a function name: *") << QString();
    // app is the file name of /opt/app/bin/app, so Helper::log(), Document::save() and
    // MainWindow::onSave() are all dropped. The next frame down, in Qt Core, becomes the
    // signature.
    QTest::newRow("the operator's own machinery module, by its file name")
        << QByteArray("[machinery]\nsignal_handler\nCJxBacktrace::*\n[machinery modules]\napp\n") << QString()
        << QStringLiteral("QMetaObject::activate(QObject*, int, int, void**)");
}

void tst_CrashSignature::rulesFile()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    QFETCH(QString, signature);
    JxSignatureRules rules;
    QString why;
    // The message is compared in both cases, so a successful parse must also leave it empty.
    QCOMPARE(rules.parse(text, &why), error.isEmpty());
    QCOMPARE(why, error);
    if (!error.isEmpty())
        return;
    const JxCrashFrames frames = handler() + JxCrashFrames{frame(QString(), s_libc, QStringLiteral("245840")), frame(QStringLiteral("Helper::log()"))}
        + appFrames();
    // The rules come from the row's text, so each row that parses names signal_handler and
    // CJxBacktrace::* itself to get rid of the handler.
    QCOMPARE(JxCrashSignature::compute(frames, rules), signature);
}

QTEST_GUILESS_MAIN(tst_CrashSignature)
#include "tst_crashsignature.moc"
