// SPDX-License-Identifier: MIT
#include "JxInlineFrames_p.h"

#include <QFile>
#include <algorithm>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <unordered_map>
#include <vector>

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

struct Range
{
    Dwarf_Addr low, high;
    Dwarf_Off function; // the subprogram's DIE
    bool operator<(const Range &other) const { return low < other.low; }
};

using Ranges = std::vector<Range>;

// The address ranges of every function defined in the unit (namespaces
// included), sorted: one walk over the unit's top DIEs.
void collectFunctions(Dwarf_Die *parent, Ranges *ranges, int depth)
{
    Dwarf_Die child;
    if (depth > 16 || dwarf_child(parent, &child) != 0)
        return;
    do {
        const int tag = dwarf_tag(&child);
        if (tag == DW_TAG_subprogram) {
            Dwarf_Addr base = 0, low = 0, high = 0;
            ptrdiff_t offset = 0;
            while ((offset = dwarf_ranges(&child, offset, &base, &low, &high)) > 0)
                ranges->push_back({low, high, dwarf_dieoffset(&child)});
        } else if (tag == DW_TAG_namespace || tag == DW_TAG_module) {
            collectFunctions(&child, ranges, depth + 1);
        }
    } while (dwarf_siblingof(&child, &child) == 0);
}

// The scopes from the function at address down to the innermost one, the
// way the code was inlined (not the abstract definitions' scopes).
bool concreteScopes(Dwarf_Die function, Dwarf_Addr address, std::vector<Dwarf_Die> *chain)
{
    chain->push_back(function);
    for (int depth = 0; depth < 256; ++depth) {
        Dwarf_Die child;
        if (dwarf_child(&chain->back(), &child) != 0)
            return true;
        bool inside = false;
        do {
            const int tag = dwarf_tag(&child);
            if ((tag == DW_TAG_inlined_subroutine || tag == DW_TAG_lexical_block || tag == DW_TAG_try_block
                 || tag == DW_TAG_catch_block)
                && dwarf_haspc(&child, address) > 0) {
                inside = true;
                chain->push_back(child);
                break;
            }
        } while (dwarf_siblingof(&child, &child) == 0);
        if (!inside)
            return true;
    }
    return true;
}

} // namespace

struct JxInlineFrames::Index
{
    // By unit, by the unit's offset.
    std::unordered_map<Dwarf *, std::unordered_map<Dwarf_Off, Ranges>> units;

    const Ranges &functionsOf(Dwarf *dwarf, Dwarf_Die *unit)
    {
        auto &byOffset = units[dwarf];
        const Dwarf_Off key = dwarf_dieoffset(unit);
        const auto found = byOffset.find(key);
        if (found != byOffset.end())
            return found->second;
        Ranges &ranges = byOffset[key];
        collectFunctions(unit, &ranges, 0);
        std::sort(ranges.begin(), ranges.end());
        return ranges;
    }
};

JxInlineFrames::JxInlineFrames()
    : d(std::make_unique<Index>())
{
}

JxInlineFrames::~JxInlineFrames() = default;

void JxInlineFrames::readAhead(Dwarf *dwarf, quint64 unitOffset)
{
    Dwarf_Die unit;
    if (dwarf && dwarf_offdie(dwarf, unitOffset, &unit))
        d->functionsOf(dwarf, &unit);
}

QList<JxInlineEntry> JxInlineFrames::entries(Dwarf *dwarf, quint64 address)
{
    QList<JxInlineEntry> entries;
    Dwarf_Die unit;
    if (!dwarf || !dwarf_addrdie(dwarf, address, &unit) || dwarf_haspc(&unit, address) <= 0)
        return entries;
    // The narrowest function whose range holds the address; nested ones
    // (rare in C++) begin after their parent, so the search goes back.
    const Ranges &ranges = d->functionsOf(dwarf, &unit);
    auto at = std::upper_bound(ranges.begin(), ranges.end(), Range{address, 0, 0});
    const Range *best = nullptr;
    for (int back = 0; at != ranges.begin() && back < 64; ++back) {
        --at;
        if (address < at->high && (!best || at->high - at->low < best->high - best->low))
            best = &*at;
    }
    Dwarf_Die function;
    if (!best || !dwarf_offdie(dwarf, best->function, &function))
        return entries;
    std::vector<Dwarf_Die> chain;
    concreteScopes(function, address, &chain);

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
    // Innermost first: each inlined call, then the function itself.
    for (auto scope = chain.rbegin(); scope != chain.rend(); ++scope) {
        const int tag = dwarf_tag(&*scope);
        if (tag != DW_TAG_inlined_subroutine && tag != DW_TAG_subprogram)
            continue;
        entries.append({functionName(&*scope), file, line});
        if (tag == DW_TAG_subprogram)
            break;
        // Further out: the place of this call.
        Dwarf_Attribute attribute;
        Dwarf_Word value = 0;
        file.clear();
        line = 0;
        if (files && dwarf_formudata(dwarf_attr(&*scope, DW_AT_call_file, &attribute), &value) == 0 && value < fileCount)
            if (const char *name = dwarf_filesrc(files, value, nullptr, nullptr))
                file = QString::fromLocal8Bit(name);
        if (dwarf_formudata(dwarf_attr(&*scope, DW_AT_call_line, &attribute), &value) == 0)
            line = int(value);
    }
    return entries;
}

void JxInlineFrames::add(Dwarf *dwarf, quint64 address, JxFrameDetail *detail)
{
    QList<JxInlineEntry> found = entries(dwarf, address);
    if (found.size() > 1)
        detail->inlined = found;
}
