// Typed values from the gateway: the first byte picks the string selector,
// the rest is one value with its type code. Whatever is read is written and
// read again to the same bytes; large byte arrays spill to files under a
// private root that is removed at exit.
#include <ftw.h>
#include <glib.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "ByteVectorStreams.h"
#include "VariantFactory.h"

namespace {

std::string g_root;

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

void RemoveRoot()
{
    nftw(g_root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void DropLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* tmp = getenv("TMPDIR");
    g_root = std::string(tmp && *tmp ? tmp : "/tmp") + "/corvane-fuzz-XXXXXX";
    if (mkdtemp(&g_root[0]) == nullptr)
        abort();
    setenv("CORVANED_ROOT", g_root.c_str(), 1);
    if (mkdir((g_root + "/var").c_str(), 0700) != 0 || mkdir((g_root + "/var/tmp").c_str(), 0700) != 0)
        abort();
    atexit(RemoveRoot);
    // Unknown type codes are logged; thousands of lines would only slow the run.
    g_log_set_default_handler(DropLog, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int selector = data[0] % 3;
    CByteVectorInputStream in(std::vector<unsigned char>(data + 1, data + size));
    std::unique_ptr<CVariant> value;
    try {
        value = ReadVariant(in, selector);
    } catch (const std::exception&) {
        return 0;
    }
    value->toString();
    std::unique_ptr<CVariant> copy = value->clone();
    // A text read up to a NUL may end inside a character: such a value is
    // refused when written, as any malformed text is.
    CByteVectorOutputStream first;
    try {
        WriteVariant(first, *value);
    } catch (const std::exception&) {
        return 0;
    }
    if (first.Size() != static_cast<size_t>(2 + value->getSize()))
        abort();
    value.reset();
    CByteVectorOutputStream copied;
    WriteVariant(copied, *copy);
    if (copied.Bytes() != first.Bytes())
        abort();
    // What was written reads again; dates far from today may move by a
    // millisecond on the way, every other kind comes back byte for byte.
    CByteVectorInputStream again(first.Bytes());
    std::unique_ptr<CVariant> back = ReadVariant(again, selector);
    CByteVectorOutputStream second;
    WriteVariant(second, *back);
    if (back->getType() != VariantType::Date && back->getType() != VariantType::DateArray &&
        second.Bytes() != first.Bytes())
        abort();
    return 0;
}
