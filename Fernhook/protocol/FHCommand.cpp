/*
 * Frames each sync command with its class ID: writing puts the ID ahead of the body, reading looks
 * the ID up in a table and lets the new object read its own body. A command type missing from the
 * table can be sent but not read back.
 */
#include "FHCommand.h"

#include <glib.h>

#include "ErrorResponse.h"
#include "NeedMoreInfoResponse.h"
#include "PushServerChangesRequest.h"
#include "PushServerChangesResponse.h"
#include "ReceiveChangesRequest.h"
#include "ReceiveChangesResponse.h"
#include "SendAddedKeysRequest.h"
#include "SendAddedKeysResponse.h"
#include "SendChangesRequest2.h"
#include "SendChangesResponse.h"
#include "SendRecordsRequest2.h"
#include "SendRecordsResponse.h"
#include "StartSessionRequest2.h"
#include "StartSessionResponse2.h"

namespace {

template <typename C>
FHCommand* Create()
{
    return new C();
}

}  // namespace

Guid FHCommand::m_classID = {};

// Rows hold the address of each ID, not its value: ErrorResponse::CLASS_ID, for one, is defined in
// another source file, whose initialisation order against this one is not fixed.
const CommandFactoryEntry CommandFactoryTable[] = {
    {&ErrorResponse::CLASS_ID, Create<ErrorResponse>},
    {&ReceiveChangesRequest::CLASS_ID, Create<ReceiveChangesRequest>},
    {&ReceiveChangesResponse::CLASS_ID, Create<ReceiveChangesResponse>},
    {&SendAddedKeysRequest::CLASS_ID, Create<SendAddedKeysRequest>},
    {&SendAddedKeysResponse::CLASS_ID, Create<SendAddedKeysResponse>},
    {&SendChangesRequest2::CLASS_ID, Create<SendChangesRequest2>},
    {&SendChangesResponse::CLASS_ID, Create<SendChangesResponse>},
    {&SendRecordsRequest2::CLASS_ID, Create<SendRecordsRequest2>},
    {&SendRecordsResponse::CLASS_ID, Create<SendRecordsResponse>},
    {&StartSessionRequest2::CLASS_ID, Create<StartSessionRequest2>},
    {&StartSessionResponse2::CLASS_ID, Create<StartSessionResponse2>},
    {&PushServerChangesRequest::CLASS_ID, Create<PushServerChangesRequest>},
    {&PushServerChangesResponse::CLASS_ID, Create<PushServerChangesResponse>},
    {&NeedMoreInfoResponse::CLASS_ID, Create<NeedMoreInfoResponse>},
};
const size_t kCommandFactoryRows = sizeof CommandFactoryTable / sizeof CommandFactoryTable[0];

void WriteFHCommand(CMGOutputStream& out, const FHCommand& command)
{
    // Comes before the first byte, so if it throws, no lone ID is left in the stream.
    command.checkWritable();
    WriteGuid(command.getClassID(), out);
    command.write(out);
}

std::unique_ptr<FHCommand> ReadFHCommand(CMGInputStream& in)
{
    ReadGuid(FHCommand::m_classID, in);
    std::unique_ptr<FHCommand> command;
    for (size_t i = 0; i < kCommandFactoryRows; ++i) {
        if (CompareClassID(*CommandFactoryTable[i].classId, FHCommand::m_classID)) {
            command.reset(CommandFactoryTable[i].create());
            break;
        }
    }
    if (!command) {
        // Only the ID has been taken from the stream here; the body is still in it, so the caller
        // cannot simply read the next command.
        g_warning("Unhandled command: %s", GuidToString(FHCommand::m_classID).c_str());
        return nullptr;
    }
    command->read(in);
    return command;
}
