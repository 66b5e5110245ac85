#ifndef CORVANE_FERNHOOK_GUID_H
#define CORVANE_FERNHOOK_GUID_H

// The class identifier that opens every sync command: 16 bytes in GUID
// layout (Data1, Data2, Data3 little-endian, then Data4), or the short form
// FF, command number, 14 zeros, of which only the first two bytes travel.
#include <stdint.h>

#include <string>

#include "MGStreams.h"

struct Guid {
    uint8_t bytes[16];
};

// 0xFF00 plus a command number gives that command's short form.
constexpr Guid GuidFromCommandNumber(uint16_t value)
{
    Guid id{};
    id.bytes[0] = static_cast<uint8_t>(value >> 8);
    id.bytes[1] = static_cast<uint8_t>(value & 0xFF);
    return id;
}

constexpr Guid GuidFromFields(uint32_t data1, uint16_t data2, uint16_t data3, const uint8_t (&data4)[8])
{
    Guid id{};
    for (int i = 0; i < 4; ++i)
        id.bytes[i] = static_cast<uint8_t>(data1 >> (8 * i));
    id.bytes[4] = static_cast<uint8_t>(data2);
    id.bytes[5] = static_cast<uint8_t>(data2 >> 8);
    id.bytes[6] = static_cast<uint8_t>(data3);
    id.bytes[7] = static_cast<uint8_t>(data3 >> 8);
    for (int i = 0; i < 8; ++i)
        id.bytes[8 + i] = data4[i];
    return id;
}

inline bool IsShortGuid(const Guid& id)
{
    return id.bytes[0] == 0xFF;
}
// All 16 bytes, the zeros of a short form included.
bool CompareClassID(const Guid& a, const Guid& b);
void ClearGuid(Guid& id);
// Two bytes, and 14 more unless the first is 0xFF; a short read raises the
// malformed-input exception.
void ReadGuid(Guid& id, CMGInputStream& in);
void WriteGuid(const Guid& id, CMGOutputStream& out);
// "Guid: " and the bytes in unpadded lower-case hex, up to the first zero.
std::string GuidToString(const Guid& id);

#endif
