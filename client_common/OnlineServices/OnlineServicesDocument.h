#ifndef CORVANE_ONLINESERVICES_ONLINESERVICESDOCUMENT_H
#define CORVANE_ONLINESERVICES_ONLINESERVICESDOCUMENT_H

#include <stdint.h>

#include <string>

#include "AccountSettings.h"
#include "ByteArrayOutputStream.h"
#include "InputStream.h"
#include "Map.h"
#include "OnlineServicesDTDImplementor.h"
#include "OnlineServicesResults.h"

// Operation number to the caller's target record, borrowed. The record's
// kind follows from the operation:
//   2                                   CEmailAccountList
//   3, 4, 5, 15                         CEmailAccount
//   6-11, 13, 14, 23, 24                CAccountSettings
//   12                                  CTermsRequest
//   16                                  CGALSearch
typedef CMap<int32_t, void*> COnlineServicesRequestMap;

// Replies are read only up to this many bytes; a longer one fails.
constexpr long kMaxOnlineServicesReply = 1024 * 1024;

// Writes the request document of every operation of the map, in ascending
// operation number, into out. Operation 14 needs the validation record
// (SYSTEM_NULLPOINTER without it). Returns 0 or the first writer error.
DSRESULT WriteOnlineServicesRequest(const CUserValidation* validation, const COnlineServicesRequestMap& requests,
                                    CByteArrayOutputStream* out);

// Reads a reply document from in into the targets of the map and the
// validation record (which may be null). Returns the parser's result, or
// ONDEVICESETUP_NORESPONSE when the document held no Response.
DSRESULT ReadOnlineServicesReply(CUserValidation* validation, const COnlineServicesRequestMap& requests,
                                 CInputStream* in);

// The document as text for a debug log, with the values of every password
// attribute replaced by asterisks.
std::string MaskedOnlineServicesText(const unsigned char* document, long length);

#endif
