/*
 * Checks that JxCrashSignature::compute() names a crash by the application's code and not by the
 * machinery that caught it. compute_data() builds stacks by hand, innermost frame first, and pairs
 * each with the text expected; compute() runs once per row and compares. The rows agree on one
 * rule: skip the handler, trampoline and abort frames at the top, then join up to three frames
 * with " | ". Most stacks are a prefix of such frames put before appFrames(), so one expected
 * signature serves them all and only the prefix varies.
 */
#include "JxCrashSignature.h"

#include <QtTest>

// QTest::addColumn and QFETCH carry the frame list through the meta-type system, so the type has
// to be declared before either uses it.
Q_DECLARE_METATYPE(JxCrashFrames)

namespace {

const QString s_library = QStringLiteral("/usr/lib/libJXCrashRpt.so.1");
const QString s_libc = QStringLiteral("/lib/x86_64-linux-gnu/libc.so.6");
const QString s_app = QStringLiteral("/opt/app/bin/app");

// The defaults describe a named frame in the application, so a call that gives only a function
// means application code. The offset is decimal text, while a signature prints it in hexadecimal.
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
    return {frame(QStringLiteral("CJxBacktrace::generateStackTraceReport(int)"), s_library),
            frame(QStringLiteral("signal_handler(int)"), s_library)};
}

// Four frames, one more than a signature holds: main is here to be dropped, which makes the
// three-frame limit part of each row that uses this list.
JxCrashFrames appFrames()
{
    return {frame(QStringLiteral("Document::save()")), frame(QStringLiteral("MainWindow::onSave()")),
            frame(QStringLiteral("QMetaObject::activate(QObject*, int, int, void**)"),
                  QStringLiteral("/usr/lib/libQt6Core.so.6")),
            frame(QStringLiteral("main"))};
}

const QString s_appSignature =
    QStringLiteral("Document::save() | MainWindow::onSave() | QMetaObject::activate(QObject*, int, int, void**)");

} // namespace

class tst_CrashSignature : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void compute_data();
    void compute();
};

