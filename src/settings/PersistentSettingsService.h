// SPDX-License-Identifier: MIT
#ifndef PERSISTENTSETTINGSSERVICE_H
#define PERSISTENTSETTINGSSERVICE_H

#include <QDate>
#include <QString>
#include "jxcrashrpt_export.h"

// The user's standing choice about sending crash reports, in the settings
// store the host shares ("PerfMon/UserChoice").
class JXCRASHRPT_EXPORT PersistentSettingsService
{
public:
    static const char *sORGANIZATION_NAME;
    static const char *sAPPLICATION_NAME;
    static const char *sGROUP_NAME;
    static const char *sUSERCHOICE_KEY;

    static bool getUserChoice(QString &choice);
    // Choice 3 is stored with the first second of the current day, such as "3-86400" for 2 January
    // 1970 in UTC; other values are stored as the bare number.
    static void setUserChoice(unsigned char choice);
    static bool UserKeyExists();
    static bool isValidUserKey(const QString &text);
    static bool validateChoice3(const QString &text);
    // Null unless the text has exactly one dash; "3-" gives an empty string that is not null.
    static QString getPrevDate(const QString &text);
    // Exactly 14 days gives false, 15 gives true.
    static bool isReminderRequired(const QString &dateText);
    static QDate getCurrentDate();
    static QString getStringFromDate(const QDate &date);
    static QDate getDateFromString(const QString &dateText);

private:
    PersistentSettingsService() = delete;
};

#endif
