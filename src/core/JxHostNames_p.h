// SPDX-License-Identifier: MIT
// Internal to the library, not part of its interface.
#ifndef JXHOSTNAMES_P_H
#define JXHOSTNAMES_P_H

#include <QJsonObject>
#include <QString>

// The names a report gives the host: what the installation (and the host
// kernel, for the version) said, and where that is empty, what the host has
// already told Qt. The report says which names came from Qt.
struct JxHostNames
{
    QString appName;
    QString appVersion;
    QString organization;
    bool appNameFromQt = false;
    bool appVersionFromQt = false;
    bool organizationFromQt = false;

    // appName as installed; the version from the host kernel's services, or
    // the one given with setGiven. Reads QCoreApplication's names where the
    // given ones are empty.
    // Not async-signal-safe, yet the crash path runs it in signal context
    // (the map in SignalHandler.cpp says where).
    static JxHostNames resolve(const QString &appName);

    // A version and organisation given at installation (the Qt-shaped entry
    // point does); empty: none given. Never in a signal handler.
    static void setGiven(const QString &appVersion, const QString &organization);

    // For the crash helper, which has no application of the host's to ask:
    // the crashed process's names as it resolved them. adopt makes resolve
    // give them in this process. Never in a signal handler.
    QJsonObject toJson() const;
    static void adopt(const QJsonObject &names);
};

#endif
