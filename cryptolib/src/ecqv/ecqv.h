// Implicit certificates on the elliptic-curve keys.
//
// The requester U holds an ephemeral pair (kU, RU = kU G); the authority,
// with its static pair (dCA, QCA) and an ephemeral pair (k, kG), makes the
// public reconstruction point PU = RU + kG and the private reconstruction
// value r = e k + dCA mod n, e being the certificate's hash (computed by the
// caller) cut to the leftmost (order bits - 1) bits. U checks
// e (RU - PU) + r G = QCA and takes dU = e kU + r mod n; anyone turns PU
// into U's public key QU = e PU + QCA.
//
// Every operation checks, in this order: the output pointer (0xE11F; the
// output is then nulled), a zero hash length (0xE11B), a null hash (0xE11C),
// the parameters (0xE101, 0xE103), then every key argument for null, then
// every key argument for its kind (codes below). Results are new key
// objects, released with husw_ECCKeyDestroy.
//
// Timing: the private values (kU, k, dCA, r) go only through the order
// field's products and the constant-time multiplication of G; whether a
// result is zero and r G, r's public key, are all that becomes public.
#ifndef WRX57_ECQV_ECQV_H
#define WRX57_ECQV_ECQV_H

#include <stdint.h>

#include <wrx57/wrx57_types.h>

// PU = RU + kG. RU 0xE203 / 0xE204, kG 0xE115 / 0xE116. A sum at infinity
// is no key: 0xE11E.
CryptoStatus husw_ECQVPubKeyReconstGen(CryptoParams params, CryptoKey requesterPublic,
                                       CryptoKey caEphemeralPublic, CryptoKey* out,
                                       CryptoGlobalContext* ctx);
// r = e k + dCA mod n. dCA 0xE111 / 0xE112, k 0xE201 / 0xE202. r = 0 is no
// key: 0xF006.
CryptoStatus husw_ECQVPriKeyReconstGen(CryptoParams params, CryptoKey caPrivate,
                                       CryptoKey caEphemeralPrivate, uint32_t hashLen,
                                       const uint8_t* hash, CryptoKey* out,
                                       CryptoGlobalContext* ctx);
// result 1 when e (RU - PU) + r G = QCA, else 0. r 0xE111 / 0xE112,
// PU 0xE115 / 0xE116, RU 0xE203 / 0xE204, QCA 0xE207 / 0xE208.
CryptoStatus husw_ECQVPriKeyValidate(CryptoParams params, CryptoKey reconstPrivate,
                                     CryptoKey reconstPublic, CryptoKey requesterPublic,
                                     CryptoKey caPublic, uint32_t hashLen, const uint8_t* hash,
                                     uint32_t* result, CryptoGlobalContext* ctx);
// dU = e kU + r mod n. kU 0xE201 / 0xE202, r 0xE111 / 0xE112. dU = 0 is no
// key: 0xF006.
CryptoStatus husw_ECQVPriKeyDerive(CryptoParams params, CryptoKey requesterPrivate,
                                   CryptoKey reconstPrivate, uint32_t hashLen,
                                   const uint8_t* hash, CryptoKey* out, CryptoGlobalContext* ctx);
// QU = e PU + QCA. PU 0xE115 / 0xE116, QCA 0xE207 / 0xE208. A key at
// infinity: 0xE11E.
CryptoStatus husw_ECQVPubKeyConv(CryptoParams params, CryptoKey reconstPublic, CryptoKey caPublic,
                                 uint32_t hashLen, const uint8_t* hash, CryptoKey* out,
                                 CryptoGlobalContext* ctx);

#endif
