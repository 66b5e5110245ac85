// A message-layer security object for the benchmarks: its key agreed with a
// second one standing in for the gateway, fixed nonces.
#ifndef CORVANE_BENCHMARKS_KEYEDSECURITY_H
#define CORVANE_BENCHMARKS_KEYEDSECURITY_H

#include <memory>

#include "Security.h"

// With bothNonces the server nonce is the client's too, so the device
// reads what it sends itself.
inline std::unique_ptr<CSecurity> KeyedSecurity(bool bothNonces)
{
    std::unique_ptr<CSecurity> device(new CSecurity()), gateway(new CSecurity());
    CByteArray* gatewayKey = nullptr;
    if (device->InitKeys() != 0 || gateway->InitKeys() != 0 || gateway->GetPublicKey(gatewayKey) != 0 ||
        device->SetServerKey(gatewayKey) != 0) {
        delete gatewayKey;
        return nullptr;
    }
    delete gatewayKey;
    unsigned char nonce[CSecurity::kNonceLength] = {0, 1, 2, 3, 4, 5, 6, 7};
    CByteArray* clientNonce = new CByteArray(nonce, sizeof nonce, true);
    device->SetClientNonce(clientNonce);
    if (bothNonces) {
        CByteArray* serverNonce = new CByteArray(nonce, sizeof nonce, true);
        device->SetServerNonce(serverNonce);
    }
    return device;
}

#endif
