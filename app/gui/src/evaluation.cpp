#include "evaluation.h"

#include "ui_evaluation.h"

namespace tachyra {

Evaluation::Evaluation(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::Evaluation>())
{
    ui->setupUi(this);
    connect(ui->listFiles, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        emit evaluate(item->text());
        close();
    });
}

Evaluation::~Evaluation() = default;

void Evaluation::addFiles(const QList<QFileInfo>& files)
{
    for (const QFileInfo& file : files) {
        if (ui->listFiles->findItems(file.fileName(), Qt::MatchExactly).isEmpty())
            addName(file.fileName());
    }
}

void Evaluation::addName(const QString& name)
{
    auto* item = new QListWidgetItem(name, ui->listFiles);
    item->setFlags(item->flags() | Qt::ItemIsSelectable | Qt::ItemIsEnabled);
}

} // namespace tachyra
