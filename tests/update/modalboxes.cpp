#include "modalboxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>

ModalBoxes::ModalBoxes(QString buttonText) : m_buttonText(std::move(buttonText))
{
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, &ModalBoxes::answer);
    m_timer.start();
}

QStringList ModalBoxes::titles() const
{
    QStringList titles;
    for (const Box& box : m_boxes)
        titles << box.title;
    return titles;
}

void ModalBoxes::answer()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || box->property("answered").toBool())
        return;
    box->setProperty("answered", true);
    m_boxes.append({box->windowTitle(), box->text(), box->informativeText(), box->icon()});
    QAbstractButton* choice = box->defaultButton();
    for (QAbstractButton* button : box->buttons()) {
        if (!m_buttonText.isEmpty() && button->text().remove('&') == m_buttonText)
            choice = button;
    }
    if (!choice && !box->buttons().isEmpty())
        choice = box->buttons().first();
    QMetaObject::invokeMethod(choice, &QAbstractButton::click, Qt::QueuedConnection);
}
