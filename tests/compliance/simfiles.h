#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// DDD files of the card simulator's synthetic card, written without a reader. Each call makes a
// card with a fresh test root; root receives that root's 144-byte key.
bool writeSyntheticDdd(const QString& ddd, const QString& root, const QStringList& extra = {});

QByteArray fileContent(const QString& path);
bool writeContent(const QString& path, const QByteArray& content);

// The DDD records (file id, kind, length, value) of content; empty when it is not a sequence.
struct DddRecord
{
    int fileId = 0;
    int kind = 0;
    QByteArray value;
};
QList<DddRecord> dddRecords(const QByteArray& content);
QByteArray dddContent(const QList<DddRecord>& records);
