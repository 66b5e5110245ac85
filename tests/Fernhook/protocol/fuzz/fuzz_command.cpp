// Commands as a server sends them: identifier, then body. A command that
// reads prints, and reads again from what it writes.
#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>

#include "ByteVectorStreams.h"
#include "FHCommand.h"

namespace {

void DropLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Unknown identifiers and value kinds are logged; thousands of lines
    // would only slow the run.
    g_log_set_default_handler(DropLog, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CByteVectorInputStream in(std::vector<unsigned char>(data, data + size));
    std::unique_ptr<FHCommand> command;
    try {
        command = ReadFHCommand(in);
    } catch (const std::exception&) {
        return 0;
    }
    if (!command)
        return 0;
    command->toString();
    CByteVectorOutputStream out;
    try {
        WriteFHCommand(out, *command);
    } catch (const std::exception&) {
        // A text read up to a NUL may end inside a character.
        return 0;
    }
    CByteVectorInputStream again(out.Bytes());
    std::unique_ptr<FHCommand> back = ReadFHCommand(again);
    if (!back || !again.AtEnd())
        abort();
    return 0;
}
