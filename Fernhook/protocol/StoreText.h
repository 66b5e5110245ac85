#ifndef CORVANE_FERNHOOK_STORETEXT_H
#define CORVANE_FERNHOOK_STORETEXT_H

// The mail store keeps the field values of mail items as text and turns them
// back into typed values when they are sent. Array texts end every element
// with "^"; the byte escape keeps control bytes, quotes and the separator out
// of the stored text.
#include <stddef.h>

#include <memory>
#include <string>

#include "Variant.h"

// The store text of a value; kinds without a text form give the empty text.
std::string VariantToStoreText(const CVariant& value);
// A new value of the type code made from its store text, or none for a type
// code without a text form (and for the empty texts of some kinds). No text
// is refused: numbers that do not parse give 0.
std::unique_ptr<CVariant> StoreTextToVariant(int type, const std::string& text);

// 0x00, 0x01, 0x27 and 0x5E become 0x01 and the byte plus 1.
std::string EscapeStoreText(const unsigned char* bytes, size_t length);
// Up to the first NUL: 0x01 is dropped and the byte after it taken minus 1;
// a 0x01 with nothing after it ends the text. Returns the bytes produced.
size_t UnescapeStoreText(const std::string& text, std::string& output);

#endif
