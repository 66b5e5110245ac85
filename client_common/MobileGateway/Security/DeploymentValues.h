#ifndef CORVANE_MGSECURITY_DEPLOYMENTVALUES_H
#define CORVANE_MGSECURITY_DEPLOYMENTVALUES_H

#include <stdint.h>

// Values a deployment replaces with its gateway operator's own: the public
// key that wraps the one-off keys sent to the gateway (big-endian octets),
// and the pass phrase, shared with the gateway, that turns the message-layer
// shared secret into the message-layer key.
extern const uint8_t kServerRsaPublicExponent[3];
extern const uint8_t kServerRsaModulus[256];
extern const char kMessageLayerPassPhrase[];

#endif
