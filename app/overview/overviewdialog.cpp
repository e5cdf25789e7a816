#include "overviewdialog.h"

#include "colouredoverviewmodel.h"
#include "journal.h"
#include "ui_overviewdialog.h"

#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QSaveFile>
#include <QStandardPaths>

namespace tachyra {

OverviewDialog::OverviewDialog(Journal& journal, QString archiveDir, QWidget* parent)
    : QDialog(parent), m_form(std::make_unique<Ui::OverviewDialog>()), m_journal(journal),
      m_archiveDir(std::move(archiveDir)), m_model(new OverviewModel(this)),
      m_view(new ColouredOverviewModel(this))
{
    m_form->setupUi(this);
    m_view->setSourceModel(m_model);
    m_form->tableView_Fahrer->setModel(m_view);
    // Column widths from the first rows only: measuring every row of a fleet takes seconds.
    m_form->tableView_Fahrer->horizontalHeader()->setResizeContentsPrecision(200);
    // The most urgent first.
    m_form->tableView_Fahrer->sortByColumn(OverviewModel::DaysColumn, Qt::DescendingOrder);

    connect(m_form->lineEdit_Filter, &QLineEdit::textChanged, m_view,
            &OverviewFilterModel::setNameFilter);
    connect(m_form->lineEdit_Filter, &QLineEdit::textChanged, this, &OverviewDialog::updateSummary);
    connect(m_form->btn_CsvExport, &QPushButton::clicked, this,
            &OverviewDialog::btnCsvExport_clicked);
    connect(m_form->btn_Schliessen, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_form->tableView_Fahrer, &QTableView::doubleClicked, this,
            &OverviewDialog::tableView_doubleClicked);
    reload();
}

OverviewDialog::~OverviewDialog() = default;

void OverviewDialog::reload()
{
    m_model->setRows(overviewRows(m_journal.driverSummaries(), QDate::currentDate()));
    m_form->tableView_Fahrer->resizeColumnsToContents();
    updateSummary();
}

void OverviewDialog::updateSummary()
{
    int overdue = 0;
    for (int row = 0; row < m_view->rowCount(); ++row) {
        const QModelIndex index = m_view->index(row, 0);
        overdue += m_view->data(index, OverviewModel::kStatusRole).toInt() ==
                   static_cast<int>(DueStatus::Overdue);
    }
    m_form->lbl_Summary->setText(
        QStringLiteral("%1 Fahrer, davon %2 überfällig").arg(m_view->rowCount()).arg(overdue));
}

bool OverviewDialog::exportCsv(const QString& path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(tableToCsv(*m_view)) < 0 || !file.commit()) {
        qWarning().noquote() << "Overview CSV export to" << path << "failed:" << file.errorString();
        QMessageBox::warning(this, QStringLiteral("Fehler"),
                             QStringLiteral("Die Datei %1 konnte nicht geschrieben werden:\n%2")
                                 .arg(QDir::toNativeSeparators(path), file.errorString()));
        return false;
    }
    qCritical().noquote() << "Overview exported to" << path;
    return true;
}

void OverviewDialog::btnCsvExport_clicked()
{
    const QString suggested =
        QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
            .filePath(QStringLiteral("Fahreruebersicht_%1.csv")
                          .arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))));
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Als CSV exportieren"), suggested,
                                     QStringLiteral("CSV-Dateien (*.csv)"));
    if (!path.isEmpty()) {
        exportCsv(path);
    }
}

QString OverviewDialog::archivedFileOfRow(int viewRow) const
{
    const QModelIndex source = m_view->mapToSource(m_view->index(viewRow, 0));
    if (!source.isValid()) {
        return {};
    }
    const QDir archive(m_archiveDir);
    for (const QString& name :
         m_journal.fileNamesOfCard(m_model->rowAt(source.row()).driver.cardNumber)) {
        // Names come from the journal, which anybody can edit: only a plain name in the archive.
        if (name.isEmpty() || name.contains('/') || name.contains('\\') || name == "..") {
            continue;
        }
        if (QFileInfo(archive.filePath(name)).isFile()) {
            return name;
        }
    }
    return {};
}

void OverviewDialog::tableView_doubleClicked(const QModelIndex& index)
{
    if (!index.isValid()) {
        return;
    }
    const QString file = archivedFileOfRow(index.row());
    if (file.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("Fahrerübersicht"),
                                 QStringLiteral("Von diesem Fahrer ist keine Auslesung mehr im "
                                                "Archiv (bereits hochgeladen)."));
        return;
    }
    emit evaluationRequested(file);
}

} // namespace tachyra
