// SPDX-License-Identifier: MIT
// Internal to the library, not part of its interface.
#ifndef JXFRAMEPARSER_P_H
#define JXFRAMEPARSER_P_H

#include <QRegularExpression>
#include <QString>

struct JxFrame
{
    QString moduleName;
    QString function;
    QString offset;  // decimal
    QString address; // with its 0x
    // Known from the debug information only.
    QString file;
    int line = 0;
};

// Reads the frame texts of backtrace_symbols. Two forms are known:
//   macOS: "3   libfoo.dylib   0x00007fff5fbff8a0 _ZN3FooC1Ev + 42"
//   glibc: "/usr/lib/libfoo.so(_ZN3FooC1Ev+0x2a) [0x7f3a5c1d2e4f]"
// The macOS pattern also matches glibc lines, in the wrong places (the "86"
// of "x86_64" as the frame number), so the glibc form is tried first.
// Not async-signal-safe, yet the crash path runs it in signal context
// (the map in SignalHandler.cpp says where). All of it.
class JxFrameParser
{
public:
    JxFrameParser();
    // Fills frame and returns true when the text is in a known form; the
    // function name is demangled where the demangler accepts it.
    bool parse(const QString &text, JxFrame *frame) const;

    static QString demangled(const QString &symbol);

private:
    static bool parseGlibc(const QString &text, JxFrame *frame);

    QRegularExpression m_macPattern;
};

#endif
