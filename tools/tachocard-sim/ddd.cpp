#include "ddd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tachosim {

std::vector<DddRecord> parseDdd(const Bytes& file)
{
    std::vector<DddRecord> records;
    std::size_t pos = 0;
    while (pos < file.size()) {
        if (file.size() - pos < 5)
            throw std::runtime_error("DDD file ends inside a record header at offset " +
                                     std::to_string(pos));
        DddRecord record;
        record.fileId = readU16(file, pos);
        record.kind = file[pos + 2];
        const std::size_t length = readU16(file, pos + 3);
        if (record.kind > kindSignatureG2)
            throw std::runtime_error("DDD record at offset " + std::to_string(pos) +
                                     " has unknown kind " + std::to_string(record.kind));
        pos += 5;
        if (file.size() - pos < length)
            throw std::runtime_error("DDD record at offset " + std::to_string(pos - 5) +
                                     " claims " + std::to_string(length) + " bytes, only " +
                                     std::to_string(file.size() - pos) + " left");
        record.value.assign(file.begin() + static_cast<std::ptrdiff_t>(pos),
                            file.begin() + static_cast<std::ptrdiff_t>(pos + length));
        pos += length;
        records.push_back(std::move(record));
    }
    return records;
}

Bytes serializeDdd(const std::vector<DddRecord>& records)
{
    Bytes out;
    for (const DddRecord& record : records) {
        if (record.value.size() > 0xFFFF)
            throw std::runtime_error("DDD record value too long for a 16-bit length");
        appendU16(out, record.fileId);
        out.push_back(record.kind);
        appendU16(out, static_cast<unsigned>(record.value.size()));
        out.insert(out.end(), record.value.begin(), record.value.end());
    }
    return out;
}

Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    Bytes content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw std::runtime_error("cannot read " + path);
    return content;
}

void writeFileAtomically(const std::string& path, const Bytes& content)
{
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            throw std::runtime_error("cannot create " + temporary + ": " + std::strerror(errno));
        out.write(reinterpret_cast<const char*>(content.data()),
                  static_cast<std::streamsize>(content.size()));
        out.flush();
        if (!out) {
            std::remove(temporary.c_str());
            throw std::runtime_error("cannot write " + temporary);
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        std::remove(temporary.c_str());
        throw std::runtime_error("cannot rename " + temporary + " to " + path + ": " + reason);
    }
}

} // namespace tachosim
