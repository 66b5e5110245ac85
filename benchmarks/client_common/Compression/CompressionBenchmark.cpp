// Decompressing a 1 MB message body: the message decompressor, which does not
// know the size in advance and grows its result, next to zlib's uncompress
// into a buffer of the known size. Both report bytes per second of output.
#include "Compression.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

const size_t kBodyBytes = 1 << 20;

// Mail-like text: compresses, but not to nothing.
const std::string& Body()
{
    static const std::string body = [] {
        static const char* words[] = {"Subject: ", "folder ", "sync ", "\r\n", "message ",
                                      "body ", "attachment ", "Regards, "};
        std::mt19937 generator(1);
        std::string text;
        while (text.size() < kBodyBytes) {
            text += words[generator() % 8];
            text += static_cast<char>('a' + generator() % 26);
        }
        text.resize(kBodyBytes);
        return text;
    }();
    return body;
}

CByteArray* CompressedBody()
{
    CCompression compression(0);
    CByteArray* out = nullptr;
    compression.Compress(reinterpret_cast<unsigned char*>(const_cast<char*>(Body().data())),
                         static_cast<long>(Body().size()), out);
    return out;
}

void BM_Decompress(benchmark::State& state)
{
    CByteArray* z = CompressedBody();
    CCompression compression(state.range(0));
    for (auto _ : state) {
        CByteArray* out = nullptr;
        if (compression.Decompress(z, out) != 0 || out->GetLength() != static_cast<long>(kBodyBytes))
            state.SkipWithError("decompression failed");
        compression.FreeDecompressed(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBodyBytes);
    delete z;
}
// From nothing, and from a typical first guess.
BENCHMARK(BM_Decompress)->Arg(0)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_ZlibUncompress(benchmark::State& state)
{
    CByteArray* z = CompressedBody();
    std::vector<Bytef> out(kBodyBytes);
    for (auto _ : state) {
        uLongf length = out.size();
        if (uncompress(out.data(), &length, z->GetData(), static_cast<uLong>(z->GetLength())) != Z_OK)
            state.SkipWithError("uncompress failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBodyBytes);
    delete z;
}
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
