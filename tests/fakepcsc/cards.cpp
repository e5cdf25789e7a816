#include "fakepcsc.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace fakepcsc {

namespace {

Bytes status(unsigned char sw1, unsigned char sw2)
{
    return {sw1, sw2};
}

Bytes withStatus(Bytes data, unsigned char sw1, unsigned char sw2)
{
    data.push_back(sw1);
    data.push_back(sw2);
    return data;
}

bool startsWith(Bytes const& bytes, Bytes const& prefix)
{
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

Bytes padded(std::string const& text, std::size_t length, char filler)
{
    Bytes bytes(text.begin(), text.end());
    bytes.resize(length, static_cast<unsigned char>(filler));
    return bytes;
}

} // namespace

Bytes hex(std::string_view text)
{
    Bytes bytes;
    int high = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            continue;
        }
        int value;
        if (c >= '0' && c <= '9') {
            value = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            value = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            value = c - 'A' + 10;
        } else {
            throw std::invalid_argument("fakepcsc::hex: not a hex digit: " + std::string(1, c));
        }
        if (high < 0) {
            high = value;
        } else {
            bytes.push_back(static_cast<unsigned char>(high << 4 | value));
            high = -1;
        }
    }
    if (high >= 0) {
        throw std::invalid_argument("fakepcsc::hex: odd number of digits");
    }
    return bytes;
}

std::string toHex(Bytes const& bytes)
{
    std::string text;
    char pair[4];
    for (unsigned char byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", byte);
        if (!text.empty()) {
            text += ' ';
        }
        text += pair;
    }
    return text;
}

// --- ScriptedCard ------------------------------------------------------------------------------

ScriptedCard& ScriptedCard::expect(Bytes command, Bytes answer)
{
    script.push_back({std::move(command), std::move(answer)});
    return *this;
}

ScriptedCard& ScriptedCard::expect(std::string_view commandHex, std::string_view answerHex)
{
    return expect(hex(commandHex), hex(answerHex));
}

Bytes ScriptedCard::respond(Bytes const& command)
{
    commands.push_back(command);
    if (next >= script.size()) {
        problems.push_back("unexpected command after the script: " + toHex(command));
        return status(0x6F, 0x00);
    }
    Exchange const& exchange = script[next];
    if (exchange.command != command) {
        problems.push_back("exchange " + std::to_string(next + 1) + ": expected " +
                           toHex(exchange.command) + ", got " + toHex(command));
        return status(0x6F, 0x00);
    }
    ++next;
    return exchange.answer;
}

bool ScriptedCard::done() const
{
    return problems.empty() && next == script.size();
}

std::size_t ScriptedCard::remaining() const
{
    return script.size() - next;
}

std::string ScriptedCard::report() const
{
    std::string text;
    for (std::string const& problem : problems) {
        text += problem + "\n";
    }
    for (std::size_t i = next; i < script.size(); ++i) {
        text +=
            "exchange " + std::to_string(i + 1) + " never sent: " + toHex(script[i].command) + "\n";
    }
    return text;
}

// --- FileSystemCard ----------------------------------------------------------------------------

void FileSystemCard::addApplication(Bytes const& aid)
{
    if (!findApplication(aid)) {
        applications.push_back({aid, {}});
    }
}

FileSystemCard::Application* FileSystemCard::findApplication(Bytes const& aid)
{
    for (Application& application : applications) {
        if (application.aid == aid) {
            return &application;
        }
    }
    return nullptr;
}

FileSystemCard::Application const* FileSystemCard::findApplication(Bytes const& aid) const
{
    for (Application const& application : applications) {
        if (application.aid == aid) {
            return &application;
        }
    }
    return nullptr;
}

void FileSystemCard::setFile(Bytes const& aid, Bytes const& fileId, Bytes content)
{
    addApplication(aid);
    Application& application = *findApplication(aid);
    for (File& file : application.files) {
        if (file.id == fileId) {
            file.content = std::move(content);
            return;
        }
    }
    application.files.push_back({fileId, std::move(content), true});
}