void tst_CrashSignature::compute_data()
{
    QTest::addColumn<JxCrashFrames>("frames");
    QTest::addColumn<QString>("signature");

    // No symbol, only libc and an offset. It has to be skipped for its place right below the
    // handler, since an unnamed libc frame further down does count, as in "frames without names".
    const JxCrashFrame unnamedTrampoline = frame(QString(), s_libc, QStringLiteral("245840"));
    QTest::newRow("as captured: handler, unnamed trampoline, application")
        << handler() + JxCrashFrames{unnamedTrampoline} + appFrames() << s_appSignature;
    QTest::newRow("named trampoline")
        << handler() + JxCrashFrames{frame(QStringLiteral("__restore_rt"), s_libc)} + appFrames() << s_appSignature;
    QTest::newRow("no crash handling on top") << appFrames() << s_appSignature;
    // The first frame here is not the library's, so looking at the top frame alone would miss the
    // handler beneath it.
    QTest::newRow("a sanitizer's interceptor above the capture")
        << JxCrashFrames{frame(QString(), QStringLiteral("/lib/x86_64-linux-gnu/libasan.so.8"), QStringLiteral("335665"))}
            + handler() + JxCrashFrames{unnamedTrampoline} + appFrames()
        << s_appSignature;
    // Four application frames and 40 recursions put the handler's names at indexes 44 and 45. A
    // search of the whole stack for them would skip everything above and lose the real signature.
    JxCrashFrames handlerDeepDown = appFrames();
    for (int i = 0; i < 40; ++i)
        handlerDeepDown << frame(QStringLiteral("recurse(int)"));
    handlerDeepDown += handler();
    QTest::newRow("the library's names far below the top are the application's")
        << handlerDeepDown << s_appSignature;
    QTest::newRow("C library abort path")
        << handler()
            + JxCrashFrames{unnamedTrampoline, frame(QStringLiteral("__pthread_kill_implementation"), s_libc),
                            frame(QStringLiteral("__pthread_kill_internal"), s_libc),
                            frame(QStringLiteral("raise"), s_libc), frame(QStringLiteral("abort"), s_libc),
                            frame(QStringLiteral("__assert_fail_base.cold"), s_libc),
                            frame(QStringLiteral("__assert_fail"), s_libc)}
            + appFrames()
        << s_appSignature;
    // The terminate and throw frames carry the application's module, as when the C++ runtime is
    // linked into it, so the module path alone cannot tell them from application code; their names
    // must.
    QTest::newRow("C++ terminate after a throw")
        << handler()
            + JxCrashFrames{unnamedTrampoline, frame(QStringLiteral("raise"), s_libc),
                            frame(QStringLiteral("abort"), s_libc),
                            frame(QStringLiteral("__gnu_cxx::__verbose_terminate_handler()"),
                                  QStringLiteral("/usr/lib/libstdc++.so.6")),
                            frame(QStringLiteral("__cxxabiv1::__terminate(void (*)())")),
                            frame(QStringLiteral("std::terminate()")), frame(QStringLiteral("__cxa_throw")),
                            frame(QStringLiteral("std::__throw_out_of_range_fmt(char const*, ...)"))}
            + appFrames()
        << s_appSignature;
    // Again the Qt frames sit in the application's module and are skipped by function name.
    QTest::newRow("Qt's fatal message")
        << handler()
            + JxCrashFrames{unnamedTrampoline, frame(QStringLiteral("raise"), s_libc),
                            frame(QStringLiteral("abort"), s_libc),
                            frame(QStringLiteral("qt_message_fatal(QtMsgType, QMessageLogContext const&, QString const&)")),
                            frame(QStringLiteral("QMessageLogger::fatal(char const*, ...) const")),
                            frame(QStringLiteral("qt_assert(char const*, char const*, int)"))}
            + appFrames()
        << s_appSignature;
    // The library appears twice, as the handler on top and as the raiser below raise(), so
    // skipping has to go on past the first run of library frames.
    QTest::newRow("unhandled exception reported by the host")
        << handler()
            + JxCrashFrames{unnamedTrampoline, frame(QStringLiteral("raise"), s_libc),
                            frame(QStringLiteral("CCrashHandler::raiseSignalOnUnhandledException()"), s_library)}
            + appFrames()
        << s_appSignature;
    // An unnamed frame becomes the module's file name plus the offset in hexadecimal: 4660 gives
    // app+0x1234 and 161226 gives libc.so.6+0x275ca.
    QTest::newRow("frames without names")
        << handler()
            + JxCrashFrames{unnamedTrampoline, frame(QString(), s_app, QStringLiteral("4660")),
                            frame(QStringLiteral("main")), frame(QString(), s_libc, QStringLiteral("161226"))}
        << QStringLiteral("app+0x1234 | main | libc.so.6+0x275ca");
    // With no module the name is "?", and as "x" is not a number the frame's absolute address
    // takes the place of the offset.
    QTest::newRow("unnamed frame in a module without a path")
        << JxCrashFrames{frame(QString(), QString(), QStringLiteral("x"))}
        << QStringLiteral("?+0x7f0000001000");
    // 9003 frames in all. Repeated frames are not folded into one, so the recursion fills all
    // three places.
    JxCrashFrames deep = handler();
    deep << unnamedTrampoline;
    for (int i = 0; i < 9000; ++i)
        deep << frame(QStringLiteral("recurse(int)"));
    QTest::newRow("deep recursion") << deep << QStringLiteral("recurse(int) | recurse(int) | recurse(int)");
    QTest::newRow("fewer than three frames")
        << handler() + JxCrashFrames{unnamedTrampoline, frame(QStringLiteral("main"))} << QStringLiteral("main");
    // Nothing is left once the handler is skipped, and the result is empty, the same as for no
    // frames at all; the handler's own names are not used as a fallback.
    QTest::newRow("only the crash handling") << handler() << QString();
    QTest::newRow("no frames") << JxCrashFrames() << QString();
    // An application's own "raise" below its first frame is its own.
    QTest::newRow("runtime names below the application's frames count")
        << handler() + JxCrashFrames{unnamedTrampoline, frame(QStringLiteral("Game::update()")),
                                     frame(QStringLiteral("abort"), s_libc), frame(QStringLiteral("main"))}
        << QStringLiteral("Game::update() | abort | main");
    // The name has 13 + 200 + 6 = 219 characters. With the separator that makes 222, so 33
    // characters of the second name fit before the cut at 255 and the third never shows. The limit
    // is on the joined text, not on each name.
    const QString longName = QStringLiteral("ns::Template<") + QString(200, QLatin1Char('T')) + QStringLiteral(">::f()");
    QTest::newRow("long names cut at 255 characters")
        << JxCrashFrames{frame(longName), frame(longName), frame(longName)}
        << (longName + QStringLiteral(" | ") + longName).left(255);
}

void tst_CrashSignature::compute()
{
    QFETCH(JxCrashFrames, frames);
    QFETCH(QString, signature);
    QCOMPARE(JxCrashSignature::compute(frames), signature);
}

QTEST_GUILESS_MAIN(tst_CrashSignature)
#include "tst_crashsignature.moc"
