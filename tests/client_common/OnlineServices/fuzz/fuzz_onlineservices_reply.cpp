// Provisioning replies as the service may send them: every input ends in a
// result code, with every target record filled safely and nothing leaked.
#include <cstdint>
#include <cstdlib>

#include "ByteArrayInputStream.h"
#include "EmailAccount.h"
#include "GALSearch.h"
#include "OnlineServicesDocument.h"
#include "SetupRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CAccountSettings settings;
    CEmailAccountList list;
    CEmailAccount account;
    CTermsRequest terms;
    CGALSearch search;
    CUserValidation validation;
    COnlineServicesRequestMap requests(10);
    requests.SetAt(OSOP_GetEmailAccts, &list);
    requests.SetAt(OSOP_AddEmailAcct, &account);
    requests.SetAt(OSOP_GetAcctSettings, &settings);
    requests.SetAt(OSOP_GetTermsConditions, &terms);
    requests.SetAt(OSOP_VerifyCredentials, &settings);
    requests.SetAt(OSOP_GALLookup, &search);
    requests.SetAt(OSOP_CreateService, &settings);
    requests.SetAt(OSOP_GetServiceCodes, &settings);
    CByteArray array(const_cast<unsigned char*>(data), static_cast<long>(size), true);
    CByteArrayInputStream in(&array);
    ReadOnlineServicesReply(&validation, requests, &in);
    while (requests.GetCount() > 0) {
        int32_t key = 0;
        void* value = nullptr;
        requests.RemoveAt(0, key, value);
    }
    return 0;
}
