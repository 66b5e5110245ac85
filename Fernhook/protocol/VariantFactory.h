#ifndef CORVANE_FERNHOOK_VARIANTFACTORY_H
#define CORVANE_FERNHOOK_VARIANTFACTORY_H

// Typed values on the wire: a 16-bit type code, then the value. The factory
// table names every type code the protocol knows; any other is malformed.
#include <stdint.h>

#include <memory>

#include "MGStreams.h"
#include "Variant.h"

struct VariantFactoryEntry {
    int32_t type;
    CVariant* (*create)();
};

constexpr int kVariantFactoryRows = 15;
extern const VariantFactoryEntry VariantFactoryTable[kVariantFactoryRows];

// A new value of the class the type code read names. selector is the string
// form a string value (code 8) is read in; string arrays keep their own.
// An unknown code is logged and raises the exception after its two bytes.
std::unique_ptr<CVariant> ReadVariant(CMGInputStream& in, int selector);
// The type code, then the value; a string value keeps its selector.
void WriteVariant(CMGOutputStream& out, const CVariant& value);

#endif
