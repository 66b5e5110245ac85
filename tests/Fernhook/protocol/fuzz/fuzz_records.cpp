// Lists of folder records or of changes as a server sends them: the first
// byte picks the list. A list that reads prints, copies to the same bytes
// and reads again from what it writes.
#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "ByteVectorStreams.h"
#include "Change.h"
#include "FolderInfo.h"

namespace {

void DropLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

template <typename T>
void Check(const std::vector<unsigned char>& bytes)
{
    CByteVectorInputStream in(bytes);
    LiteArray<T> list;
    try {
        list.read(in);
    } catch (const std::exception&) {
        return;
    }
    list.toString();
    LiteArray<T> copy(list);
    CByteVectorOutputStream first, copied;
    try {
        list.write(first);
    } catch (const std::exception&) {
        // A text read up to a NUL may end inside a character.
        return;
    }
    copy.write(copied);
    if (first.Bytes() != copied.Bytes())
        abort();
    CByteVectorInputStream again(first.Bytes());
    LiteArray<T> back;
    back.read(again);
    if (!again.AtEnd())
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Every change read is logged; thousands of lines would only slow the run.
    g_log_set_default_handler(DropLog, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::vector<unsigned char> bytes(data + 1, data + size);
    if (data[0] & 1)
        Check<Change>(bytes);
    else
        Check<FolderInfo>(bytes);
    return 0;
}
