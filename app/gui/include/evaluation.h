#pragma once

#include <QDialog>
#include <QFileInfo>
#include <QList>
#include <QString>

#include <memory>

namespace Ui {
class Evaluation;
}

namespace tachyra {

// "Lokale Auswertung": lists the DDD files handed to addFiles by name (the archive's, then the
// watched folder's); a double-click emits the name and closes the dialog.
class Evaluation final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Evaluation)

public:
    explicit Evaluation(QWidget* parent = nullptr);
    ~Evaluation() override;

    // Adds files by name after those listed; a name already listed is left out, since the
    // evaluation server serves the archive's file under that name.
    void addFiles(const QList<QFileInfo>& files);

signals:
    void evaluate(QString file_name);

private:
    void addName(const QString& name);

    std::unique_ptr<Ui::Evaluation> ui;
};

} // namespace tachyra
