// Key-pair blobs (KeyPairBlob): one byte format for a key pair and what
// rebuilds its parameters.
//
//   version (16 bits) | family header | fields
//
// Every integer is big-endian. A field is a 16-bit length L and L bytes; L = 0
// stands for an absent item. Families:
//
//   RSA            0x0101  modulus bits (32)                 e n d p q dP dQ qInv
//   elliptic curve 0x0102  curve identifier (32)             private, public point
//   discrete log   0x0103  prime bits (16), subprime bits (16)  p g q private public
//
// Readers refuse a blob under 6 bytes (0xE11B), another family's version
// (0x3011) and a field that does not fit in what is left (0xE11E); bytes after
// the last field are not looked at. Writers refuse an item longer than a
// 16-bit length can say (0xE11D).
//
// The RSA and discrete-log blobs are written and read here through each
// family's accessors; the elliptic-curve ones by the key-pair blob layer,
// which reads the keys itself. The format helpers below serve all three.
#ifndef WRX57_PKUTIL_PK_BLOB_H
#define WRX57_PKUTIL_PK_BLOB_H

#include <stdint.h>

#include <wrx57/wrx57_types.h>

enum : uint32_t {
    KPB_VERSION_RSA = 0x0101,
    KPB_VERSION_ECC = 0x0102,
    KPB_VERSION_IDLC = 0x0103,
    KPB_MIN_BLOB = 6,      // version and the shortest header
    KPB_MAX_FIELD = 0xFFFF,
};

// ---- Writing and reading the format --------------------------------------------

// Writes into a buffer the caller has already sized with kpb_FieldSize.
struct KpbWriter {
    uint8_t* at;
};
void kpb_PutU16(KpbWriter* w, uint32_t v);
void kpb_PutU32(KpbWriter* w, uint32_t v);
// The 16-bit length and, when it is nonzero, the bytes.
void kpb_PutField(KpbWriter* w, uint32_t length, const uint8_t* bytes, CryptoGlobalContext* ctx);
// Bytes a field of `length` takes: 2 + length.
inline uint32_t kpb_FieldSize(uint32_t length)
{
    return 2 + length;
}

struct KpbReader {
    const uint8_t* blob;
    uint32_t length;
    uint32_t pos;
};
// Opens a blob whose version word the caller reads itself: 0xE11C for null
// bytes with a nonzero length, 0xE11B under 6 bytes. The reader stands at
// the version.
CryptoStatus kpb_Begin(KpbReader* r, uint32_t length, const uint8_t* blob);
// Opens a blob of `version`: 0xE11C for null bytes with a nonzero length,
// 0xE11B under 6 bytes, 0x3011 for another version word. The reader stands
// after the version.
CryptoStatus kpb_Open(KpbReader* r, uint32_t length, const uint8_t* blob, uint32_t version);
// Header words; the caller has made sure they fit (every header fits in the
// 6 bytes kpb_Open demands).
uint32_t kpb_GetU16(KpbReader* r);
uint32_t kpb_GetU32(KpbReader* r);
// The next field: 0xE11E when fewer than 2 bytes are left or its length runs
// past the end. An absent field gives length 0 and null bytes.
CryptoStatus kpb_GetField(KpbReader* r, uint32_t* length, const uint8_t** bytes);

#endif
