#include "fakepcsc.h"

#include <stdexcept>

namespace fakepcsc {

namespace {

Bytes word(unsigned value)
{
    return {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value & 0xFF)};
}

Bytes applicationIdentification(Gen2Content const& gen2)
{
    Bytes bytes{0x01, 0x01, 0x00, gen2.eventsPerType, gen2.faultsPerType};
    for (unsigned value :
         {unsigned(gen2.activityStructureLength), unsigned(gen2.vehicleRecords),
          unsigned(gen2.placeRecords), unsigned(gen2.gnssRecords),
          unsigned(gen2.specificConditionRecords), unsigned(gen2.vehicleUnitRecords)}) {
        Bytes const w = word(value);
        bytes.insert(bytes.end(), w.begin(), w.end());
    }
    return bytes;
}

Bytes applicationIdentificationV2(Gen2Content const& gen2)
{
    Bytes bytes = word(8);
    for (unsigned value : {unsigned(gen2.borderCrossingRecords), unsigned(gen2.loadUnloadRecords),
                           unsigned(gen2.loadTypeEntryRecords), 3000u}) {
        Bytes const w = word(value);
        bytes.insert(bytes.end(), w.begin(), w.end());
    }
    return bytes;
}

std::size_t cyclic(unsigned records, std::size_t recordSize)
{
    return 2 + records * recordSize;
}

} // namespace

Bytes tachographG2Aid()
{
    return {0xFF, 0x53, 0x4D, 0x52, 0x44, 0x54};
}

Bytes makeCertificate(Bytes const& fileId, std::size_t totalLength)
{
    if (totalLength < 4) {
        throw std::invalid_argument("fakepcsc::makeCertificate: at least 4 bytes");
    }
    Bytes certificate{0x7F, 0x21};
    std::size_t value = 0;
    if (totalLength <= 130) {
        value = totalLength - 3;
        certificate.push_back(static_cast<unsigned char>(value));
    } else if (totalLength <= 259) {
        value = totalLength - 4;
        certificate.push_back(0x81);
        certificate.push_back(static_cast<unsigned char>(value));
    } else {
        value = totalLength - 5;
        Bytes const w = word(static_cast<unsigned>(value));
        certificate.push_back(0x82);
        certificate.insert(certificate.end(), w.begin(), w.end());
    }
    Bytes const body = filePattern(fileId, value);
    certificate.insert(certificate.end(), body.begin(), body.end());
    return certificate;
}

std::vector<std::pair<Bytes, std::size_t>> gen2DownloadedFiles(Gen2Content const& gen2)
{
    std::vector<std::pair<Bytes, std::size_t>> files{{{0x05, 0x01}, 17}};
    if (gen2.version2) {
        files.push_back({{0x05, 0x25}, 10});
    }
    std::vector<std::pair<Bytes, std::size_t>> const rest{
        {{0xC1, 0x01}, gen2.cardSignCertificateLength},
        {{0xC1, 0x08}, gen2.caCertificateLength},
        {{0xC1, 0x09}, gen2.linkCertificateLength},
        {{0x05, 0x20}, 143},
        {{0x05, 0x21}, 53},
        {{0x05, 0x02}, 11u * gen2.eventsPerType * 24},
        {{0x05, 0x03}, 2u * gen2.faultsPerType * 24},
        {{0x05, 0x04}, gen2.activityStructureLength + 4u},
        {{0x05, 0x05}, cyclic(gen2.vehicleRecords, 48)},
        {{0x05, 0x06}, cyclic(gen2.placeRecords, 21)},
        {{0x05, 0x07}, 19},
        {{0x05, 0x08}, 46},
        {{0x05, 0x22}, cyclic(gen2.specificConditionRecords, 5)},
        {{0x05, 0x23}, cyclic(gen2.vehicleUnitRecords, 10)},
        {{0x05, 0x24}, cyclic(gen2.gnssRecords, 18)},
    };
    files.insert(files.end(), rest.begin(), rest.end());
    if (gen2.version2) {
        std::vector<std::pair<Bytes, std::size_t>> const version2{
            {{0x05, 0x26}, cyclic(gen2.placeRecords, 5)},
            {{0x05, 0x27}, cyclic(gen2.gnssRecords, 5)},
            {{0x05, 0x28}, cyclic(gen2.borderCrossingRecords, 17)},
            {{0x05, 0x29}, cyclic(gen2.loadUnloadRecords, 20)},
            {{0x05, 0x30}, cyclic(gen2.loadTypeEntryRecords, 5)},
        };
        files.insert(files.end(), version2.begin(), version2.end());
    }
    return files;
}

std::shared_ptr<FileSystemCard> makeGen2DriverCard(DriverCardContent const& content,
                                                   Gen2Content const& gen2)
{
    std::shared_ptr<FileSystemCard> card = makeDriverCard(content);
    Bytes const aid = tachographG2Aid();
    card->addApplication(aid);
    card->setSignatureLength(aid, gen2.signatureLength);
    for (auto const& [id, length] : gen2DownloadedFiles(gen2)) {
        Bytes bytes;
        if (id[0] == 0xC1) {
            bytes = makeCertificate(id, length);
            if (bytes.size() < gen2.certificateEfLength) {
                bytes.resize(gen2.certificateEfLength, 0x00);
            }
        } else {
            bytes = filePattern({id[0], static_cast<unsigned char>(id[1] ^ 0x80)}, length);
        }
        card->setFile(aid, id, bytes);
    }
    card->setFile(aid, {0x05, 0x01}, applicationIdentification(gen2));
    if (gen2.version2) {
        card->setFile(aid, {0x05, 0x25}, applicationIdentificationV2(gen2));
    }
    card->setFile(aid, {0x05, 0x20},
                  makeIdentification(content.cardNumber, content.surname, content.firstNames,
                                     content.surnameCodePage, content.firstNamesCodePage));
    card->setFile(aid, {0xC1, 0x00}, makeCertificate({0xC1, 0x00}, 205));
    card->setFile(aid, {0x05, 0x0E}, Bytes(4, 0x00));
    return card;
}

} // namespace fakepcsc
