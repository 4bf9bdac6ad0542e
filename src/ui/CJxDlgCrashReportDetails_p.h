// SPDX-License-Identifier: MIT
// Internal to the library, not part of its interface.
#ifndef CJXDLGCRASHREPORTDETAILS_P_H
#define CJXDLGCRASHREPORTDETAILS_P_H

#include <QDialog>
#include <QFileInfo>
#include <QList>
#include <QString>
#include "JxReportFileList.h"

class QPlainTextEdit;
class Ui_CJxDlgCrashReportDetails;

// Lists every file of a report and shows the selected one's text, so that
// the user sees exactly what the report holds before deciding. Reads only.
class CJxDlgCrashReportDetails : public QDialog
{
    Q_OBJECT

public:
    // At most this many bytes of a file are shown; a crashed application
    // must not freeze on a huge log. The archive still carries all of it.
    static constexpr qint64 MaxShownBytes = 4 * 1024 * 1024;
    // Laying out a line costs time in proportion to its length, however
    // little of it is on screen: longer lines are cut for the viewer.
    static constexpr qsizetype MaxShownLineLength = 10000;

    explicit CJxDlgCrashReportDetails(QWidget *parent = nullptr);
    ~CJxDlgCrashReportDetails() override;

    // Appends one row per file; call once, before exec(). Null adds nothing.
    void setData(const JxReportFileList *list);

    // The size column's text: bytes below 1 KB, whole KB above.
    static QString sizeText(qint64 size);
    // A file's text as shown: UTF-8 up to the first NUL, cut after
    // MaxShownBytes with a line telling how much was left out, and its
    // long lines cut by cutLongLines.
    static QString readShownText(const QString &path);
    // Cuts every line longer than MaxShownLineLength, with a note at the
    // cut telling how many characters of that line are not shown.
    static QString cutLongLines(const QString &text);

private Q_SLOTS:
    void on_tableWidget_itemSelectionChanged();

private:
    struct FileInfo
    {
        QFileInfo info;
        // The file's text in a viewer of its own, made when the file is
        // first read with a non-empty result and kept: selecting the row
        // again shows it without laying the text out again.
        QPlainTextEdit *viewer = nullptr;
    };

    void fitToTexts();
    void showContent(FileInfo &record, const QString &path);
    QPlainTextEdit *addViewer(const QString &text);

    Ui_CJxDlgCrashReportDetails *ui = nullptr;
    QList<FileInfo> fileInfos;
};

#endif
