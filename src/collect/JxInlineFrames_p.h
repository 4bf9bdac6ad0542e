// SPDX-License-Identifier: MIT
// Internal to the library, not part of its interface.
#ifndef JXINLINEFRAMES_P_H
#define JXINLINEFRAMES_P_H

#include <QList>
#include <QString>
#include <memory>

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

// The functions at an address as addr2line -i -f -C lists them. Keeps, for
// each unit of debug information it has looked into, where its functions
// lie, so that the next address there costs a search rather than a walk of
// the unit. Never on a signal path: it allocates.
class JxInlineFrames
{
public:
    JxInlineFrames();
    ~JxInlineFrames();

    // At address (in dwarf's own terms): innermost first, each with the line
    // reached in it; the last is the out-of-line function with the line of
    // the outermost inlined call. Empty when no function's debug
    // information covers the address. dwarf must outlive this object.
    QList<JxInlineEntry> entries(Dwarf *dwarf, quint64 address);
    // Sets detail->inlined to those entries where a function is inlined.
    void add(Dwarf *dwarf, quint64 address, JxFrameDetail *detail);
    // Walks the unit at unitOffset now, so that a later address there
    // costs only the search.
    void readAhead(Dwarf *dwarf, quint64 unitOffset);

private:
    struct Index;
    std::unique_ptr<Index> d;
};

#endif
