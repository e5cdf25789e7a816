#include "records.h"

namespace ddd::detail {

std::vector<Record> splitRecords(Bytes file, Context& context)
{
    std::vector<Record> records;
    std::size_t position = 0;
    while (position < file.size()) {
        const std::size_t left = file.size() - position;
        if (left < 5) {
            context.warn("The last " + std::to_string(left) +
                         " bytes of the file are too few for a record; ignored");
            break;
        }
        Record record;
        record.fileId = static_cast<std::uint16_t>(be16(file, position));
        record.kind = file[position + 2];
        const std::size_t length = be16(file, position + 3);
        position += 5;
        if (length > file.size() - position) {
            context.warn("Record " + hex(file.subspan(position - 5, 2)) + " at offset " +
                         std::to_string(position - 5) + " gives " + std::to_string(length) +
                         " bytes but only " + std::to_string(file.size() - position) +
                         " follow; the file is cut short");
            record.value = file.subspan(position);
            records.push_back(record);
            break;
        }
        record.value = file.subspan(position, length);
        records.push_back(record);
        position += length;
    }
    return records;
}

} // namespace ddd::detail
