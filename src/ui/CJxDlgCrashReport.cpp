#include "CJxDlgCrashReport.h"

#include <QEvent>
#include <QIcon>
#include <QStyle>
#include "CJxDlgCrashReportDetails.h"
#include "ui_CJxDlgCrashReport.h"

CJxDlgCrashReport::CJxDlgCrashReport(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_CJxDlgCrashReport)
{
    ui->setupUi(this);
    ui->iconLabel->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning)
                                 .pixmap(QSize(50, 50), QIcon::Normal, QIcon::Off));
    // "View Report" is a label, not a button: the filter makes it act as a link.
    ui->viewDetails->installEventFilter(this);
    ui->label_4->hide();
    ui->editEmailAddress->hide();
    // Return right after opening must do nothing to the report.
    ui->pbExit->setFocus(Qt::OtherFocusReason);
    // The host may have no other window; closing this one must not quit it.
    setAttribute(Qt::WA_QuitOnClose, false);
}

CJxDlgCrashReport::~CJxDlgCrashReport()
{
    delete ui;
}

void CJxDlgCrashReport::setTitle(const QString &title)
{
    setWindowTitle(title);
    ui->textHeader->setText(
        tr("%1 has encountered a problem and needs to close.\nWe apologize for any inconvenience.")
            .arg(title));
}

void CJxDlgCrashReport::setMailAddress(QString address)
{
    ui->label_3->setText(ui->label_3->text().replace(QLatin1String("%1"), address));
}

void CJxDlgCrashReport::setAllowDebug(bool allow)
{
    ui->pbDebug->setVisible(allow);
}

bool CJxDlgCrashReport::isDebugEnabled() const
{
    return ui->pbDebug->isVisible();
}

void CJxDlgCrashReport::setFiles(const JxReportFileList *list)
{
    files = list;
}

QString CJxDlgCrashReport::getDescriptionText() const
{
    return ui->textDescr->toPlainText();
}

QString CJxDlgCrashReport::getEmailText() const
{
    return QString();
}

int CJxDlgCrashReport::getReturnValue() const
{
    return returnValue;
}

void CJxDlgCrashReport::saveOnly(const QString &appName, const QString &address)
{
    ui->pbSend->setEnabled(false);
    ui->textHeader->setText(tr("%1 is unable to send your crash report.").arg(appName));
    ui->label_3->setText(
        tr("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
           "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\n"
           "p, li { white-space: pre-wrap; }\n"
           "</style></head><body style=\" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400; font-style:normal;\">\n"
           "<p style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;\">"
           "<span style=\" font-size:8pt;\">To help us improve the software, please click </span>"
           "<span style=\" font-size:8pt; font-weight:600;\">Save</span>"
           "<span style=\" font-size:8pt;\"> then e-mail the resulting file to </span>"
           "<a href=\"mailto:%1\"><span style=\" font-size:8pt; text-decoration: underline; color:#0000ff;\">%1</span></a>"
           "<span style=\" font-size:8pt;\">.</span></p>\n"
           "<p style=\"-qt-paragraph-type:empty; margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px; font-size:8pt;\"><br /></p></body></html>")
            .replace(QLatin1String("%1"), address));
    ui->label->hide();
    ui->label_5->hide();
    ui->textDescr->hide();
    ui->label_4->hide();
    ui->editEmailAddress->hide();
    // Let the layout drop the hidden rows first; otherwise the old minimum
    // height would block the resize. Where the remaining texts need more
    // than 210 pixels (larger fonts), the layout's minimum wins over cutting
    // them off.
    layout()->activate();
    resize(width(), 210);
}

bool CJxDlgCrashReport::eventFilter(QObject *watched, QEvent *event)
{
    // On release, as a link does: a press alone opens nothing.
    if (watched->objectName() == QLatin1String("viewDetails")
        && event->type() == QEvent::MouseButtonRelease)
        on_pbDetails_clicked();
    return QDialog::eventFilter(watched, event);
}

void CJxDlgCrashReport::on_pbDetails_clicked()
{
    CJxDlgCrashReportDetails details;
    details.setData(files);
    details.exec();
    ui->pbExit->setFocus(Qt::OtherFocusReason);
}

void CJxDlgCrashReport::on_pbExit_clicked()
{
    reject();
}

void CJxDlgCrashReport::on_pbSend_clicked()
{
    returnValue = ResultSend;
    accept();
}

void CJxDlgCrashReport::on_pbSave_clicked()
{
    returnValue = ResultSave;
    accept();
}

void CJxDlgCrashReport::on_pbDebug_clicked()
{
    returnValue = ResultDebug;
    accept();
}
