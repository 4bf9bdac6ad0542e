// SPDX-License-Identifier: MIT
#include "CCrashHandler.h"

#include "CJxDlgCrashReport_p.h"

// Runs the crash dialog modally, returns 0 unless it was accepted, and leaves the user's texts in
// the handler, where mailCrashReport picks them up.
int CCrashHandler::ShowDialog(const QString &appName, const JxReportFileList &list,
                              const QString &mailAddress, bool allowDebug)
{
    CJxDlgCrashReport dialog(nullptr);
    dialog.setTitle(appName);
    dialog.setAllowDebug(allowDebug);
    // The dialog keeps only the pointer, so the list must live until exec returns.
    dialog.setFiles(&list);
    dialog.setMailAddress(mailAddress);
    const int result = dialog.exec();
    // Kept whatever the user chose, Exit included.
    m_userDescription = dialog.getDescriptionText();
    m_userEmail = dialog.getEmailText();
    return result == QDialog::Accepted ? dialog.getReturnValue() : 0;
}
