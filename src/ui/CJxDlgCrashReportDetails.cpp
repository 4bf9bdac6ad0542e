#include "CJxDlgCrashReportDetails.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QHeaderView>
#include <QTableWidgetItem>
#include <unistd.h>
#include "JxArchivePlan.h"
#include "ui_CJxDlgCrashReportDetails.h"

CJxDlgCrashReportDetails::CJxDlgCrashReportDetails(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_CJxDlgCrashReportDetails)
{
    ui->setupUi(this);
    setWindowTitle(tr("Crash Report Details"));
    ui->tableWidget->verticalHeader()->hide();
    ui->tableWidget->setColumnWidth(0, 160);
    for (int column = 1; column < 4; ++column)
        ui->tableWidget->setColumnWidth(column, 159);
    QFont bold = ui->lineEditName->font();
    bold.setWeight(QFont::Bold);
    ui->lineEditName->setFont(bold);
    ui->lineEditDescr->setFont(bold);
    setWindowFlags(windowFlags() | Qt::WindowCloseButtonHint);
    // Opened from the crash dialog; closing it must not quit the host.
    setAttribute(Qt::WA_QuitOnClose, false);
}

CJxDlgCrashReportDetails::~CJxDlgCrashReportDetails()
{
    delete ui;
}

QString CJxDlgCrashReportDetails::sizeText(qint64 size)
{
    const qint64 kilobytes = size / 1024;
    if (kilobytes == 0)
        return QStringLiteral("%1 ").arg(size) + tr("Bytes");
    return QStringLiteral("%1 ").arg(kilobytes) + tr("KB");
}

void CJxDlgCrashReportDetails::setData(const JxReportFileList *list)
{
    if (!list)
        return;
    // The same plan as the archive's, so the user sees what will be cut.
    const JxArchivePlan plan(*list, QDir::tempPath());
    qsizetype index = 0;
    for (const QPair<QString, QString> &entry : *list) {
        const int row = ui->tableWidget->rowCount();
        ui->tableWidget->insertRow(row);
        ui->tableWidget->setRowHeight(row, 17);
        const QFileInfo info(entry.first);
        fileInfos.append(FileInfo{info, QString()});

        const JxArchivePlan::Item &planned = plan.items().at(index++);
        QString size = sizeText(info.size());
        if (planned.isCut())
            size += tr(", last %1 kept").arg(sizeText(planned.kept));
        const QString texts[4] = {
            info.fileName(),
            entry.second,
            info.completeSuffix().toUpper() + tr(" file type"),
            size,
        };
        for (int column = 0; column < 4; ++column) {
            auto *item = new QTableWidgetItem(texts[column]);
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            item->setToolTip(texts[column]);
            ui->tableWidget->setItem(row, column, item);
        }
    }
    // Selecting the first row shows its file at once.
    if (QTableWidgetItem *first = ui->tableWidget->item(0, 0))
        ui->tableWidget->setCurrentItem(first);
}

QString CJxDlgCrashReportDetails::readShownText(const QString &path)
{
    // A FIFO or device would block the dialog, and the archive leaves it out.
    qint64 regularSize = 0;
    const int fd = path.isEmpty() ? -1 : JxArchivePlan::openRegularFile(path, &regularSize);
    QFile file;
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        return QString();
    }
    const qint64 size = file.size();
    QByteArray bytes = file.read(MaxShownBytes);
    const bool cut = size > bytes.size();
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0) {
        bytes.truncate(nul);
    } else if (cut && !bytes.isEmpty()) {
        // The limit may fall inside a UTF-8 sequence: leave that one out.
        qsizetype lead = bytes.size() - 1;
        while (lead > 0 && bytes.size() - lead < 4 && (uchar(bytes.at(lead)) & 0xC0) == 0x80)
            --lead;
        const uchar first = uchar(bytes.at(lead));
        const qsizetype needed = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
        if (bytes.size() - lead < needed)
            bytes.truncate(lead);
    }
    QString text = QString::fromUtf8(bytes);
    if (cut) {
        if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
            text += QLatin1Char('\n');
        text += tr("[%1 more bytes not shown]").arg(size - bytes.size());
    }
    return text;
}

void CJxDlgCrashReportDetails::on_tableWidget_itemSelectionChanged()
{
    const int row = ui->tableWidget->currentRow();
    // Record i belongs to row i: a name matched against the paths could
    // pick another file whose path merely contains it.
    if (row < 0 || row >= fileInfos.size())
        return;
    const QTableWidgetItem *descriptionItem = ui->tableWidget->item(row, 1);
    FileInfo &record = fileInfos[row];

    const QString path = QDir::toNativeSeparators(record.info.canonicalFilePath());
    ui->lineEditName->setText(path);
    ui->lineEditDescr->setText(descriptionItem ? descriptionItem->text() : QString());
    // Read once; an empty result is tried again on the next selection.
    if (record.content.isEmpty())
        record.content = readShownText(path);
    // Plain text: the user must see the file's characters, not formatting.
    ui->teFileContent->setPlainText(record.content);
}
