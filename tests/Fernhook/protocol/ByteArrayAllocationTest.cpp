// A large byte array moves through its spill file without growing memory:
// every allocation is counted while a 5 MiB value is read and written back.
#include "ByteArrayVariant.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <new>
#include <string>

#include "ByteVectorStreams.h"
#include "DevicePath.h"

namespace {

size_t g_allocated = 0;
bool g_counting = false;

// Counts and checks what is written without holding it.
class SummingOutputStream : public CMGOutputStream {
public:
    DSRESULT Write(unsigned char byte) override { return Write(&byte, 1); }
    DSRESULT Write(const void* data, long len) override
    {
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        for (long i = 0; i < len; ++i)
            sum_ = sum_ * 31 + bytes[i];
        size_ += static_cast<size_t>(len);
        return 0;
    }
    bool CanWriteMore() override { return true; }
    int32_t GetOwnerTag() const override { return 0; }

    uint64_t sum_ = 0;
    size_t size_ = 0;
};

}  // namespace

// The replacements pair malloc with free themselves, which the compiler's
// new/delete pairing check cannot see.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size)
{
    if (g_counting)
        g_allocated += size;
    if (void* p = malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    free(p);
}

void operator delete(void* p, size_t) noexcept
{
    free(p);
}

TEST(ByteArrayAllocationTest, FiveMebibytesCostAtMost64KiB)
{
    const std::string dir = DevicePath("/var/tmp");
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    const uint32_t count = 5u << 20;
    std::string wire = {'\xFF', static_cast<char>(count & 0xFF), static_cast<char>((count >> 8) & 0xFF),
                        static_cast<char>((count >> 16) & 0xFF), static_cast<char>(count >> 24), '\x01'};
    wire.resize(6 + count, '\0');
    for (size_t i = 6; i < wire.size(); ++i)
        wire[i] = static_cast<char>(i * 7);
    SummingOutputStream expected;
    expected.Write(wire.data(), static_cast<long>(wire.size()));

    CByteVectorInputStream in(wire);
    std::string().swap(wire);
    CByteArrayVariant value;
    SummingOutputStream out;
    g_allocated = 0;
    g_counting = true;
    value.read(in);
    value.write(out);
    g_counting = false;
    EXPECT_LE(g_allocated, 64u * 1024);
    EXPECT_EQ(out.size_, expected.size_);
    EXPECT_EQ(out.sum_, expected.sum_);
    EXPECT_FALSE(value.getFileName().empty());
}
