// SPDX-License-Identifier: MIT
// jxcrash-symbolize: a crash log's stack as a developer reads it, with the
// functions and lines that the debug files kept at build time know.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

#include "JxCrashLogSymbolizer.h"
#include "JxVersion.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("jxcrash-symbolize"));
    QCoreApplication::setApplicationVersion(QStringLiteral(JXCRASHRPT_VERSION_STRING));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Prints the crashing thread's stack of a crash log (crashinfo.xml, or a report archive holding one),\n"
        "naming functions and source lines from the debug files found by the modules' build ids."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption debugDir(QStringLiteral("debug-dir"),
                                      QStringLiteral("A .build-id tree, or a folder of unstripped binaries or .debug files; may be repeated."),
                                      QStringLiteral("folder"));
    const QCommandLineOption xml(QStringLiteral("xml"), QStringLiteral("Write the enriched crash log instead of the stack."));
    parser.addOption(debugDir);
    parser.addOption(xml);
    parser.addPositionalArgument(QStringLiteral("report"), QStringLiteral("crashinfo.xml or a report archive"));
    parser.process(app);
    if (parser.positionalArguments().size() != 1) {
        std::fputs(qPrintable(parser.helpText()), stderr);
        return 2;
    }

    JxCrashLogSymbolizer symbolizer;
    QString error;
    if (!symbolizer.load(parser.positionalArguments().constFirst(), &error)) {
        std::fprintf(stderr, "jxcrash-symbolize: %s\n", qPrintable(error));
        return 1;
    }
    symbolizer.symbolize(parser.values(debugDir));
    const QByteArray out = parser.isSet(xml) ? symbolizer.enrichedLog() : symbolizer.stackText().toUtf8();
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    return 0;
}