Bytes FileSystemCard::file(Bytes const& aid, Bytes const& fileId) const
{
    if (Application const* application = findApplication(aid)) {
        for (File const& file : application->files) {
            if (file.id == fileId) {
                return file.content;
            }
        }
    }
    return {};
}

void FileSystemCard::setSelectable(Bytes const& aid, Bytes const& fileId, bool selectable)
{
    if (Application* application = findApplication(aid)) {
        for (File& file : application->files) {
            if (file.id == fileId) {
                file.selectable = selectable;
            }
        }
    }
}

void FileSystemCard::overrideAnswer(Bytes commandPrefix, Bytes answer, unsigned times)
{
    overrides.push_back({std::move(commandPrefix), std::move(answer), times});
}

void FileSystemCard::setSignatureLength(Bytes const& aid, std::size_t length)
{
    addApplication(aid);
    findApplication(aid)->signatureLength = length;
}

Bytes FileSystemCard::signatureFor(Bytes const& content)
{
    return signatureFor(content, 128);
}

Bytes FileSystemCard::signatureFor(Bytes const& content, std::size_t length)
{
    std::uint32_t h = 2166136261u;
    for (unsigned char byte : content) {
        h = (h ^ byte) * 16777619u;
    }
    Bytes signature(length);
    for (unsigned char& byte : signature) {
        h = h * 1103515245u + 12345u;
        byte = static_cast<unsigned char>(h >> 24);
    }
    return signature;
}

FileSystemCard::File* FileSystemCard::selectedFile()
{
    if (!currentApplication || !currentFile) {
        return nullptr;
    }
    return &applications[*currentApplication].files[*currentFile];
}

Bytes FileSystemCard::respond(Bytes const& command)
{
    commands.push_back(command);
    for (Override& override : overrides) {
        if (override.times > 0 && startsWith(command, override.prefix)) {
            --override.times;
            return override.answer;
        }
    }
    return answerCommand(command);
}

