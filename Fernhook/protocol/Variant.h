#ifndef CORVANE_FERNHOOK_VARIANT_H
#define CORVANE_FERNHOOK_VARIANT_H

// Typed values of the sync protocol: each knows its type code, its wire size,
// how to move itself over the gateway message streams and its log text.
// Malformed input raises a plain std::exception (see WireFormat.h).
#include <stdint.h>

#include <memory>
#include <string>

#include "MGStreams.h"
#include "RefPtr.h"
#include "TextFile.h"
#include "WireFormat.h"

// The type codes (OLE Automation variant types; 0x2000 marks an array).
namespace VariantType {
constexpr int Empty = 0x0000;
constexpr int Short = 0x0002;
constexpr int Int = 0x0003;
constexpr int Double = 0x0005;
constexpr int Date = 0x0007;
constexpr int String = 0x0008;
constexpr int Bool = 0x000B;
constexpr int UChar = 0x0011;
constexpr int Array = 0x2000;
constexpr int ShortArray = 0x2002;
constexpr int IntArray = 0x2003;
constexpr int DoubleArray = 0x2005;
constexpr int DateArray = 0x2007;
constexpr int StringArray = 0x2008;
constexpr int BoolArray = 0x200B;
constexpr int ByteArray = 0x2011;
}  // namespace VariantType

class CVariant {
public:
    virtual ~CVariant() {}

    // Bytes that write produces (the value only, without the type code).
    virtual int getSize() const = 0;
    // Replaces the value with one read from the stream.
    virtual void read(CMGInputStream& in) = 0;
    virtual void write(CMGOutputStream& out) const = 0;
    virtual std::string toString() const = 0;
    // The wire form of strings; only string values take it.
    virtual void setEncoding(int) {}

    int getType() const { return m_type; }
    // A deep copy of the same class; a spilled byte array is shared through
    // a new hard link. A type code outside the factory's raises the
    // exception.
    std::unique_ptr<CVariant> clone() const;

protected:
    explicit CVariant(int type) : m_type(type) {}
    CVariant(const CVariant&) = default;
    CVariant& operator=(const CVariant&) = default;

private:
    int32_t m_type;
};

// How each scalar type travels; arrays of a scalar use the same element form.
template <typename T>
struct VariantTraits;

template <>
struct VariantTraits<short> {
    static constexpr int TYPE = VariantType::Short;
    static constexpr int SIZE = 2;
    static void Write(CMGOutputStream& out, short value) { WriteInt16(out, value); }
    static short Read(CMGInputStream& in) { return ReadInt16(in); }
};

template <>
struct VariantTraits<unsigned char> {
    static constexpr int TYPE = VariantType::UChar;
    static constexpr int SIZE = 1;
    static void Write(CMGOutputStream& out, unsigned char value) { WriteUInt8(out, value); }
    static unsigned char Read(CMGInputStream& in) { return ReadUInt8(in); }
};

template <>
struct VariantTraits<int> {
    static constexpr int TYPE = VariantType::Int;
    static constexpr int SIZE = 4;
    static void Write(CMGOutputStream& out, int value)
    {
        WriteUInt32(out, static_cast<uint32_t>(value));
    }
    static int Read(CMGInputStream& in) { return static_cast<int>(ReadUInt32(in)); }
};

// Doubles travel as their IEEE 754 bit pattern.
template <>
struct VariantTraits<double> {
    static constexpr int TYPE = VariantType::Double;
    static constexpr int SIZE = 8;
    static void Write(CMGOutputStream& out, double value);
    static double Read(CMGInputStream& in);
};

// 16 bits: 0xFFFF for true; any non-zero word reads as true.
template <>
struct VariantTraits<bool> {
    static constexpr int TYPE = VariantType::Bool;
    static constexpr int SIZE = 2;
    static void Write(CMGOutputStream& out, bool value) { WriteUInt16(out, value ? 0xFFFF : 0); }
    static bool Read(CMGInputStream& in) { return ReadUInt16(in) != 0; }
};

// A value as the logs print it: a number, also for 8-bit values and booleans.
template <typename T>
int DumpInt(T value)
{
    return static_cast<int>(value);
}
// Doubles lose their fraction; beyond the int range they are held at its
// ends, and NaN prints 0.
int DumpInt(double value);

template <typename T>
class TVariant : public CVariant {
public:
    TVariant() : CVariant(VariantTraits<T>::TYPE), m_value() {}
    explicit TVariant(T value) : CVariant(VariantTraits<T>::TYPE), m_value(value) {}

    T getValue() const { return m_value; }
    void setValue(T value) { m_value = value; }

    int getSize() const override { return VariantTraits<T>::SIZE; }
    void read(CMGInputStream& in) override { m_value = VariantTraits<T>::Read(in); }
    void write(CMGOutputStream& out) const override { VariantTraits<T>::Write(out, m_value); }
    // A number, also for an 8-bit value.
    std::string toString() const override { return std::to_string(DumpInt(m_value)); }

private:
    T m_value;
};

// No value: two zero bytes on the wire, ignored when read.
class CEmptyVariant : public CVariant {
public:
    CEmptyVariant() : CVariant(VariantType::Empty) {}

    int getSize() const override { return 2; }
    void read(CMGInputStream& in) override { ReadUInt16(in); }
    void write(CMGOutputStream& out) const override { WriteUInt16(out, 0); }
    std::string toString() const override { return "<empty>"; }
};

// A text with its wire-form selector: 0 counted, 1 marked, other UTF-16.
// A long text read in form 0 lies in a spill file instead of memory, and a
// text to send can be a file (a mail body of many megabytes either way):
// written from it a piece at a time, and read into memory only when its
// whole text is asked for.
class CStringVariant : public CVariant {
public:
    // The most bytes of a text that its log text shows.
    static constexpr size_t kLogBytes = 256;

    CStringVariant() : CVariant(VariantType::String), m_encoding(0) {}
    CStringVariant(const std::string& text, int encoding)
        : CVariant(VariantType::String), m_encoding(encoding), m_text(text)
    {
    }

    // The whole text; one in a file is read into memory first.
    const std::string& getString() const;
    // A new text keeps the selector.
    void setString(const std::string& text)
    {
        m_text = text;
        m_file.Release();
    }
    // The text is the file's (shared with every copy of the value).
    void setFile(const CRefPtr<CTextFile>& file);
    // The file that holds the text, or null for a text in memory.
    const CTextFile* getFile() const { return m_file.Get(); }
    int getEncoding() const { return m_encoding; }
    void setEncoding(int encoding) override { m_encoding = encoding; }

    int getSize() const override;
    void read(CMGInputStream& in) override;
    void write(CMGOutputStream& out) const override;
    // The text, a long one cut to its first kLogBytes with its length said.
    std::string toString() const override;

    // Byte by byte as unsigned bytes, a prefix before the longer text.
    bool operator<(const CStringVariant& other) const { return getString() < other.getString(); }
    bool operator==(const CStringVariant& other) const { return getString() == other.getString(); }
    bool operator!=(const CStringVariant& other) const { return getString() != other.getString(); }

private:
    // First, where it takes no room of its own beside the type code.
    int m_encoding;
    // Filled from the file on the first getString of a text in a file.
    mutable std::string m_text;
    CRefPtr<CTextFile> m_file;
};

// A wire size as the values report it; one beyond int is malformed.
int CheckedSize(size_t size);

#endif
