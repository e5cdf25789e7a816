#pragma once

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class OverviewDialog;
}

namespace tachyra {

class Journal;
class OverviewModel;
class ColouredOverviewModel;

// "Fahrerübersicht": every driver in the journal with the deadline of the next download. The
// logic (rows, sorting, filter, CSV) lives in the compliance layer; this is the window to it.
class OverviewDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OverviewDialog)

public:
    // archiveDir is where a double-clicked driver's files are looked for.
    OverviewDialog(Journal& journal, QString archiveDir, QWidget* parent = nullptr);
    ~OverviewDialog() override;

    // Reads the journal again.
    void reload();
    // Writes the table as shown (filtered and sorted) to path; false after telling the user.
    bool exportCsv(const QString& path);
    // The newest file of the driver in that view row that is still in the archive; empty when
    // none is left.
    QString archivedFileOfRow(int viewRow) const;

signals:
    // A driver's file to open in the evaluation: the bare file name inside the archive.
    void evaluationRequested(const QString& fileName);

private:
    void btnCsvExport_clicked();
    void tableView_doubleClicked(const QModelIndex& index);
    void updateSummary();

    std::unique_ptr<Ui::OverviewDialog> m_form;
    Journal& m_journal;
    QString m_archiveDir;
    OverviewModel* m_model;
    ColouredOverviewModel* m_view;
};

} // namespace tachyra
