#include "programidentity.h"

#include <QCoreApplication>

void useProgramIdentity()
{
    QCoreApplication::setOrganizationName("TVX");
    QCoreApplication::setApplicationName("Tachyra");
}
