#include "uploadqueue.h"

QList<QFileInfo> fileQueue;
QMutex queueMutex;
