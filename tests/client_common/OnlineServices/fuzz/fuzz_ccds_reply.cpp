// Client-deployment replies: every input ends in a result code, the tree
// answers its accessors, and the holder frees what a failed reply built.
#include <cstdint>
#include <cstdlib>

#include "ByteArrayInputStream.h"
#include "ClientDeploymentImplementor.h"

// Parses the input as a client-deployment reply from memory. When the reader returns 0 and the
// tree has a root, it reads providers and applications back through their accessors, so damage in
// an accepted tree shows as well as trouble in the parser.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CByteArray array(const_cast<unsigned char*>(data), static_cast<long>(size), true);
    CByteArrayInputStream in(&array);
    CClientDeploymentTree tree;
    if (ReadClientDeploymentReply(&in, tree) == 0 && tree.GetRoot()) {
        CClientDeploymentElement* root = tree.GetRoot();
        for (uint32_t i = 0; i < root->GetProviderCount(); ++i) {
            CClientDeploymentProvider* provider = root->GetProvider(i);
            // The count covers slots, and a slot may hold no provider.
            if (provider == nullptr)
                continue;
            CMGString<char> text;
            int value = 0;
            provider->GetTitle();
            if (provider->GetAccount())
                provider->GetAccount()->GetAccountUsername(text);
            // Both server kinds, 0 and 1, are asked for; a provider may lack either.
            for (int kind = 0; kind < 2; ++kind) {
                if (CClientDeploymentEmailProtocol* server = provider->GetPreferredServer(kind)) {
                    server->GetProtocol(value);
                    server->GetServer(text);
                    server->IsSSL();
                }
            }
        }
        for (uint32_t i = 0; i < root->GetApplicationCount(); ++i)
            if (root->GetApplication(i))
                root->GetApplication(i)->GetCode();
    }
    // Rejected input returns 0 too: a crash or sanitizer report marks failure.
    return 0;
}
