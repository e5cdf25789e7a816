#include "guitesthelpers.h"

#include "storage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>

using namespace tachyra;

QPointer<QTimer> answerNextModalBox(const QString& buttonText, QString* text)
{
    auto* timer = new QTimer(qApp);
    timer->setObjectName("modalBoxAnswer");
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, buttonText, text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            return;
        }
        if (text) {
            *text = box->text();
        }
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == buttonText) {
                timer->stop();
                timer->deleteLater();
                timer->setObjectName(QString());
                button->click();
                return;
            }
        }
    });
    timer->start();
    return timer;
}

void cancelModalAnswers()
{
    for (QTimer* timer :
         qApp->findChildren<QTimer*>("modalBoxAnswer", Qt::FindDirectChildrenOnly)) {
        delete timer;
    }
}
