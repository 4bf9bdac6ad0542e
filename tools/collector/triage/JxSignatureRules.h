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

    // Modules by their file name: the crash machinery's own (its frames at
    // the top go, named or not) and the runtimes' (a leading run of their
    // unnamed frames goes).
    bool isMachineryModule(const QString &module) const;
    bool isRuntimeModule(const QString &module) const;

    // A function without its parameter list and clone suffix.
    static QString bareName(const QString &function);
    // A function as the signature shows it: without the clone suffixes the
    // compiler adds ("foo.cold", "foo(int) [clone .isra.0]").
    static QString withoutCloneSuffixes(const QString &function);

private:
    struct Names
    {
        QSet<QString> exact;
        QStringList prefixes;
        bool matches(const QString &name) const;
    };
    Names m_lists[3];
    Names m_machineryModules;
    Names m_runtimeModules;
};

#endif
