#include "JxInlineFrames_p.h"

#include <QFile>
#include <elfutils/libdw.h>
#include <dwarf.h>

#include "JxFrameEnricher_p.h"
#include "JxFrameParser_p.h"

namespace {

// The name a function's DIE gives, through its abstract origin or its
// declaration: the linkage name demangled where there is one, as
// addr2line -C prints it, the plain name otherwise.
QString functionName(Dwarf_Die *die)
{
    Dwarf_Attribute attribute;
    for (const int name : {DW_AT_linkage_name, DW_AT_MIPS_linkage_name}) {
        if (const char *linkage = dwarf_formstring(dwarf_attr_integrate(die, name, &attribute)))
            return JxFrameParser::demangled(QString::fromLocal8Bit(linkage));
    }
    const char *plain = dwarf_formstring(dwarf_attr_integrate(die, DW_AT_name, &attribute));
    return QString::fromLocal8Bit(plain ? plain : "");
}

struct ScopesFree
{
    Dwarf_Die *scopes = nullptr;
    ~ScopesFree() { free(scopes); }
};

} // namespace

QList<JxInlineEntry> jxInlineEntries(Dwarf *dwarf, quint64 address)
{
    QList<JxInlineEntry> entries;
    Dwarf_Die unit;
    if (!dwarf || !dwarf_addrdie(dwarf, address, &unit) || dwarf_haspc(&unit, address) <= 0)
        return entries;
    // The innermost scope at the address, then the scopes that hold it in
    // the concrete tree: dwarf_getscopes continues past an inlined call into
    // its abstract definition, which is not where the code was inlined.
    ScopesFree innermost;
    if (dwarf_getscopes(&unit, address, &innermost.scopes) <= 0)
        return entries;
    ScopesFree chain;
    const int count = dwarf_getscopes_die(&innermost.scopes[0], &chain.scopes);
    if (count <= 0)
        return entries;
    Dwarf_Files *files = nullptr;
    size_t fileCount = 0;
    if (dwarf_getsrcfiles(&unit, &files, &fileCount) != 0)
        files = nullptr;

    QString file;
    int line = 0;
    if (Dwarf_Line *row = dwarf_getsrc_die(&unit, address)) {
        if (const char *name = dwarf_linesrc(row, nullptr, nullptr))
            file = QString::fromLocal8Bit(name);
        dwarf_lineno(row, &line);
    }
    for (int i = 0; i < count; ++i) {
        Dwarf_Die *scope = &chain.scopes[i];
        const int tag = dwarf_tag(scope);
        if (tag != DW_TAG_inlined_subroutine && tag != DW_TAG_subprogram)
            continue;
        entries.append({functionName(scope), file, line});
        if (tag == DW_TAG_subprogram)
            break;
        // Further out: the place of this call.
        Dwarf_Attribute attribute;
        Dwarf_Word value = 0;
        file.clear();
        line = 0;
        if (files && dwarf_formudata(dwarf_attr(scope, DW_AT_call_file, &attribute), &value) == 0 && value < fileCount)
            if (const char *name = dwarf_filesrc(files, value, nullptr, nullptr))
                file = QString::fromLocal8Bit(name);
        if (dwarf_formudata(dwarf_attr(scope, DW_AT_call_line, &attribute), &value) == 0)
            line = int(value);
    }
    return entries;
}

void jxAddInlined(Dwarf *dwarf, quint64 address, JxFrameDetail *detail)
{
    QList<JxInlineEntry> entries = jxInlineEntries(dwarf, address);
    if (entries.size() > 1)
        detail->inlined = entries;
}
