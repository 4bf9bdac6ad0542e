// SPDX-License-Identifier: MIT
// The enricher searches a module's symbols in memory by libdwfl's rules:
// at addresses all over the large modules this process has loaded, it must
// name exactly what dwfl_module_addrinfo names, offset included.
#include <QApplication>
#include <QRandomGenerator>
#include <QtTest>
#include <elfutils/libdwfl.h>
#include <link.h>
#include <memory>
#include <unistd.h>

#include "JxFrameEnricher_p.h"
#include "JxFrameParser_p.h"

namespace {

struct Range
{
    quint64 low = 0, high = 0;
};

// The executable segments of the loaded object whose name ends so.
QList<Range> codeOf(const char *suffix)
{
    struct Find
    {
        const char *suffix;
        QList<Range> ranges;
    } find{suffix, {}};
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            auto *f = static_cast<Find *>(data);
            const QByteArray name(info->dlpi_name ? info->dlpi_name : "");
            if (!name.contains(f->suffix))
                return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr) &segment = info->dlpi_phdr[i];
                if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X))
                    f->ranges.append({info->dlpi_addr + segment.p_vaddr, info->dlpi_addr + segment.p_vaddr + segment.p_memsz});
            }
            return 1;
        },
        &find);
    return find.ranges;
}

struct DwflEnd
{
    void operator()(Dwfl *dwfl) const { dwfl_end(dwfl); }
};

} // namespace

class tst_SymbolSearch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void asLibdwfl_data();
    void asLibdwfl();
};

void tst_SymbolSearch::asLibdwfl_data()
{
    QTest::addColumn<QString>("module");
    // The C library's symbols come from its debug file where one is
    // installed, locals first; Qt's from their dynamic symbols alone.
    QTest::newRow("libc") << "libc.so.6";
    QTest::newRow("Qt Core") << "libQt6Core.so";
    QTest::newRow("Qt Widgets") << "libQt6Widgets.so";
    QTest::newRow("libdw") << "libdw";
}

void tst_SymbolSearch::asLibdwfl()
{
    QFETCH(QString, module);
    const QList<Range> code = codeOf(module.toLatin1().constData());
    if (code.isEmpty())
        QSKIP("not loaded here");
    QList<quint64> addresses;
    QRandomGenerator random(39);
    for (const Range &range : code) {
        // The edges too: just before, at and just after the ends.
        addresses << range.low << range.low + 1 << range.high - 1;
        for (int i = 0; i < 1500 / int(code.size()); ++i)
            addresses << range.low + random.bounded(quint64(range.high - range.low));
    }
    // Every byte of a stretch, across symbols' ends and their gaps.
    for (quint64 a = code.first().low + (code.first().high - code.first().low) / 3, n = 0; n < 600; ++n)
        addresses << a + n;

    const std::unique_ptr<JxFrameEnricher> enricher = JxFrameEnricher::forThisProcess();
    const QList<JxFrameDetail> details = enricher->resolve(addresses, QList<bool>(addresses.size(), true));

    static char *debuginfoPath = nullptr;
    static const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo, nullptr,
                                             &debuginfoPath};
    std::unique_ptr<Dwfl, DwflEnd> dwfl(dwfl_begin(&callbacks));
    QVERIFY(dwfl);
    QCOMPARE(dwfl_linux_proc_report(dwfl.get(), getpid()), 0);
    QCOMPARE(dwfl_report_end(dwfl.get(), nullptr, nullptr), 0);
    int named = 0;
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        Dwfl_Module *owner = dwfl_addrmodule(dwfl.get(), addresses[i]);
        QVERIFY(owner);
        GElf_Off offset = 0;
        GElf_Sym symbol;
        const char *name = dwfl_module_addrinfo(owner, addresses[i], &offset, &symbol, nullptr, nullptr, nullptr);
        const QString expected = name ? JxFrameParser::demangled(QString::fromLocal8Bit(name)) : QString();
        const QString where = QStringLiteral("at 0x%1").arg(addresses[i], 0, 16);
        QVERIFY2(details[i].function == expected, qPrintable(where + QLatin1Char(' ') + details[i].function
                                                             + QStringLiteral(" against ") + expected));
        if (name) {
            QVERIFY2(details[i].symbolStart == addresses[i] - offset, qPrintable(where));
            ++named;
        }
    }
    // Not a search that finds nothing anywhere: Qt's internal functions are
    // in no dynamic symbol, but its exported ones are.
    QVERIFY2(named > addresses.size() / 10, qPrintable(QString::number(named)));
}

QTEST_MAIN(tst_SymbolSearch)
#include "tst_symbolsearch.moc"