Bytes FileSystemCard::answerCommand(Bytes const& command)
{
    if (command.size() < 4) {
        return status(0x67, 0x00);
    }
    unsigned char const cla = command[0], ins = command[1], p1 = command[2], p2 = command[3];
    Bytes const body(command.begin() + 4, command.end());

    if (cla == 0x00 && ins == 0xC0) { // GET RESPONSE
        if (pendingResponse.empty() || body.size() != 1) {
            return status(0x69, 0x85);
        }
        std::size_t const wanted = body[0] == 0 ? 256 : body[0];
        std::size_t const n = std::min(wanted, pendingResponse.size());
        Bytes data(pendingResponse.begin(), pendingResponse.begin() + static_cast<long>(n));
        pendingResponse.erase(pendingResponse.begin(),
                              pendingResponse.begin() + static_cast<long>(n));
        if (!pendingResponse.empty()) {
            return withStatus(data, 0x61,
                              static_cast<unsigned char>(pendingResponse.size() & 0xFF));
        }
        return withStatus(data, 0x90, 0x00);
    }
    pendingResponse.clear();

    if (cla == 0x00 && ins == 0xA4) { // SELECT
        if (body.empty() || body[0] + 1u != body.size()) {
            return status(0x67, 0x00);
        }
        Bytes const id(body.begin() + 1, body.end());
        hashedContent.reset();
        if (p1 == 0x04 && p2 == 0x0C) {
            for (std::size_t i = 0; i < applications.size(); ++i) {
                if (applications[i].aid == id) {
                    currentApplication = i;
                    currentFile.reset();
                    return status(0x90, 0x00);
                }
            }
            return status(0x6A, 0x82);
        }
        if (p1 == 0x02 && p2 == 0x0C) {
            if (currentApplication && id.size() == 2) {
                auto const& files = applications[*currentApplication].files;
                for (std::size_t i = 0; i < files.size(); ++i) {
                    if (files[i].id == id && files[i].selectable) {
                        currentFile = i;
                        return status(0x90, 0x00);
                    }
                }
            }
            return status(0x6A, 0x82);
        }
        return status(0x6A, 0x86);
    }

    if (cla == 0x00 && ins == 0xB0) { // READ BINARY
        File* file = selectedFile();
        if (!file) {
            return status(0x69, 0x86);
        }
        if (p1 & 0x80) {
            return status(0x6A, 0x81);
        }
        if (body.size() != 1) {
            return status(0x67, 0x00);
        }
        std::size_t const offset = static_cast<std::size_t>(p1) << 8 | p2;
        std::size_t const wanted = body[0] == 0 ? 256 : body[0];
        if (offset >= file->content.size()) {
            return status(0x6B, 0x00);
        }
        std::size_t const n = std::min(wanted, file->content.size() - offset);
        Bytes data(file->content.begin() + static_cast<long>(offset),
                   file->content.begin() + static_cast<long>(offset + n));
        return n < wanted ? withStatus(data, 0x62, 0x82) : withStatus(data, 0x90, 0x00);
    }

    if (cla == 0x00 && ins == 0xB1) { // READ BINARY, odd instruction: offset data object
        File* file = selectedFile();
        if (!file) {
            return status(0x69, 0x86);
        }
        if (p1 != 0 || p2 != 0 || body.size() != 6 || body[0] != 4 || body[1] != 0x54 ||
            body[2] != 0x02) {
            return status(0x6A, 0x80);
        }
        std::size_t const offset = static_cast<std::size_t>(body[3]) << 8 | body[4];
        std::size_t const wanted = body[5] == 0 ? 256 : body[5];
        if (offset >= file->content.size()) {
            return status(0x6B, 0x00);
        }
        std::size_t const n = std::min(wanted, file->content.size() - offset);
        Bytes answer{0x53};
        if (n > 127) {
            answer.push_back(0x81);
        }
        answer.push_back(static_cast<unsigned char>(n));
        answer.insert(answer.end(), file->content.begin() + static_cast<long>(offset),
                      file->content.begin() + static_cast<long>(offset + n));
        return n < wanted ? withStatus(answer, 0x62, 0x82) : withStatus(answer, 0x90, 0x00);
    }

    if (cla == 0x00 && ins == 0xD6) { // UPDATE BINARY
        File* file = selectedFile();
        if (!file) {
            return status(0x69, 0x86);
        }
        if (body.empty() || body[0] + 1u != body.size()) {
            return status(0x67, 0x00);
        }
        std::size_t const offset = static_cast<std::size_t>(p1 & 0x7F) << 8 | p2;
        if (offset + body[0] > file->content.size()) {
            return status(0x6B, 0x00);
        }
        std::copy(body.begin() + 1, body.end(), file->content.begin() + static_cast<long>(offset));
        return status(0x90, 0x00);
    }

    if (cla == 0x80 && ins == 0x2A && p1 == 0x90 && p2 == 0x00) { // PERFORM HASH OF FILE
        File* file = selectedFile();
        if (!file || !body.empty()) {
            return status(0x69, 0x85);
        }
        hashedContent = file->content;
        return status(0x90, 0x00);
    }

    if (cla == 0x00 && ins == 0x2A && p1 == 0x9E && p2 == 0x9A) { // PSO COMPUTE SIGNATURE
        if (!hashedContent) {
            return status(0x69, 0x85);
        }
        Bytes signature =
            signatureFor(*hashedContent, applications[*currentApplication].signatureLength);
        hashedContent.reset();
        if (signViaGetResponse) {
            pendingResponse = signature;
            return status(0x61, 0x80);
        }
        return withStatus(signature, 0x90, 0x00);
    }

    return status(0x6D, 0x00);
}

// --- Driver card -------------------------------------------------------------------------------

Bytes tachographAid()
{
    return {0xFF, 0x54, 0x41, 0x43, 0x48, 0x4F};
}

