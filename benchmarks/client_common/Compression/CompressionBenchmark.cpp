// Decompressing message bodies next to zlib's uncompress into a buffer of
// the known size, in the convention of BenchRatio.h (bytes per second of
// output): a 1 MiB body with the result grown from a typical first guess,
// the same body with its size known, and a mix of gateway-sized messages
// (1 KiB to 64 KiB) grown from the same guess. Each case (the library and
// zlib on the same input) runs in a process of its own: what the allocator
// keeps from one case changes how the next one's buffers grow.
#include "Compression.h"

#include "BenchRatio.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The first capacity an owner typically gives its compression object.
const long kFirstGuess = 4096;

// Mail-like text: compresses, but not to nothing.
std::string Body(size_t bytes, unsigned seed)
{
    static const char* words[] = {"Subject: ", "folder ", "sync ", "\r\n", "message ",
                                  "body ", "attachment ", "Regards, "};
    std::mt19937 generator(seed);
    std::string text;
    while (text.size() < bytes) {
        text += words[generator() % 8];
        text += static_cast<char>('a' + generator() % 26);
    }
    text.resize(bytes);
    return text;
}

struct Message {
    std::string body;
    std::vector<unsigned char> compressed;
};

std::vector<Message> Messages(const std::vector<size_t>& sizes)
{
    std::vector<Message> messages;
    CCompression compression(0);
    for (size_t i = 0; i < sizes.size(); ++i) {
        Message m;
        m.body = Body(sizes[i], static_cast<unsigned>(i + 1));
        CByteArray* out = nullptr;
        BenchCheck(compression.Compress(reinterpret_cast<unsigned char*>(&m.body[0]),
                                        static_cast<long>(m.body.size()), out) == 0,
                   "compression");
        m.compressed.assign(out->GetData(), out->GetData() + out->GetLength());
        compression.FreeCompressed(out);
        messages.push_back(std::move(m));
    }
    return messages;
}

const std::vector<Message>& LargeBody()
{
    static const std::vector<Message> one = Messages({1 << 20});
    return one;
}

// Sizes a gateway message body takes, from a short notice to a large mail.
const std::vector<Message>& GatewayMix()
{
    static const std::vector<Message> mix = Messages(
        {1024, 1500, 2048, 3000, 4096, 6000, 8192, 12000, 16384, 24000, 32768, 48000, 65536});
    return mix;
}

size_t TotalBytes(const std::vector<Message>& messages)
{
    size_t total = 0;
    for (const Message& m : messages)
        total += m.body.size();
    return total;
}

// One decompression; the result is checked once before the timing starts.
bool LibraryDecompress(CCompression& compression, const Message& m, bool knownSize, bool check)
{
    CByteArray src(const_cast<unsigned char*>(m.compressed.data()), static_cast<long>(m.compressed.size()), true);
    CByteArray* out = nullptr;
    const long maxSize = knownSize ? static_cast<long>(m.body.size()) : kMaxDecompressedSize;
    bool ok = compression.Decompress(&src, out, maxSize) == 0;
    if (ok && check)
        ok = out->GetLength() == static_cast<long>(m.body.size())
             && std::memcmp(out->GetData(), m.body.data(), m.body.size()) == 0;
    compression.FreeDecompressed(out);
    return ok;
}

bool ZlibUncompress(std::vector<Bytef>& buffer, const Message& m, bool check)
{
    uLongf length = buffer.size();
    bool ok = uncompress(buffer.data(), &length, m.compressed.data(), static_cast<uLong>(m.compressed.size())) == Z_OK;
    if (ok && check)
        ok = length == m.body.size() && std::memcmp(buffer.data(), m.body.data(), length) == 0;
    return ok;
}

typedef const std::vector<Message>& (*Input)();

void Library(benchmark::State& state, Input input, bool knownSize)
{
    const std::vector<Message>* messages = &input();
    CCompression compression(kFirstGuess);
    for (const Message& m : *messages) {
        if (!LibraryDecompress(compression, m, knownSize, true)) {
            state.SkipWithError("decompression differs from the body");
            return;
        }
    }
    for (auto _ : state) {
        for (const Message& m : *messages) {
            if (!LibraryDecompress(compression, m, knownSize, false))
                state.SkipWithError("decompression failed");
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TotalBytes(*messages)));
}

void Zlib(benchmark::State& state, Input input)
{
    const std::vector<Message>* messages = &input();
    std::vector<Bytef> buffer(1 << 20);
    for (const Message& m : *messages) {
        if (!ZlibUncompress(buffer, m, true)) {
            state.SkipWithError("uncompress differs from the body");
            return;
        }
    }
    for (auto _ : state) {
        for (const Message& m : *messages) {
            if (!ZlibUncompress(buffer, m, false))
                state.SkipWithError("uncompress failed");
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TotalBytes(*messages)));
}

// The cases by name; each runs as "<name>/library" and "<name>/zlib".
struct Case {
    const char* name;
    Input input;
    bool knownSize;
};

const Case kCases[] = {
    {"Decompress 1 MiB, grown", LargeBody, false},
    {"Decompress 1 MiB, size known", LargeBody, true},
    {"Decompress 1-64 KiB mix, grown", GatewayMix, false},
};

const bool registered = [] {
    for (const Case& c : kCases) {
        const std::string name = c.name;
        benchmark::RegisterBenchmark((name + "/library").c_str(), Library, c.input, c.knownSize)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "/zlib").c_str(), Zlib, c.input)->Unit(benchmark::kMillisecond);
    }
    return true;
}();

bool HasFilter(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--benchmark_filter", 18) == 0)
            return true;
    }
    return false;
}

// Runs this driver again for one case, with the caller's arguments.
int RunCaseInChild(int argc, char** argv, const Case& c)
{
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("benchmark: fork");
        return 1;
    }
    if (pid == 0) {
        const std::string filter = std::string("--benchmark_filter=^") + c.name + "/";
        std::vector<char*> args(argv, argv + argc);
        args.push_back(const_cast<char*>(filter.c_str()));
        args.push_back(nullptr);
        execv("/proc/self/exe", args.data());
        std::perror("benchmark: exec");
        _exit(1);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return 1;
    return WEXITSTATUS(status);
}

}  // namespace

// Without a filter of its own, every case runs in a fresh process.
int main(int argc, char** argv)
{
    if (HasFilter(argc, argv))
        return BenchRunThroughputPairs(argc, argv, "zlib", "zlib");
    int failed = 0;
    for (const Case& c : kCases)
        failed |= RunCaseInChild(argc, argv, c);
    return failed;
}
