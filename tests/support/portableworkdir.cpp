#include "portableworkdir.h"

#include "storage.h"

#include <QDir>
#include <QFile>

using namespace tachyra;

PortableWorkDir::PortableWorkDir() : m_previousDir(QDir::currentPath())
{
    if (!m_dir.isValid() || !QDir::setCurrent(m_dir.path())) {
        return;
    }
    QFile marker(path() + "/.portable");
    m_valid = marker.open(QIODevice::WriteOnly);
    marker.close();
    configureQSettings();
}

PortableWorkDir::~PortableWorkDir()
{
    QDir::setCurrent(m_previousDir);
}

bool PortableWorkDir::isValid() const
{
    return m_valid;
}

QString PortableWorkDir::path() const
{
    return QDir(m_dir.path()).absolutePath();
}

QString PortableWorkDir::filePath(const QString& relative) const
{
    return path() + "/" + relative;
}
