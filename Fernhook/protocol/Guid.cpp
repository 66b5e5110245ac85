/*
 * Compares, clears, prints and transfers class identifiers, using two bytes for the short form and
 * sixteen otherwise.
 */
#include "Guid.h"

#include <stdio.h>
#include <string.h>

#include "WireFormat.h"

bool CompareClassID(const Guid& a, const Guid& b)
{
    return memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}

void ClearGuid(Guid& id)
{
    memset(id.bytes, 0, sizeof id.bytes);
}

void ReadGuid(Guid& id, CMGInputStream& in)
{
    // Starts zeroed so a short form compares equal over all 16 bytes; id changes only after every
    // read succeeded.
    Guid read{};
    ReadExact(in, read.bytes, 2);
    if (!IsShortGuid(read))
        ReadExact(in, read.bytes + 2, 14);
    id = read;
}

void WriteGuid(const Guid& id, CMGOutputStream& out)
{
    WriteBytes(out, id.bytes, IsShortGuid(id) ? 2 : 16);
}

std::string GuidToString(const Guid& id)
{
    std::string text = "Guid: ";
    for (uint8_t byte : id.bytes) {
        // Bytes FF 05 00 give "Guid: ff5".
        if (byte == 0)
            break;
        char hex[4];
        snprintf(hex, sizeof hex, "%x", byte);
        text += hex;
    }
    return text;
}
