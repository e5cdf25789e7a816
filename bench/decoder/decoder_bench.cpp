// Decoder benchmark: prints figures and ratios measured in the same run, asserts nothing.
//
//   decoder_bench [--runs N] [--seconds S]
//
// 1. Whole process: `ddd2json FILE` against `cat FILE`, both with standard output to /dev/null,
//    median of N runs (default 50) each.
// 2. In-process, one thread: synthetic cards decoded to JSON per second of CPU time, with and
//    without the certificate chain and signature check, for S seconds each (default 2).
// Both for a first-generation card and for a second-generation one (both DFs, brainpoolP256r1).

#include <ddd/ddd.h>
#include <ddd/document.h>

#include <cardimage.h>
#include <crypto.h>
#include <ddd.h>
#include <synthetic.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs the program with standard output and error to /dev/null; the wall time in seconds.
double timedRun(const std::vector<std::string>& argv)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const double elapsed = secondsSince(start);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(argv[0] + " failed");
    return elapsed;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Cards per second of this thread's CPU time, decode + JSON: "per core", and not skewed by
// other processes that share the machine.
double cardsPerSecond(const std::vector<unsigned char>& file, const ddd::DecodeOptions& options,
                      double seconds)
{
    std::size_t cards = 0;
    std::size_t bytes = 0;
    const double start = threadCpuSeconds();
    while (threadCpuSeconds() - start < seconds) {
        bytes += ddd::toJson(ddd::decode(file, options), false).size();
        ++cards;
    }
    if (bytes == 0)
        std::abort();
    return double(cards) / (threadCpuSeconds() - start);
}

struct Card
{
    const char* label;
    std::vector<unsigned char> file;
    std::vector<std::vector<unsigned char>> roots;
};

void bench(const Card& card, const std::string& folder, int runs, double seconds)
{
    const std::string dddPath = folder + "/card.ddd";
    tachosim::writeFileAtomically(dddPath, card.file);
    std::vector<std::string> command = {DDD2JSON_PATH};
    std::vector<std::string> rootPaths;
    for (std::size_t i = 0; i < card.roots.size(); ++i) {
        rootPaths.push_back(folder + "/root" + std::to_string(i) + ".bin");
        tachosim::writeFileAtomically(rootPaths.back(), card.roots[i]);
        command.insert(command.end(), {"--root", rootPaths.back()});
    }
    command.push_back(dddPath);

    std::vector<double> ddd2json;
    std::vector<double> cat;
    for (int i = 0; i < runs; ++i) {
        ddd2json.push_back(timedRun(command));
        cat.push_back(timedRun({"cat", dddPath}));
    }
    const double ddd2jsonMedian = median(ddd2json);
    const double catMedian = median(cat);
    std::printf("%s\n", card.label);
    std::printf("Whole process, %zu-byte synthetic card, median of %d runs:\n", card.file.size(),
                runs);
    std::printf("  ddd2json FILE > /dev/null   %8.2f ms\n", ddd2jsonMedian * 1000);
    std::printf("  cat FILE > /dev/null        %8.2f ms   (process floor)\n", catMedian * 1000);
    std::printf("  ratio ddd2json / cat        %8.2f\n\n", ddd2jsonMedian / catMedian);

    const double withCheck =
        cardsPerSecond(card.file, ddd::DecodeOptions{true, card.roots}, seconds);
    const double withoutCheck = cardsPerSecond(card.file, ddd::DecodeOptions{false, {}}, seconds);
    std::printf("In-process, one core (thread CPU time), decode + JSON:\n");
    std::printf("  with chain and signature check     %8.0f cards/s\n", withCheck);
    std::printf("  without the check                  %8.0f cards/s\n", withoutCheck);
    std::printf("  ratio with / without               %8.2f\n\n", withCheck / withoutCheck);

    std::remove(dddPath.c_str());
    for (const std::string& path : rootPaths)
        std::remove(path.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 50;
    double seconds = 2;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--seconds")
            seconds = std::max(0.1, std::atof(argv[i + 1]));
    }

    // The synthetic cards of the simulator, signed by fresh test chains.
    const tachosim::TestChain chain = tachosim::TestChain::generate();
    const tachosim::Gen2TestChain chainG2 =
        tachosim::Gen2TestChain::generate(tachosim::Curve::BrainpoolP256r1);
    tachosim::SyntheticOptions cardOptions;
    cardOptions.now = 1765497600;
    const std::vector<unsigned char> root =
        tachosim::publicKeyRecord(chain.rootKeyIdentifier, chain.root);
    const std::vector<Card> cards = {
        {"First-generation card",
         tachosim::serializeDdd(tachosim::buildSyntheticCard(cardOptions, chain).toDdd()),
         {root}},
        {"Second-generation card (both DFs, brainpoolP256r1)",
         tachosim::serializeDdd(tachosim::buildSyntheticCard(cardOptions, chain, chainG2).toDdd()),
         {root, chainG2.rootCertificate}},
    };
    char folder[] = "/tmp/decoder-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    for (const Card& card : cards)
        bench(card, folder, runs, seconds);
    rmdir(folder);
    return 0;
}
