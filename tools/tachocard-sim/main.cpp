// tachocard-sim: a tachograph driver card (first generation, or second with --gen2) in the
// virtual PC/SC reader.

#include "cardimage.h"
#include "ddd.h"
#include "options.h"
#include "vpcdlink.h"

#include <chrono>
#include <csignal>
#include <iostream>
#include <thread>

using namespace tachosim;

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void onSignal(int)
{
    stopRequested = 1;
}

enum ControlCode : unsigned char
{
    PowerOff = 0x00,
    PowerOn = 0x01,
    Reset = 0x02,
    GetAtr = 0x04
};

CardImage loadImage(const Options& options)
{
    if (options.dddFile)
        return CardImage::fromDdd(parseDdd(readFile(*options.dddFile)));
    const TestChain chain = TestChain::generate();
    if (options.writeRoot)
        writeFileAtomically(*options.writeRoot,
                            publicKeyRecord(chain.rootKeyIdentifier, chain.root));
    if (!options.gen2)
        return buildSyntheticCard(options.syntheticOptions, chain);
    const Gen2TestChain gen2Chain =
        Gen2TestChain::generate(options.curve, options.syntheticOptions.now);
    if (options.writeRootG2)
        writeFileAtomically(*options.writeRootG2, gen2Chain.rootCertificate);
    return buildSyntheticCard(options.syntheticOptions, chain, gen2Chain);
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    try {
        options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        std::cerr << "tachocard-sim: " << error.what() << "\n" << usageText;
        return 2;
    }
    if (options.help) {
        std::cout << usageText;
        return 0;
    }

    struct sigaction action
    {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    try {
        CardImage image = loadImage(options);
        if (options.offline) {
            if (options.writeDdd)
                writeFileAtomically(*options.writeDdd, serializeDdd(image.toDdd()));
            return 0;
        }
        SimulatedCard card(image, options.behaviour);

        VpcdLink link;
        if (!link.connect("127.0.0.1", options.port, std::chrono::seconds(15), stopRequested)) {
            std::cerr << "tachocard-sim: no virtual reader listens on 127.0.0.1:" << options.port
                      << " (is pcscd with vsmartcard-vpcd running?)\n";
            return stopRequested ? 0 : 3;
        }
        std::cerr << "tachocard-sim: card inserted (port " << options.port << ")" << std::endl;

        unsigned long apdus = 0;
        bool pulled = false;
        while (!stopRequested) {
            const std::optional<Bytes> message = link.receive(stopRequested);
            if (!message)
                break;
            if (message->size() == 1) {
                if ((*message)[0] == GetAtr) {
                    link.send(card.atr());
                } else if ((*message)[0] == PowerOff || (*message)[0] == PowerOn ||
                           (*message)[0] == Reset) {
                    card.reset();
                }
                continue;
            }
            if (message->empty())
                continue;
            if (options.apduDelayMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(options.apduDelayMs));
            const Bytes response = card.process(*message);
            if (options.trace)
                std::cerr << "> " << toHex(*message) << "\n< " << toHex(response) << std::endl;
            if (!link.send(response))
                break;
            if (options.removeAfter && ++apdus >= *options.removeAfter) {
                pulled = true;
                break;
            }
        }
        link.close();
        std::cerr << "tachocard-sim: card removed" << (pulled ? " after " : "")
                  << (pulled ? std::to_string(apdus) + " APDUs" : "") << std::endl;

        if (options.writeDdd)
            writeFileAtomically(*options.writeDdd, serializeDdd(image.toDdd()));
    } catch (const std::exception& error) {
        std::cerr << "tachocard-sim: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
