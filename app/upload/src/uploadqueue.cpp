#include "uploadqueue.h"

namespace tachyra {

QList<QFileInfo> fileQueue;
QMutex queueMutex;

} // namespace tachyra
