// Writes the decoder's test fixtures into a folder, as the fuzzer's seed corpus, and the roots
// their signatures verify with into a second folder when one is given.

#include "fixtures.h"
#include "g2fixtures.h"

#include <fstream>
#include <iostream>
#include <string>

namespace {

void write(const std::string& folder, const std::string& name, const fixtures::Bytes& bytes)
{
    std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + folder + "/" + name);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::cerr << "usage: ddd_fuzz_seeds FOLDER [ROOTS_FOLDER]\n";
        return 2;
    }
    const std::string folder = argv[1];
    try {
        write(folder, "synthetic-7-days.ddd", fixtures::ddd(fixtures::syntheticCard(7)));
        write(folder, "synthetic-wrapped.ddd", fixtures::ddd(fixtures::syntheticCard(900)));

        tachosim::CardImage empty = fixtures::syntheticCard(0);
        write(folder, "no-days.ddd", fixtures::ddd(empty));

        // A small ring whose last day record runs over its end.
        tachosim::CardImage small = fixtures::syntheticCard(0);
        fixtures::setActivityStructureLength(small, 64);
        using fixtures::change;
        small.efs[0x0504] =
            fixtures::activityEf(64, 40,
                                 {{1764547200, 12, {change(true, 0, 0), change(false, 3, 400)}},
                                  {1764633600, 0, {change(false, 1, 0, true)}}});
        write(folder, "small-ring.ddd", fixtures::ddd(small));

        // A card with few records of each kind: small inputs keep the fuzzer fast.
        tachosim::CardImage tiny = fixtures::syntheticCard(0);
        tiny.efs[0x0501] = {0x01, 0x00, 0x00, 0x01, 0x01, 0x00, 0x50, 0x00, 0x03, 0x03};
        tiny.efs[0x0502] = fixtures::Bytes(144, 0x00);
        tiny.efs[0x0502][0] = 0x12;
        tiny.efs[0x0503] = fixtures::Bytes(48, 0x00);
        tiny.efs[0x0504] = fixtures::activityEf(
            80, 60,
            {{1764547200, 12, {change(true, 0, 0), change(false, 3, 400)}},
             {1764633600, 0, {change(false, 1, 0, true), change(false, 2, 30)}}});
        fixtures::Bytes vehicles = {0x00, 0x01};
        vehicles.resize(2 + 3 * 31, 0x00);
        for (std::size_t i = 0; i < 2; ++i) {
            fixtures::Bytes& v = vehicles;
            const std::size_t at = 2 + i * 31;
            v[at + 6] = 0x69;
            v[at + 10] = 0x69;
            v[at + 14] = 0x0D;
            v[at + 15] = 0x01;
            std::fill(v.begin() + long(at + 16), v.begin() + long(at + 29), 'A' + char(i));
        }
        tiny.efs[0x0505] = vehicles;
        tiny.efs[0x0506] = {0x00, 0x69, 0x2C, 0xDB, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x10, 0x00};
        tiny.efs[0x0506].resize(31, 0x00);
        write(folder, "tiny.ddd", fixtures::ddd(tiny));

        // Another tool's way: its own order, EF Card_Download and a signed
        // Application_Identification.
        tachosim::CardImage card = fixtures::syntheticCard(3);
        std::vector<tachosim::DddRecord> records = {{0x050E, 0, {0x69, 0x3B, 0x4C, 0xF0}}};
        for (const auto& [fileId, content] : card.efs) {
            if (fileId == 0x050E)
                continue;
            records.push_back({fileId, 0, content});
            if (fileId != 0x0002 && fileId != 0x0005 && fileId < 0xC100)
                records.push_back({fileId, 1, fixtures::signature(content)});
        }
        write(folder, "other-tool.ddd", fixtures::serialize(records));

        // Second generation: the simulator's card (both DFs), and a small hand-built DF
        // Tachograph_G2 after the G1 part with every G2 EF, on two curve sizes.
        write(folder, "g2-synthetic-3-days.ddd", fixtures::ddd(fixtures::syntheticCardG2(3)));
        write(folder, "g2-small.ddd", g2::ddd());
        write(folder, "g2-small-p521.ddd", g2::ddd(g2::chain("secp521r1")));

        if (argc == 3) {
            const std::string roots = argv[2];
            write(roots, "g1-test-root.bin", fixtures::rootKey());
            write(roots, "g2-synthetic-root.cvc", fixtures::rootG2());
            // Not the P-521 chain's root as well: it has the same holder reference, and the
            // decoder takes the first root of a reference.
            write(roots, "g2-small-root.cvc", g2::chain().rootCertificate);
        }
    } catch (const std::exception& error) {
        std::cerr << "ddd_fuzz_seeds: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
