// A message as the gateway sends it, read through the sync service's
// command reader, sliced or at once: the reader must come to the outcome the
// protocol's own reader comes to on the same bytes, and never crash.
#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "ByteVectorStreams.h"
#include "CFhCommandReader.h"
#include "FHCommand.h"

namespace {

void DropLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Unknown identifiers and value kinds are logged.
    g_log_set_default_handler(DropLog, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<unsigned char> bytes(data, data + size);
    std::unique_ptr<FHCommand> direct;
    bool directFailed = false;
    {
        CByteVectorInputStream in(bytes);
        try {
            direct = ReadFHCommand(in);
        } catch (const std::exception&) {
            directFailed = true;
        }
    }
    for (int sliced = 0; sliced < 2; ++sliced) {
        CFhCommandReader reader;
        CFhCommandReader::Outcome outcome;
        {
            CByteVectorInputStream in(bytes);
            outcome = reader.Start(in, sliced != 0);
        }
        for (int turns = 0; outcome == CFhCommandReader::kReading; ++turns) {
            if (turns > 100000)
                abort();
            outcome = reader.Continue();
        }
        if ((outcome == CFhCommandReader::kFailed) != directFailed)
            abort();
        std::unique_ptr<FHCommand> command = reader.TakeCommand();
        if ((command == nullptr) != (direct == nullptr))
            abort();
        if (command && command->toString() != direct->toString())
            abort();
    }
    return 0;
}
