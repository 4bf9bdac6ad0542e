// SPDX-License-Identifier: MIT
// Internal to the library, not part of its interface.
#ifndef JXXMLTEXT_P_H
#define JXXMLTEXT_P_H

#include <QString>

// The one place that makes text safe for the XML files the library writes:
// Qt's writers escape markup but pass through characters that XML 1.0 does
// not allow (most control characters, lone surrogates, U+FFFE and U+FFFF),
// and a parser then rejects the whole file.
namespace JxXmlText {
// Not async-signal-safe, yet the crash path runs it in signal context
// (the map in SignalHandler.cpp says where).
QString withoutInvalidCharacters(const QString &text);

// Appends ' name="value"' exactly as QXmlStreamWriter::writeAttribute
// writes the value made by withoutInvalidCharacters, in one pass. The writer
// escapes one character at a time, which dominates the crash log of a deep
// stack.
void appendAttribute(QString &out, QStringView name, QStringView value);
}

#endif
