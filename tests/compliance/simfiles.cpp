#include "simfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

bool writeSyntheticDdd(const QString& ddd, const QString& root, const QStringList& extra)
{
    QDir().mkpath(QFileInfo(ddd).absolutePath());
    QDir().mkpath(QFileInfo(root).absolutePath());
    QProcess sim;
    sim.start(TACHOCARD_SIM_PATH,
              QStringList{"--synthetic"} + extra +
                  QStringList{"--offline", "--write-ddd", ddd, "--write-root", root});
    return sim.waitForFinished(60000) && sim.exitStatus() == QProcess::NormalExit &&
           sim.exitCode() == 0 && QFileInfo(ddd).size() > 0;
}

QByteArray fileContent(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeContent(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QList<DddRecord> dddRecords(const QByteArray& content)
{
    QList<DddRecord> records;
    qsizetype at = 0;
    while (at + 5 <= content.size()) {
        const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(content[i]); };
        DddRecord record;
        record.fileId = byte(at) << 8 | byte(at + 1);
        record.kind = byte(at + 2);
        const int length = byte(at + 3) << 8 | byte(at + 4);
        if (at + 5 + length > content.size()) {
            return {};
        }
        record.value = content.mid(at + 5, length);
        records.append(record);
        at += 5 + length;
    }
    return at == content.size() ? records : QList<DddRecord>();
}

QByteArray dddContent(const QList<DddRecord>& records)
{
    QByteArray content;
    for (const DddRecord& record : records) {
        content.append(char(record.fileId >> 8)).append(char(record.fileId & 0xff));
        content.append(char(record.kind));
        content.append(char(record.value.size() >> 8)).append(char(record.value.size() & 0xff));
        content.append(record.value);
    }
    return content;
}
