// Internal to the library, not part of its interface.
#ifndef JXINLINEFRAMES_P_H
#define JXINLINEFRAMES_P_H

#include <QList>
#include <QString>

struct Dwarf;
struct JxFrameDetail;

// A function inlined into a frame: where its code at the frame's address
// comes from, or, further out, where it was inlined.
struct JxInlineEntry
{
    QString function; // demangled
    QString file;
    int line = 0;

    bool operator==(const JxInlineEntry &other) const
    {
        return function == other.function && file == other.file && line == other.line;
    }
};

// The functions at address (in dwarf's own terms), as addr2line -i -f -C
// lists them: innermost first, each with the line reached in it; the last
// is the out-of-line function with the line of the outermost inlined call.
// Empty when no function's debug information covers the address. Never on
// a signal path: it allocates.
QList<JxInlineEntry> jxInlineEntries(Dwarf *dwarf, quint64 address);

// Sets detail->inlined to those entries where a function is inlined.
void jxAddInlined(Dwarf *dwarf, quint64 address, JxFrameDetail *detail);

#endif