Bytes filePattern(Bytes const& fileId, std::size_t length)
{
    Bytes bytes(length);
    unsigned const seed = (fileId.size() >= 2 ? fileId[0] * 256u + fileId[1] : 0u) * 2654435761u;
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<unsigned char>((seed >> 24) + i * 7 + (i >> 8) * 3);
    }
    return bytes;
}

Bytes makeIdentification(std::string const& cardNumber, std::string const& surname,
                         std::string const& firstNames, unsigned char surnameCodePage,
                         unsigned char firstNamesCodePage)
{
    Bytes data;
    data.push_back(0x0D); // issuing member state
    Bytes const number = padded(cardNumber, 16, ' ');
    data.insert(data.end(), number.begin(), number.end());
    Bytes const authority = padded("Kraftfahrt-Bundesamt", 36, ' ');
    data.insert(data.end(), authority.begin(), authority.end());
    Bytes const dates{0x5A, 0x00, 0x00, 0x00, 0x5A, 0x00, 0x00, 0x00, 0x6F, 0x00, 0x00, 0x00};
    data.insert(data.end(), dates.begin(), dates.end());
    data.push_back(surnameCodePage);
    Bytes const surnameBytes = padded(surname, 35, ' ');
    data.insert(data.end(), surnameBytes.begin(), surnameBytes.end());
    data.push_back(firstNamesCodePage);
    Bytes const firstNameBytes = padded(firstNames, 35, ' ');
    data.insert(data.end(), firstNameBytes.begin(), firstNameBytes.end());
    Bytes const birthAndLanguage{0x19, 0x80, 0x01, 0x15, 'd', 'e'};
    data.insert(data.end(), birthAndLanguage.begin(), birthAndLanguage.end());
    return data;
}

std::shared_ptr<FileSystemCard> makeDriverCard(DriverCardContent const& content)
{
    auto card = std::make_shared<FileSystemCard>();
    Bytes const aid = tachographAid();
    card->addApplication(aid);

    auto const fileOf = [](unsigned char high, unsigned char low, std::size_t length) {
        return std::make_pair(Bytes{high, low}, length);
    };
    std::vector<std::pair<Bytes, std::size_t>> const files{
        fileOf(0x00, 0x02, 25),
        fileOf(0x00, 0x05, 8),
        fileOf(0xC1, 0x00, 194),
        fileOf(0xC1, 0x08, 194),
        fileOf(0x05, 0x21, 53),
        fileOf(0x05, 0x02, content.eventsPerType * 144u),
        fileOf(0x05, 0x03, content.faultsPerType * 48u),
        fileOf(0x05, 0x04, content.activityStructureLength + 4u),
        fileOf(0x05, 0x05, content.vehicleRecords * 31u + 2),
        fileOf(0x05, 0x06, content.placeRecords * 10u + 1),
        fileOf(0x05, 0x07, 19),
        fileOf(0x05, 0x08, 46),
        fileOf(0x05, 0x22, 280),
    };
    for (auto const& [id, length] : files) {
        card->setFile(aid, id, filePattern(id, length));
    }
    card->setFile(aid, {0x05, 0x01},
                  {0x01, 0x00, 0x00, content.eventsPerType, content.faultsPerType,
                   static_cast<unsigned char>(content.activityStructureLength >> 8),
                   static_cast<unsigned char>(content.activityStructureLength & 0xFF),
                   static_cast<unsigned char>(content.vehicleRecords >> 8),
                   static_cast<unsigned char>(content.vehicleRecords & 0xFF),
                   content.placeRecords});
    card->setFile(aid, {0x05, 0x20},
                  makeIdentification(content.cardNumber, content.surname, content.firstNames,
                                     content.surnameCodePage, content.firstNamesCodePage));
    card->setFile(aid, {0x05, 0x0E}, Bytes(4, 0x00));
    if (!content.iccAndIcSelectable) {
        card->setSelectable(aid, {0x00, 0x02}, false);
        card->setSelectable(aid, {0x00, 0x05}, false);
    }
    return card;
}

} // namespace fakepcsc
