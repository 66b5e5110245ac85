// A mebibyte of cargo through the outbound message path: an output stream
// with a 4096-byte buffer whose sendable builds each chunk message and
// encodes it as the pipe sends it, so compression, encryption with the
// message-layer key and the message block. The baseline does only the work
// that cannot be avoided on the same chunks: zlib with the same settings and
// the crypto library's AES-128-CBC called directly. BM_OpenSSLAes is there for
// information. Each reports bytes of cargo per second; compare the message
// path with its baseline of the same content.
//
// Bytes copied per cargo byte (counter "copied"): every cargo byte is copied
// into the chunk buffer once; the compressed chunk is copied once more behind
// its nonce and once into the cipher's output buffer; the message block and
// the cargo of the sent message share that buffer.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Compression.h"
#include "CryptoDispatch.h"
#include "HalvernGlobalContext.h"
#include "MessageOutputStream.h"
#include "MessageSystem.h"
#include "KeyedSecurity.h"
#include "Security.h"

namespace {

const size_t kCargoBytes = 1 << 20;
const long kChunk = 4096;

const std::vector<unsigned char>& Cargo(bool text)
{
    static std::vector<unsigned char> cargo[2];
    std::vector<unsigned char>& c = cargo[text ? 1 : 0];
    if (c.empty()) {
        std::mt19937 random(3);
        static const char* const words[] = {"Subject: ", "folder ", "sync ", "\r\n",
                                            "message ",  "body ",   "Re: ",  "Regards, "};
        while (c.size() < kCargoBytes) {
            if (text) {
                const char* w = words[random() % 8];
                c.insert(c.end(), w, w + strlen(w));
            } else {
                c.push_back(static_cast<unsigned char>(random()));
            }
        }
        c.resize(kCargoBytes);
    }
    return c;
}

// Builds each chunk message and encodes it; counts the compressed bytes.
class EncodingSession : public CSendable {
public:
    DSRESULT Send(int32_t, CByteArray*& chunk, int32_t compression, int32_t number, bool first,
                  bool last) override
    {
        const long length = chunk != nullptr ? chunk->GetLength() : 0;
        CMessage* msg = nullptr;
        DSRESULT result = CMessageSystem::CreateChunkMessage(number, m_Next++, chunk, first, last,
                                                             &m_Gid, 1, 0x0402, REASON_NONE,
                                                             m_Markers, &msg);
        if (result != 0)
            return result;
        msg->GetHeader()->m_Compression = compression;
        CByteArray* header = nullptr;
        CByteArray* cargo = nullptr;
        result = CMessageSystem::SendMSG(*msg, &header, &cargo);
        m_Sent += length;
        benchmark::DoNotOptimize(header);
        delete header;
        delete cargo;
        delete msg;
        return result;
    }
    bool CanSend() override { return true; }

