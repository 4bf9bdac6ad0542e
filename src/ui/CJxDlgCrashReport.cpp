// SPDX-License-Identifier: MIT
#include "CJxDlgCrashReport_p.h"

#include <QEvent>
#include <QIcon>
#include <QLayout>
#include <QScreen>
#include <QStyle>
#include "CJxDlgCrashReportDetails_p.h"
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
    // Where the remaining texts need more than 210 pixels (larger fonts),
    // they win over being cut.
    fitToTexts(QSize(width(), 210), true);
}

void CJxDlgCrashReport::showEvent(QShowEvent *event)
{
    // The texts are all set by now: grow to them, from the size the dialog has.
    fitToTexts(size(), false);
    QDialog::showEvent(event);
}

// The form's size holds the default font. A larger font, a longer
// translation or a long application name make the wrapped texts taller:
// the dialog then grows to the height its layout needs at its width,
// widening while it would be taller than the floor's proportions, and never
// goes below the floor. Its minimum keeps every text whole when the user
// resizes it.
void CJxDlgCrashReport::fitToTexts(QSize floor, bool keepWidth)
{
    QLayout *grid = layout();
    // Hidden rows and new texts count only once the layout has taken them in.
    grid->invalidate();
    grid->activate();
    const auto neededHeight = [grid](int width) {
        return grid->hasHeightForWidth() ? grid->totalMinimumHeightForWidth(width)
                                         : grid->totalMinimumSize().height();
    };
    int width = qMax(floor.width(), grid->totalMinimumSize().width());
    if (!keepWidth && floor.width() > 0) {
        const int widest = screen() ? screen()->availableGeometry().width() * 9 / 10 : 1600;
        while (width < widest && qint64(neededHeight(width)) * floor.width() > qint64(width) * floor.height())
            width += 8;
    }
    const int height = neededHeight(width);
    setMinimumSize(width, height);
    resize(width, qMax(floor.height(), height));
}

bool CJxDlgCrashReport::eventFilter(QObject *watched, QEvent *event)
{
    // On release, as a link does: a press alone opens nothing.
    if (watched->objectName() == QLatin1String("viewDetails")
        && event->type() == QEvent::MouseButtonRelease)
        showDetails();
    return QDialog::eventFilter(watched, event);
}

void CJxDlgCrashReport::showDetails()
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
