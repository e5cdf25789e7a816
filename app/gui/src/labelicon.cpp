#include "labelicon.h"

#include <QLabel>
#include <QPixmap>
#include <QtDebug>

namespace tachyra {

void setLabelIcon(QLabel* label, const QString& path)
{
    QPixmap pixmap;
    if (!pixmap.load(path)) {
        qFatal("Failed to load icon %s", qUtf8Printable(path));
    }
    label->setPixmap(pixmap.scaled(label->size(), Qt::KeepAspectRatio, Qt::FastTransformation));
}

} // namespace tachyra
