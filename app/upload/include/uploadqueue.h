#pragma once

#include <QFileInfo>
#include <QList>
#include <QMutex>

namespace tachyra {

// The files waiting for upload, shared by every worker of every upload. Producers append,
// workers take from the front; hold queueMutex only while touching the list.
extern QList<QFileInfo> fileQueue;
extern QMutex queueMutex;

} // namespace tachyra
