#ifndef CORVANE_IO_BASE64_H
#define CORVANE_IO_BASE64_H

#include "ByteArray.h"
#include "OutputStream.h"
#include "Results.h"

// Base64 with the program's own alphabet: '+' for 62 and '-' (not '/') for
// 63, '=' as the pad. The text carries no line breaks.
class CBase64 {
public:
    // The program's own alphabet is what the gateway expects; the standard
    // one ('/' for 63) is for text that leaves through mail.
    enum class Alphabet { Program, Standard };

    static const char pem_array[64];
    static const char standard_array[64];

    // Decodes the text in groups of four characters. A character outside the
    // alphabet (white space and line breaks too) counts as the value 0 and
    // takes its place in the group; each '=' takes one byte off its group. A
    // trailing group of two or three characters gives one or two bytes; a
    // trailing single character is ignored.
    //
    // The decoding is done in place: afterwards `in` holds the decoded bytes
    // at its front. *out becomes a new array with a copy of them (null for a
    // null `in`). Returns the decoded length.
    static long Decode(CByteArray* in, CByteArray** out);

    // Writes a non-empty text to the debug log.
    static void Debug(const char* text);
};

// The stateless encoder, one instance for the whole program.
class CBase64Encoder {
public:
    static CBase64Encoder* m_Instance;

    // Hooks of the framework utilities' start-up and shut-down.
    static DSRESULT Initialize() { return 0; }
    static DSRESULT Terminate() { return 0; }
    static DSRESULT CreateInstance();
    static void DestroyInstance();
    static CBase64Encoder* GetInstance() { return m_Instance; }

    // The text of the whole array as a new array (no terminator). A null
    // array encodes as an empty one. Returns the first write error.
    DSRESULT Encode(CByteArray* in, CByteArray** out);
    // The text of len bytes written to out; the output's byte counter is
    // told how many input bytes each group of four characters consumed.
    DSRESULT EncodeTo(const unsigned char* data, long len, COutputStream* out,
                      CBase64::Alphabet alphabet = CBase64::Alphabet::Program);
};

#endif
