#pragma once

#include "errorclass.h"

#include <fakepcsc.h>
#include <tvxcard/tvxcard.h>

#include <QByteArray>

#include <iostream>
#include <memory>
#include <sstream>

inline char const* const CARD_READER = "Fake Reader 00 00";
inline fakepcsc::Bytes const CARD_ATR{0x3B, 0x9F, 0x96, 0xC0, 0x0A};

inline fakepcsc::Bytes bytes(QByteArray const& hex)
{
    QByteArray const raw = QByteArray::fromHex(hex);
    return fakepcsc::Bytes(raw.begin(), raw.end());
}

inline QByteArray toHex(fakepcsc::Bytes const& b)
{
    return QByteArray(reinterpret_cast<char const*>(b.data()), qsizetype(b.size())).toHex();
}

// A fresh fake service with one reader holding `card`.
inline void insertOnly(std::shared_ptr<fakepcsc::Card> card)
{
    fakepcsc::reset();
    fakepcsc::addReader(CARD_READER);
    fakepcsc::insertCard(CARD_READER, CARD_ATR, std::move(card));
}

inline std::unique_ptr<pcsc_cpp::SmartCard> connectCard()
{
    auto context = std::make_shared<pcsc_cpp::Context>();
    return std::make_unique<pcsc_cpp::SmartCard>(context, CARD_READER, CARD_ATR);
}

// One record of a DDD file.
struct Record
{
    fakepcsc::Bytes fileId;
    int kind = -1;
    fakepcsc::Bytes value;
};

// Splits a DDD file into its records; an empty list when the bytes do not parse exactly.
inline std::vector<Record> records(fakepcsc::Bytes const& ddd)
{
    std::vector<Record> result;
    std::size_t pos = 0;
    while (pos < ddd.size()) {
        if (pos + 5 > ddd.size()) {
            return {};
        }
        std::size_t const length = std::size_t(ddd[pos + 3]) << 8 | ddd[pos + 4];
        if (pos + 5 + length > ddd.size()) {
            return {};
        }
        result.push_back(
            {fakepcsc::Bytes(ddd.begin() + long(pos), ddd.begin() + long(pos) + 2), ddd[pos + 2],
             fakepcsc::Bytes(ddd.begin() + long(pos) + 5, ddd.begin() + long(pos + 5 + length))});
        pos += 5 + length;
    }
    return result;
}

// Captures what is written to a standard stream while alive.
class StreamCapture final
{
public:
    explicit StreamCapture(std::ostream& stream) : stream(stream), old(stream.rdbuf(buffer.rdbuf()))
    {}
    ~StreamCapture() { stream.rdbuf(old); }
    StreamCapture(StreamCapture const&) = delete;
    StreamCapture& operator=(StreamCapture const&) = delete;
    std::string text() const { return buffer.str(); }

private:
    std::ostream& stream;
    std::ostringstream buffer;
    std::streambuf* old;
};
