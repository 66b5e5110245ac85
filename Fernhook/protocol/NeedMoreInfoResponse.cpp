/*
 * Defines the command's class id and a write that throws std::logic_error before anything reaches
 * the stream.
 */
#include "NeedMoreInfoResponse.h"

#include <stdexcept>

namespace {

const uint8_t kData4[8] = {0x91, 0x4B, 0x00, 0x50, 0xDA, 0xBB, 0x03, 0xBA};

}  // namespace

const Guid NeedMoreInfoResponse::CLASS_ID = GuidFromFields(0xC55353B2, 0x7CFD, 0x11D4, kData4);

void NeedMoreInfoResponse::write(CMGOutputStream&) const
{
    throw std::logic_error("NeedMoreInfoResponse is never written by the client");
}
