// SPDX-License-Identifier: MIT
#ifndef CJXCRASHINFO_H
#define CJXCRASHINFO_H

#include <QString>
#include "JxReportFileList.h"
#include "jxcrashrpt_export.h"

class QDomDocument;
class QDomNode;

// Writes the upload summary that collection services read.
class JXCRASHRPT_EXPORT CJxCrashInfo
{
public:
    // Writes the summary of files to path. False when the file cannot be
    // opened for writing; nothing is written then.
    static bool CreateSummary(QString path, QString productName, JxReportFileList &files);
    static void CreateChildWithText(QDomDocument &doc, QDomNode &parent, QString name, QString text);
};

#endif
