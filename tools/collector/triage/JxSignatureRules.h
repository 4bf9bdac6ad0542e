// SPDX-License-Identifier: MIT
#ifndef JXSIGNATURERULES_H
#define JXSIGNATURERULES_H

#include <QString>
#include <QSet>
#include <QStringList>

// The lists a signature is made by, read from a rules file: the crash
// machinery to drop, the frames to skip, and the prefix frames to keep
// before the first meaningful one.
class JxSignatureRules
{
public:
    enum class List { None, Machinery, Skip, Prefix };

    // The rules installed with the collector (compiled in).
    static const JxSignatureRules &defaults();
    // The rules signatures are made by: the operator's file when one was
    // given, else the defaults. Set once at the start, before any thread
    // computes a signature.
    static const JxSignatureRules &active();
    static void setActive(const JxSignatureRules &rules);
    // Reads a rules file; false with *error (file and line) when it cannot.
    bool load(const QString &path, QString *error);
    bool parse(const QByteArray &text, QString *error);

    // Which list a function is on; None for an empty name.
    List listOf(const QString &function) const;

    // A function without its parameter list and clone suffix.
    static QString bareName(const QString &function);

private:
    struct Names
    {
        QSet<QString> exact;
        QStringList prefixes;
    };
    Names m_lists[3];
};

#endif
