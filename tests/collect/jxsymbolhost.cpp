// SPDX-License-Identifier: MIT
// A host built the way applications usually are: the project's default
// build type, no exported symbols, nothing done to help the crash log. It
// faults inside a static function that a template calls, and records in
// its crash callback what the dynamic linker and the kernel know of each
// captured address, as the truth the crash log is checked against.
#include <JXCrashRpt/JXCrashRpt.h>

#include <QApplication>
#include <QFile>
#include <QStringList>
#include <dlfcn.h>
#include <memory>

namespace {

struct Node
{
    const Node *left = nullptr;
    const Node *right = nullptr;
    int *counter = nullptr;
};

QString s_truthFolder;

int recordTruth(void *)
{
    // The maps as the kernel has them at the crash.
    QFile maps(QStringLiteral("/proc/self/maps"));
    QFile mapsCopy(s_truthFolder + QStringLiteral("/maps.txt"));
    if (maps.open(QIODevice::ReadOnly) && mapsCopy.open(QIODevice::WriteOnly))
        mapsCopy.write(maps.readAll()); // read to its end: the kernel gives it no size
    QFile out(s_truthFolder + QStringLiteral("/dladdr.txt"));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Text))
        return 0;
    for (const QString &line : CJxBacktrace::instance()->stackTrace()) {
        const QString address = line.section(QLatin1Char(' '), -1);
        Dl_info info = {};
        const bool known = dladdr(reinterpret_cast<void *>(address.toULongLong(nullptr, 16)), &info) != 0;
        out.write(QStringLiteral("%1 %2 %3 %4\n")
                      .arg(address)
                      .arg(known ? quintptr(info.dli_fbase) : 0, 0, 16)
                      .arg(known && info.dli_sname ? quintptr(info.dli_saddr) : 0, 0, 16)
                      .arg(QString::fromLocal8Bit(known && info.dli_sname ? info.dli_sname : "-"))
                      .toLocal8Bit());
    }
    return 0;
}

} // namespace

static int visit(const Node *node, int depth)
{
    if (!node)
        return depth;
    const int below = visit(node->left, depth + 1);
    *node->counter += below; // the faulting statement
    return below + visit(node->right, depth + 1);
}

struct Walker
{
    virtual ~Walker() = default;
    virtual int walk(const Node *root) = 0;
};

template <typename Weight>
struct TreeWalker : Walker
{
    int walk(const Node *root) override { return Weight(visit(root, 0)).value; }
};

struct Plain
{
    explicit Plain(int v) : value(v) {}
    int value;
};

struct Doubled
{
    explicit Doubled(int v) : value(2 * v) {}
    int value;
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    s_truthFolder = args.value(1);

    tagCR_INSTALL_INFO info;
    info.appName = QStringLiteral("Symbol Host");
    info.mailTo = QStringLiteral("crashes@example.org");
    info.uploadAddress = QStringLiteral("127.0.0.1:9/crashupload");
    info.crashCallback = recordTruth;
    crInstall(&info);
    PersistentSettingsService::setUserChoice(1); // no dialog: straight to the upload
    crHandleSegvAndAbort(true);

    // A chain to the left, its last node without a counter.
    const int depth = 6 + args.size();
    std::vector<Node> nodes(depth);
    std::vector<int> counters(depth);
    for (int i = 0; i + 1 < depth; ++i) {
        nodes[i].left = &nodes[i + 1];
        nodes[i].counter = &counters[i];
    }
    std::unique_ptr<Walker> walker;
    if (args.contains(QStringLiteral("--doubled")))
        walker = std::make_unique<TreeWalker<Doubled>>();
    else
        walker = std::make_unique<TreeWalker<Plain>>();
    return walker->walk(nodes.data()) > 0 ? 0 : 1;
}
