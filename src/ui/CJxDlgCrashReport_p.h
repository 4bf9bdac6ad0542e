// SPDX-License-Identifier: MIT
// Internal to the library, not part of its interface.
#ifndef CJXDLGCRASHREPORT_P_H
#define CJXDLGCRASHREPORT_P_H

#include <QDialog>
#include <QString>
#include "JxReportFileList.h"

class Ui_CJxDlgCrashReport;

// The crash report dialog: tells the user the application must close, takes
// an optional description and ends with a result code. It acts on nothing
// itself; the crash workflow does what the code says.
class CJxDlgCrashReport : public QDialog
{
    Q_OBJECT

public:
    // Result codes; a rejected dialog (Exit, Escape, closing it) keeps 0.
    enum { ResultExit = 0, ResultSave = 100, ResultDebug = 101, ResultSend = 102 };

    // Not async-signal-safe; only on the main thread, in its signal handler
    // when that thread faulted.
    explicit CJxDlgCrashReport(QWidget *parent = nullptr);
    ~CJxDlgCrashReport() override;

    void setTitle(const QString &title);
    // Puts the address into the mailto link of the explanation text.
    void setMailAddress(QString address);
    void setAllowDebug(bool allow);
    // True only while the dialog is on screen and Debug is not hidden.
    bool isDebugEnabled() const;
    // The list must outlive the dialog; it is not copied.
    void setFiles(const JxReportFileList *list);
    QString getDescriptionText() const;
    // The e-mail row is never shown, so this is always empty.
    QString getEmailText() const;
    int getReturnValue() const;
    // For a report that cannot be sent: Send disabled, only Save offered.
    void saveOnly(const QString &appName, const QString &address);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private Q_SLOTS:
    void on_pbExit_clicked();
    void on_pbSend_clicked();
    void on_pbSave_clicked();
    void on_pbDebug_clicked();

private:
    // Not a slot: "View Report" is a label, and a slot named after a button
    // that does not exist makes setupUi warn on every dialog.
    void showDetails();
    void fitToTexts(QSize floor, bool keepWidth);

    int returnValue = ResultExit;
    const JxReportFileList *files = nullptr;
    Ui_CJxDlgCrashReport *ui = nullptr;
};

#endif
