// A message's attachments are streamed from their files: the heap in use
// while a message with a 50 MiB attachment is written stays within 1 MiB of
// where it started.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <new>
#include <string>

#include "FolderAdapterFixture.h"

namespace {

// Every block carries its size in front, so the bytes in use are known.
constexpr size_t kHeader = 16;
size_t g_inUse = 0;
size_t g_peak = 0;

// Sums what is written without holding it.
class CountingOutputStream : public CMGOutputStream {
public:
    DSRESULT Write(unsigned char byte) override { return Write(&byte, 1); }
    DSRESULT Write(const void* data, long len) override
    {
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        if (len > 0 && !tail_.empty())
            tail_.clear();
        for (long i = len > 64 ? len - 64 : 0; i < len; ++i)
            tail_ += static_cast<char>(bytes[i]);
        size_ += static_cast<size_t>(len);
        return 0;
    }
    bool CanWriteMore() override { return true; }
    int32_t GetOwnerTag() const override { return 0; }

    size_t size_ = 0;
    std::string tail_;
};

}  // namespace

// The replacements pair malloc with free themselves, which the compiler's
// new/delete pairing check cannot see.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size)
{
    char* block = static_cast<char*>(malloc(size + kHeader));
    if (block == nullptr)
        throw std::bad_alloc();
    *reinterpret_cast<size_t*>(block) = size;
    g_inUse += size;
    if (g_inUse > g_peak)
        g_peak = g_inUse;
    return block + kHeader;
}

void operator delete(void* p) noexcept
{
    if (p == nullptr)
        return;
    char* block = static_cast<char*>(p) - kHeader;
    g_inUse -= *reinterpret_cast<size_t*>(block);
    free(block);
}

void operator delete(void* p, size_t) noexcept
{
    operator delete(p);
}

TEST_F(FolderAdapterFixture, FiftyMebibyteAttachmentIsStreamedNotHeld)
{
    const int64_t size = INT64_C(50) << 20;
    Seed(R"({"folders": [[10, "Inbox", 6]], "items": [{"id": 12, "folder": 10, "body": "b",
        "mail": {"emlSubject": "Big"},
        "attachments": [{"id": 80, "num": 1, "hdrs": {"1": "application/zip", "2": "52428800", "3": "big.zip"}}]}]})");
    WriteFileText(AttachmentPath(80), "PK");
    ASSERT_EQ(truncate(AttachmentPath(80).c_str(), size), 0);
    auto adapter = Adapter(10);
    std::unique_ptr<Record> record = adapter->GetRecord("12");
    ASSERT_TRUE(record);

    CountingOutputStream out;
    const size_t before = g_inUse;
    g_peak = before;
    adapter->WriteMessage(out, *record);
    EXPECT_LT(g_peak - before, size_t(1) << 20);
    // The Base64 text of the whole file went out, and the message ended.
    EXPECT_GT(out.size_, static_cast<size_t>((size + 2) / 3 * 4));
    EXPECT_EQ(out.tail_.substr(out.tail_.size() - 28), "--gc0p4Jq0M2Yt08jU534c0p--\r\n");
}
