// SPDX-License-Identifier: MIT
// First paint and reselection of the report details dialog's viewer for
// a 200 MB file of one line and a 200 MB log of ordinary lines, against the
// viewer it replaced: one QTextEdit that is given the cached text again with
// setPlainText at each selection, the text not cut into lines. Each case
// runs in a child process of its own, so that its peak memory is its own.
//   jxbench-dialogs                       all cases, as a table
//   jxbench-dialogs --case VIEWER FILE    one case: "first reselect maxrss"
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>
#include "CJxDlgCrashReportDetails_p.h"

namespace {

const qint64 s_fileSize = 200 * 1000 * 1000;
const int s_reselections = 5;

// Sets painted once a paint of the watched viewport has been handled.
class PaintWatch : public QObject
{
public:
    QWidget *viewport = nullptr;
    bool painted = false;

    // Installed on the application, so it sees the events of all widgets before they do. The flag
    // goes up just ahead of the paint itself, which then runs within the same processEvents call,
    // before timeToPaint looks at the flag again.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == viewport && event->type() == QEvent::Paint)
            painted = true;
        // The event must go on to its widget; true would swallow the paint that is being timed.
        return false;
    }
};

// One object for the process: main installs it, timeToPaint sets what it watches.
PaintWatch s_watch;

// Milliseconds from calling change until the viewport it leaves current has painted.
template <typename Change, typename Viewport>
double timeToPaint(Change change, Viewport viewport)
{
    QElapsedTimer timer;
    timer.start();
    change();
    // Asked for after the change, which may create the window or bring another page to the front.
    // The flag is cleared after it too, so a paint during the change does not end the wait.
    s_watch.viewport = viewport();
    s_watch.painted = false;
    // Asks for a paint even if the change left nothing to redraw. The viewport has to be visible,
    // since a hidden one gets no paint and the loop below would not end.
    s_watch.viewport->update();
    while (!s_watch.painted)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return timer.nsecsElapsed() / 1e6;
}

// The viewer as it was: the first 4 MiB decoded whole, one QTextEdit, the
// text given to it again at each selection.
class PreviousViewer : public QWidget
{
public:
    explicit PreviousViewer(const QStringList &paths)
    {
        resize(662, 451);
        auto *layout = new QVBoxLayout(this);
        table = new QTableWidget(int(paths.size()), 1, this);
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->setFixedHeight(101);
        text = new QTextEdit(this);
        text->setReadOnly(true);
        text->setFont(QFont(QStringLiteral("Courier New"), 9));
        layout->addWidget(table);
        layout->addWidget(text);
        for (int row = 0; row < paths.size(); ++row)
            table->setItem(row, 0, new QTableWidgetItem(paths.at(row)));
        contents.resize(paths.size());
        // paths is captured by value because the lambda outlives the constructor's argument.
        connect(table, &QTableWidget::itemSelectionChanged, this, [this, paths] {
            const int row = table->currentRow();
            // Read at the first selection and kept, so a reselection measures setting the text and
            // not the disk. The limit is the dialog's own constant, so both viewers show the same
            // amount.
            if (contents[row].isEmpty()) {
                QFile file(paths.at(row));
                if (file.open(QIODevice::ReadOnly))
                    contents[row] = QString::fromUtf8(file.read(CJxDlgCrashReportDetails::MaxShownBytes));
            }
            text->setPlainText(contents[row]);
        });
    }

    QTableWidget *table = nullptr;
    QTextEdit *text = nullptr;
    std::vector<QString> contents;
};

// Takes a copy, so sorting leaves the caller's order alone. Five values give the third; an empty
// list is not allowed.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs in the child process. Its single line of three numbers is what measure() reads back. Any
// viewer name but "dialog" selects the previous viewer.
int runCase(const QString &viewer, const QString &path, const QString &small)
{
    const QStringList paths = {path, small};
    std::unique_ptr<QWidget> window;
    QTableWidget *table = nullptr;
    // Set only inside the change being timed. The first calls therefore wrap it in a lambda that
    // looks it up later: passed directly, it would be copied while still empty. The reselections
    // can pass it as it is.
    std::function<QWidget *()> viewport;
    double first = 0;
    if (viewer == QLatin1String("dialog")) {
        first = timeToPaint(
            [&] {
                // Creating, filling and showing the window all count towards the first paint.
                auto *details = new CJxDlgCrashReportDetails(nullptr);
                window.reset(details);
                const JxReportFileList list = {{path, QStringLiteral("Host Log")}, {small, QStringLiteral("Other")}};
                details->setData(&list);
                details->show();
                // Found by object name, so renaming these widgets in the dialog calls for the same
                // change here.
                table = details->findChild<QTableWidget *>(QStringLiteral("tableWidget"));
                auto *stack = details->findChild<QStackedWidget *>(QStringLiteral("stackFileContent"));
                // The current page is looked up at each call, as a selection may change it. The
                // cast requires that page to be a QPlainTextEdit.
                viewport = [stack] { return static_cast<QPlainTextEdit *>(stack->currentWidget())->viewport(); };
            },
            [&] { return viewport(); });
    } else {
        first = timeToPaint(
            [&] {
                auto *previous = new PreviousViewer(paths);
                window.reset(previous);
                previous->show();
                table = previous->table;
                // Sets off the selection signal that loads the text.
                table->setCurrentCell(0, 0);
                viewport = [previous] { return previous->text->viewport(); };
            },
            [&] { return viewport(); });
    }
    std::vector<double> again;
    for (int i = 0; i < s_reselections; ++i) {
        // Moves away first, untimed in the result, because choosing row 0 while it is already
        // selected would change nothing.
        timeToPaint([&] { table->setCurrentCell(1, 0); }, viewport);
        again.push_back(timeToPaint([&] { table->setCurrentCell(0, 0); }, viewport));
    }
    struct rusage usage = {};
    // Read last, so the peak covers the opening and all reselections. Linux gives ru_maxrss in
    // kilobytes.
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%.1f %.1f %ld\n", first, median(again), usage.ru_maxrss);
    return 0;
}

