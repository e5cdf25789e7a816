#pragma once

#include "cardchecks.h"

#include <QString>

#include <vector>

// The records the program must store of a card whose image the simulator wrote: everything but
// EF Card_Download of either application and the authentication certificate of DF
// Tachograph_G2, which a download leaves on the card.
inline std::vector<CardChecks::Record> downloadedPartOf(const CardChecks::Bytes& image)
{
    std::vector<CardChecks::Record> records = CardChecks::parseRecords(image);
    std::erase_if(records, [](const CardChecks::Record& record) {
        return record.fileId == 0x050E || (record.fileId == 0xC100 && record.kind == 0x02);
    });
    return records;
}

// ECDSA signs with a fresh random number each time: a second-generation signature record of a
// download differs from the image's but has its length (whether it verifies is the decoder's
// part). Every other record must be the image's byte for byte. Empty when so, else the first
// difference.
inline QString differenceFromImage(const std::vector<CardChecks::Record>& downloaded,
                                   const std::vector<CardChecks::Record>& image)
{
    if (downloaded.size() != image.size()) {
        return QString("%1 records, the image has %2").arg(downloaded.size()).arg(image.size());
    }
    for (std::size_t i = 0; i < image.size(); ++i) {
        const CardChecks::Record& ours = downloaded[i];
        const CardChecks::Record& theirs = image[i];
        const bool same = ours.fileId == theirs.fileId && ours.kind == theirs.kind &&
                          (theirs.kind == 0x03 ? ours.value.size() == theirs.value.size()
                                               : ours.value == theirs.value);
        if (!same) {
            return QString("record %1: %2/%3 of %4 bytes, the image has %5/%6 of %7 bytes")
                .arg(i)
                .arg(ours.fileId, 4, 16, QChar('0'))
                .arg(ours.kind)
                .arg(ours.value.size())
                .arg(theirs.fileId, 4, 16, QChar('0'))
                .arg(theirs.kind)
                .arg(theirs.value.size());
        }
    }
    return {};
}
