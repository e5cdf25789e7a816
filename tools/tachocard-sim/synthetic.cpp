#include "synthetic.h"

#include "syntheticparts.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace tachosim {

using namespace synthetic;

namespace {

Bytes vehiclesUsed(const std::vector<Day>& days, const std::string& plate)
{
    std::vector<Bytes> records;
    unsigned long odometer = firstOdometer;
    unsigned blockCounter = firstBlockCounter;
    for (const Day& day : days) {
        if (!day.working)
            continue;
        Bytes record;
        appendU24(record, odometer);
        odometer += day.distance;
        appendU24(record, odometer);
        appendU32(record, day.midnight + day.startMinute * 60);
        appendU32(record, day.midnight + (day.startMinute + 610) * 60);
        appendRegistration(record, plate);
        ++blockCounter;
        record.push_back(bcd(static_cast<int>(blockCounter / 100)));
        record.push_back(bcd(static_cast<int>(blockCounter % 100)));
        records.push_back(record);
    }
    Bytes ring(vehicleRecords * 31, 0x00);
    for (std::size_t i = 0; i < records.size(); ++i)
        std::copy(records[i].begin(), records[i].end(),
                  ring.begin() + static_cast<std::ptrdiff_t>((i % vehicleRecords) * 31));
    Bytes out;
    appendU16(out,
              records.empty() ? 0 : static_cast<unsigned>((records.size() - 1) % vehicleRecords));
    out.insert(out.end(), ring.begin(), ring.end());
    return out;
}

Bytes places(const std::vector<Day>& days)
{
    std::vector<Bytes> records;
    unsigned long odometer = firstOdometer;
    for (const Day& day : days) {
        if (!day.working)
            continue;
        for (const bool begin : {true, false}) {
            Bytes record;
            appendU32(record, day.midnight + (day.startMinute + (begin ? 0 : 610)) * 60);
            record.push_back(begin ? 0x00 : 0x01);
            record.push_back(nationNetherlands);
            record.push_back(0x00);
            appendU24(record, begin ? odometer : odometer + day.distance);
            records.push_back(record);
        }
        odometer += day.distance;
    }
    Bytes ring(placeRecords * 10, 0x00);
    for (std::size_t i = 0; i < records.size(); ++i)
        std::copy(records[i].begin(), records[i].end(),
                  ring.begin() + static_cast<std::ptrdiff_t>((i % placeRecords) * 10));
    Bytes out;
    out.push_back(
        records.empty() ? 0 : static_cast<unsigned char>((records.size() - 1) % placeRecords));
    out.insert(out.end(), ring.begin(), ring.end());
    return out;
}

} // namespace

Bytes utf8ToLatin1(const std::string& text)
{
    Bytes out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (length == 2 && i + 1 < text.size()) {
            const unsigned codePoint =
                (lead & 0x1Fu) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            out.push_back(codePoint <= 0xFF ? static_cast<unsigned char>(codePoint) : '?');
        } else {
            out.push_back('?');
        }
        i += std::min(length, text.size() - i);
    }
    return out;
}

TestChain TestChain::generate()
{
    // "TST" in the place of a nation code: no real key identifier looks like this.
    return {RsaKey::generate(), RsaKey::generate(), RsaKey::generate(),
            bytesOf({0xFD, 'T', 'S', 'T', 0x01, 0xFF, 0xFF, 0x01})};
}

CardImage buildSyntheticCard(const SyntheticOptions& options, const TestChain& chain)
{
    if (options.days < 0)
        throw std::invalid_argument("--days must not be negative");
    if (options.cardNumber.size() != 16)
        throw std::invalid_argument("--card-number must have 16 characters");
    const auto now = static_cast<std::uint32_t>(options.now);
    const std::uint32_t issued = now - 2 * 365 * secondsPerDay;
    const std::uint32_t expires = issued + 5 * 365 * secondsPerDay;
    const Bytes serial = bytesOf({0x00, 0x31, 0x41, 0x59, 0x06, 0x24, 0x01, 0xA1});

    CardImage image;
    Bytes icc = {0x3C};
    icc.insert(icc.end(), serial.begin(), serial.end());
    appendText(icc, "e4 0001", 8);
    icc.push_back(0x0A);
    appendText(icc, "NL", 2);
    icc.insert(icc.end(), {0x00, 0x01, 0x00, 0x12, 0x34});
    image.efs[0x0002] = icc;
    image.efs[0x0005] = bytesOf({0x5A, 0x17, 0x03, 0x9C, 0x00, 0x88, 0x07, 0x01});
    image.efs[0x0501] = bytesOf({0x01, 0x00, 0x00, eventsPerType, faultsPerType,
                                 activityStructureLength >> 8, activityStructureLength & 0xFF,
                                 vehicleRecords >> 8, vehicleRecords & 0xFF, placeRecords});

    const Bytes memberStateKeyId =
        bytesOf({nationNetherlands, 'N', 'L', ' ', 0x01, 0xFF, 0xFF, 0x01});
    const Bytes tachograph = bytesOf({0xFF, 0x54, 0x41, 0x43, 0x48, 0x4F});
    Bytes memberStateAuthorisation = tachograph;
    memberStateAuthorisation.push_back(0x00);
    Bytes cardAuthorisation = tachograph;
    cardAuthorisation.push_back(0x01); // equipment type: driver card
    image.efs[0xC108] = makeCertificate(
        chain.root,
        {chain.rootKeyIdentifier, memberStateAuthorisation, 0xFFFFFFFF, memberStateKeyId},
        chain.memberState);
    image.efs[0xC100] = makeCertificate(
        chain.memberState, {memberStateKeyId, cardAuthorisation, expires, serial}, chain.card);

    Bytes identification = {nationNetherlands};
    appendText(identification, options.cardNumber, 16);
    appendName(identification, "RDW");
    appendU32(identification, issued);
    appendU32(identification, issued);
    appendU32(identification, expires);
    appendName(identification, options.surname);
    appendName(identification, options.firstNames);
    identification.insert(identification.end(), {0x19, 0x78, 0x04, 0x12});
    appendText(identification, "nl", 2);
    image.efs[0x0520] = identification;

    Bytes licence;
    appendName(licence, "RDW");
    licence.push_back(nationNetherlands);
    appendText(licence, "5012345678", 16);
    image.efs[0x0521] = licence;

    const std::vector<Day> days = daysUpTo(options.now, options.days);
    const std::string plate = "12-BXL-4";
    image.efs[0x0502] = Bytes(eventsPerType * 144, 0x00);
    image.efs[0x0503] = Bytes(faultsPerType * 48, 0x00);
    image.efs[0x0504] = driverActivity(days);
    image.efs[0x0505] = vehiclesUsed(days, plate);
    image.efs[0x0506] = places(days);

    Bytes currentUsage;
    appendU32(currentUsage, days.empty() ? issued : days.back().midnight + 6 * 3600);
    appendRegistration(currentUsage, plate);
    image.efs[0x0507] = currentUsage;
    image.efs[0x0508] = Bytes(46, 0x00); // never controlled
    image.efs[0x0522] = Bytes(280, 0x00);
    image.efs[efCardDownload] = Bytes(4, 0x00);
    image.signingKey = chain.card;
    return image;
}

} // namespace tachosim