    long m_Sent = 0;

private:
    CMGString<char> m_Gid{"2147483650"};
    SequenceNum m_Next = 0;
    CChunkMarkers m_Markers;
};

void BM_MessagePath(benchmark::State& state)
{
    const std::vector<unsigned char>& cargo = Cargo(state.range(0) != 0);
    std::unique_ptr<CSecurity> security = KeyedSecurity(false);
    if (!security) {
        state.SkipWithError("no message-layer key");
        return;
    }
    CCompression compression(kChunk);
    long sent = 0;
    for (auto _ : state) {
        // The counter must not run out over the iterations.
        if (security->GetMessageCounter() > INT32_MAX / 2)
            security = KeyedSecurity(false);
        EncodingSession session;
        CMessageOutputStream out(&session, 1, security.get(), &compression, kChunk);
        if (out.AllocateBuffer() != 0 ||
            out.Write(cargo.data(), static_cast<long>(cargo.size())) != 0 || out.Close() != 0)
            state.SkipWithError("message path failed");
        sent = session.m_Sent;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCargoBytes);
    // Each compressed chunk, 8 nonce bytes and a pad of up to 16 are copied
    // twice (behind the nonce, into the cipher's buffer).
    state.counters["copied"] = 1.0 + 2.0 * static_cast<double>(sent) / kCargoBytes;
    state.counters["sent_per_byte"] = static_cast<double>(sent) / kCargoBytes;
}
BENCHMARK(BM_MessagePath)->ArgName("text")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Short requests through streams of the daemon's chunk size (the whole
// compression budget) with the daemon's allocator mapping threshold: run it
// under `strace -c -e trace=mmap,munmap` to count the blocks each request
// maps and unmaps.
void BM_ShortRequests(benchmark::State& state)
{
    const long kBudgetChunk = 282656;
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    const std::vector<unsigned char>& cargo = Cargo(true);
    std::unique_ptr<CSecurity> security = KeyedSecurity(false);
    if (!security) {
        state.SkipWithError("no message-layer key");
        return;
    }
    CCompression compression(16 * 1024);
    for (auto _ : state) {
        if (security->GetMessageCounter() > INT32_MAX / 2)
            security = KeyedSecurity(false);
        EncodingSession session;
        CMessageOutputStream out(&session, 1, security.get(), &compression, kBudgetChunk);
        if (out.AllocateBuffer() != 0 || out.Write(cargo.data(), state.range(0)) != 0 || out.Close() != 0)
            state.SkipWithError("message path failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ShortRequests)->ArgName("bytes")->Arg(700)->Iterations(10000);

// zlib as the message compressor sets it up, then the library's AES-128-CBC
// on each chunk behind an 8-byte nonce, padded, under a key made once.
void BM_Baseline(benchmark::State& state)
{
    const std::vector<unsigned char>& cargo = Cargo(state.range(0) != 0);
    CryptoGlobalContext* ctx = CHalvernGlobalContext::GetContext();
    CryptoParams params = nullptr;
    CryptoKey key = nullptr;
    const unsigned char keyBytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const unsigned char iv[16] = {0};
    if (hu_AESParamsCreate(2, 128, nullptr, 0, &params, ctx) != 0 ||
        hu_AESKeySetOrGen(params, 128, keyBytes, &key, ctx) != 0) {
        state.SkipWithError("no AES key");
        return;
    }
    z_stream z;
    memset(&z, 0, sizeof z);
    deflateInit2(&z, 1, Z_DEFLATED, 11, 3, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> compressed(2 * kChunk + 64), sealed(2 * kChunk + 96);
    for (auto _ : state) {
        for (size_t at = 0; at < cargo.size(); at += kChunk) {
            deflateReset(&z);
            z.next_in = const_cast<unsigned char*>(cargo.data() + at);
            z.avail_in = static_cast<uInt>(std::min<size_t>(kChunk, cargo.size() - at));
            z.next_out = compressed.data() + 8;
            z.avail_out = static_cast<uInt>(compressed.size() - 8);
            deflate(&z, Z_SYNC_FLUSH);
            deflate(&z, Z_FINISH);
            size_t length = compressed.size() - 8 - z.avail_out + 8;
            const size_t pad = 16 - length % 16;
            memset(compressed.data() + length, static_cast<int>(pad), pad);
            length += pad;
            CryptoAlgContext cipher = nullptr;
            if (hu_AESBegin(params, key, 16, iv, &cipher, ctx) != 0 ||
                hu_AESEncrypt(cipher, static_cast<uint32_t>(length), compressed.data(),
                              sealed.data(), ctx) != 0)
                state.SkipWithError("AES failed");
            hu_AESEnd(&cipher, ctx);
            benchmark::DoNotOptimize(sealed.data());
        }
    }
    deflateEnd(&z);
    hu_AESKeyDestroy(params, &key, ctx);
    hu_AESParamsDestroy(&params, ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCargoBytes);
}
BENCHMARK(BM_Baseline)->ArgName("text")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// For information: OpenSSL's AES-128-CBC over a mebibyte.
void BM_OpenSSLAes(benchmark::State& state)
{
    const std::vector<unsigned char>& cargo = Cargo(false);
    std::vector<unsigned char> out(cargo.size() + 16);
    const unsigned char key[16] = {1}, iv[16] = {0};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int length = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv);
        EVP_EncryptUpdate(ctx, out.data(), &length, cargo.data(), static_cast<int>(cargo.size()));
        EVP_EncryptFinal_ex(ctx, out.data() + length, &length);
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCargoBytes);
}
BENCHMARK(BM_OpenSSLAes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
