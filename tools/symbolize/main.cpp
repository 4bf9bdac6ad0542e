// jxcrash-symbolize: a crash log's stack as a developer reads it, with the
// functions and lines that the debug files kept at build time know.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

#include "JxCrashLogSymbolizer.h"
#include "JxSymbolUploader.h"

// Runs in one of two modes: sending files to a symbol store, or printing one report with its
// frames resolved. The upload option is looked at first and always returns from its own branch, so
// the debug folder and XML options have no effect there. Otherwise the report is loaded,
// symbolized and written to stdout, in that order, since each step works on what the one before
// left in the symbolizer. Messages go to stderr; the exit status is 0 for success, 2 for arguments
// or a token file that can't be used, and 1 when loading or an upload fails.
int main(int argc, char **argv)
{
    // Must exist before the parser processes arguments and before the uploader runs its event
    // loop.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("jxcrash-symbolize"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Prints the crashing thread's stack of a crash log (crashinfo.xml, or a report archive holding one),\n"
        "naming functions and source lines from the debug files found by the modules' build ids."));
    parser.addHelpOption();
    const QCommandLineOption debugDir(QStringLiteral("debug-dir"),
                                      QStringLiteral("A .build-id tree, or a folder of unstripped binaries or .debug files; may be repeated."),
                                      QStringLiteral("folder"));
    const QCommandLineOption xml(QStringLiteral("xml"), QStringLiteral("Write the enriched crash log instead of the stack."));
    const QCommandLineOption upload(QStringLiteral("upload"),
                                    QStringLiteral("Send the files given (debug files or unstripped binaries) to a collector's symbol store at this URL instead."),
                                    QStringLiteral("url"));
    const QCommandLineOption tokenFile(QStringLiteral("token-file"),
                                       QStringLiteral("The file holding the token that --upload sends."), QStringLiteral("file"));
    parser.addOption(debugDir);
    parser.addOption(xml);
    parser.addOption(upload);
    parser.addOption(tokenFile);
    parser.addPositionalArgument(QStringLiteral("report"), QStringLiteral("crashinfo.xml or a report archive; with --upload, the files to send"));
    // Ends the process itself for --help or an unknown option, so the code below sees only options
    // that parsed.
    parser.process(app);
    if (parser.isSet(upload)) {
        const QUrl url(parser.value(upload));
        QByteArray token;
        QString error;
        if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
            error = QStringLiteral("not an http or https URL: %1").arg(parser.value(upload));
        } else if (!parser.isSet(tokenFile)) {
            error = QStringLiteral("--upload needs --token-file");
        } else if (parser.positionalArguments().isEmpty()) {
            error = QStringLiteral("--upload needs the files to send");
        } else {
            // The result can be ignored because readToken fills the error on each path that
            // returns false and leaves it empty on success. A new failure path there must set it
            // too, or the upload would start with an empty token.
            JxSymbolUploader::readToken(parser.value(tokenFile), &token, &error);
        }
        if (!error.isEmpty()) {
            std::fprintf(stderr, "jxcrash-symbolize: %s\n", qPrintable(error));
            return 2;
        }
        return JxSymbolUploader(url, token).upload(parser.positionalArguments(), stdout) ? 0 : 1;
    }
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
    // Folders are passed in the order given, and the list is empty when the option is absent.
    symbolizer.symbolize(parser.values(debugDir));
    const QByteArray out = parser.isSet(xml) ? symbolizer.enrichedLog() : symbolizer.stackText().toUtf8();
    // Written by length, with no newline added, so the output is exactly the bytes built above.
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    return 0;
}
