#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

// Answers every modal message box the code under test opens (with its default button, or the
// one named) and remembers what each one said, in order.
class ModalBoxes final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ModalBoxes)

public:
    struct Box
    {
        QString title;
        QString text;
        QString informativeText;
        QMessageBox::Icon icon;
    };

    explicit ModalBoxes(QString buttonText = {});
    const QList<Box>& boxes() const { return m_boxes; }
    QStringList titles() const;
    void clear() { m_boxes.clear(); }

private:
    void answer();

    QTimer m_timer;
    QString m_buttonText;
    QList<Box> m_boxes;
};