bool writeInput(const QString &path, bool lines)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk;
    if (lines) {
        const QByteArray line = "2026-12-23 01:23:45.678 [worker-3] INFO  sketchbook.canvas: saved layer 12 of 40\n";
        // The shift binds before the comparison, so this reads size < 1048576. Whole lines are
        // added, so one chunk follows another without a broken line.
        while (chunk.size() < 1 << 20)
            chunk += line;
    } else {
        // Records of a host's event stream, written without line breaks.
        const QByteArray record = "{\"t\": 1703294625, \"event\": \"stroke\", \"layer\": 12, \"points\": 40}, ";
        while (chunk.size() < 1 << 20)
            chunk += record;
    }
    for (qint64 written = 0; written < s_fileSize;) {
        // The last piece is cut to give exactly 200,000,000 bytes, so the file may end in the
        // middle of a line or record.
        const qint64 n = std::min<qint64>(chunk.size(), s_fileSize - written);
        if (file.write(chunk.constData(), n) != n)
            return false;
        written += n;
    }
    return true;
}

// ok stays false on each early return of measure(), so a failed child is not taken for one with
// zero times.
struct Figures
{
    bool ok = false;
    double first = 0, again = 0;
    long maxRssKb = 0;
};

Figures measure(const QString &viewer, const QString &path, const QString &small)
{
    Figures figures;
    QProcess child;
    // Starts this same program again. These four arguments and the program's name are the five
    // that main tests for.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--case"), viewer, path, small});
    // Also false when the child did not start, or is still running after five minutes.
    if (!child.waitForFinished(300000) || child.exitCode() != 0)
        return figures;
    // simplified() drops the newline at the end: "812.4 35.0 412000\n" splits into three fields.
    // Any other output of the child makes the count differ and the case fail.
    const QList<QByteArray> fields = child.readAllStandardOutput().simplified().split(' ');
    if (fields.size() != 3)
        return figures;
    figures.first = fields[0].toDouble();
    figures.again = fields[1].toDouble();
    figures.maxRssKb = fields[2].toLong();
    figures.ok = true;
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Installed before a case runs, as timeToPaint would wait forever without it.
    app.installEventFilter(&s_watch);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args.at(1) == QLatin1String("--case"))
        return runCase(args.at(2), args.at(3), args.at(4));

    QTemporaryDir dir;
    const QString small = dir.filePath(QStringLiteral("gl_info.txt"));
    QFile smallFile(small);
    if (!smallFile.open(QIODevice::WriteOnly) || smallFile.write("OpenGL 4.6\n") != 11)
        return 1;
    // Flushes the text to disk, where the children read it; the object itself lives until main
    // returns.
    smallFile.close();
    struct Input
    {
        const char *name;
        bool lines;
    } inputs[] = {{"200 MB, one line of records", false}, {"200 MB log, 82-byte lines", true}};

    std::printf("Report details dialog: the host file is row 0, shown at opening; reselection is\n"
                "row 1 then row 0 again, median of %d. Milliseconds to the end of the viewer's paint;\n"
                "peak memory of the whole process. \"previous\" is the viewer this one replaced.\n\n",
                s_reselections);
    std::printf("%-29s %-9s %16s %14s %12s\n", "file", "viewer", "first paint ms", "reselect ms", "peak MB");
    int status = 0;
    for (const Input &input : inputs) {
        const QString path = dir.filePath(input.lines ? QStringLiteral("host.log") : QStringLiteral("oneline.log"));
        if (!writeInput(path, input.lines)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        // measure() waits for its child, so the two viewers never run at the same time and don't
        // slow each other.
        const Figures ours = measure(QStringLiteral("dialog"), path, small);
        const Figures previous = measure(QStringLiteral("previous"), path, small);
        // Removed before the next input is written, so only one 200 MB file exists at a time.
        QFile::remove(path);
        if (!ours.ok || !previous.ok) {
            std::printf("%-29s failed\n", input.name);
            // The other input is still measured, but the program's exit code tells of the failure.
            status = 1;
            continue;
        }
        std::printf("%-29s %-9s %16.1f %14.1f %12.1f\n", input.name, "dialog", ours.first, ours.again,
                    ours.maxRssKb / 1024.0);
        std::printf("%-29s %-9s %16.1f %14.1f %12.1f\n", "", "previous", previous.first, previous.again,
                    previous.maxRssKb / 1024.0);
        // Previous over dialog, so above 1 favours the dialog: 4000 ms against 200 ms prints
        // 20.0x.
        std::printf("%-29s %-9s %15.1fx %13.1fx %11.2fx\n", "", "ratio", previous.first / ours.first,
                    previous.again / ours.again, double(previous.maxRssKb) / ours.maxRssKb);
    }
    return status;
}
