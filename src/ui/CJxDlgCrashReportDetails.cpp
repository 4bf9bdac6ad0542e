// SPDX-License-Identifier: MIT
#include "CJxDlgCrashReportDetails_p.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QHeaderView>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTableWidgetItem>
#include <QTextDocument>
#include <unistd.h>
#include "JxArchivePlan_p.h"
#include "ui_CJxDlgCrashReportDetails.h"

namespace {

// Rows the table shows without scrolling at the form's size.
const int sVISIBLE_ROWS = 4;

} // namespace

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
    fitToTexts();
}

CJxDlgCrashReportDetails::~CJxDlgCrashReportDetails()
{
    delete ui;
}

// The form's size holds the default font; a larger font or a longer
// translation grows the dialog to what its layout needs, never below it.
// It stays fixed in size, as the form is.
void CJxDlgCrashReportDetails::fitToTexts()
{
    QTableWidget *table = ui->tableWidget;
    QHeaderView *header = table->horizontalHeader();
    for (int column = 0; column < table->columnCount(); ++column)
        table->setColumnWidth(column, qMax(table->columnWidth(column), header->sectionSizeHint(column)));
    const int rowHeight = qMax(17, table->verticalHeader()->minimumSectionSize());
    const int tableHeight = header->sizeHint().height() + sVISIBLE_ROWS * rowHeight + 2 * table->frameWidth();
    table->setFixedHeight(qMax(table->minimumHeight(), tableHeight));

    const QSize form = size();
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    layout()->activate();
    setFixedSize(form.expandedTo(layout()->totalMinimumSize()));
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
        fileInfos.append(FileInfo{info, nullptr});

        const JxArchivePlan::Item &planned = plan.items().at(index++);
        QString size = sizeText(info.size());
        if (planned.isCut())
            size += tr(", last %1 kept").arg(sizeText(planned.kept));
        const QString texts[4] = {
            info.fileName(),
            entry.second,
            // A placeholder, so that a language may put the suffix after its word.
            tr("%1 file type").arg(info.completeSuffix().toUpper()),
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
    QString text = cutLongLines(QString::fromUtf8(bytes));
    if (cut) {
        if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
            text += QLatin1Char('\n');
        text += tr("[%1 more bytes not shown]").arg(size - bytes.size());
    }
    return text;
}

QString CJxDlgCrashReportDetails::cutLongLines(const QString &text)
{
    QString shown;
    qsizetype copied = 0; // text before this is in shown, once a line was cut
    for (qsizetype start = 0; start < text.size();) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        const qsizetype length = end - start;
        if (length > MaxShownLineLength) {
            qsizetype kept = MaxShownLineLength;
            // A surrogate pair stays whole or goes whole.
            if (text.at(start + kept - 1).isHighSurrogate())
                --kept;
            if (shown.isNull())
                shown.reserve(text.size());
            shown += QStringView(text).mid(copied, start + kept - copied);
            shown += QLatin1Char(' ');
            shown += tr("[line cut: %1 more characters not shown]").arg(length - kept);
            copied = end;
        }
        start = end + 1;
    }
    // Nothing cut: the text as it is, without a copy.
    if (shown.isNull())
        return text;
    shown += QStringView(text).mid(copied);
    return shown;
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
    showContent(record, path);
}

// Read once; a file read with an empty result is tried again on the next
// selection and shows the empty viewer meanwhile.
void CJxDlgCrashReportDetails::showContent(FileInfo &record, const QString &path)
{
    if (!record.viewer) {
        const QString text = readShownText(path);
        if (!text.isEmpty())
            record.viewer = addViewer(text);
    }
    ui->stackFileContent->setCurrentWidget(record.viewer ? record.viewer : ui->teFileContent);
}

// Plain text: the user must see the file's characters, not formatting.
QPlainTextEdit *CJxDlgCrashReportDetails::addViewer(const QString &text)
{
    auto *viewer = new QPlainTextEdit(ui->stackFileContent);
    viewer->setObjectName(QStringLiteral("teFileContent_%1").arg(ui->stackFileContent->count()));
    viewer->setFont(ui->teFileContent->font());
    // Filled before it meets the viewer: quicker for a large file
    // than setPlainText, which formats the whole text once more.
    auto *document = new QTextDocument(viewer);
    document->setDocumentLayout(new QPlainTextDocumentLayout(document));
    document->setUndoRedoEnabled(false);
    document->setDefaultFont(viewer->font());
    document->setPlainText(text);
    viewer->setDocument(document);
    viewer->setReadOnly(true);
    viewer->setAccessibleName(ui->teFileContent->accessibleName());
    ui->stackFileContent->addWidget(viewer);
    // In the place of the form's viewer in the tab order.
    QWidget::setTabOrder(ui->lineEditDescr, viewer);
    return viewer;
}
