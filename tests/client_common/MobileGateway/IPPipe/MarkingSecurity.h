/*
 * Implements the pipe's security interface with plain text marks, so a test can read from the
 * bytes which operation was applied. The public overrides are thin: they pass their own name to a
 * private helper, which records the call through Call and gets back the code set for that name, or
 * 0. Only on 0 does a helper produce output. The mode decides whether pipe and message data are
 * marked or merely copied.
 */
#ifndef CORVANE_TESTS_IPPIPE_MARKINGSECURITY_H
#define CORVANE_TESTS_IPPIPE_MARKINGSECURITY_H

// A stand-in for the gateway's security object whose ciphers are visible,
// reversible marks: P(x) for the RSA envelope, S(x) for pipe data, N(x) for
// the message layer's decipher without a nonce. The gateway simulator
// applies and undoes the same marks. Every key, nonce and decipher is
// recorded in order, and any operation can be made to fail.
#include <map>
#include <string>
#include <vector>

#include "ByteArray.h"
#include "PipeSecurity.h"

class CMarkingSecurity : public CPipeSecurity {
public:
    explicit CMarkingSecurity(int32_t mode = 0) : m_Mode(mode) {}

    void SetMode(int32_t mode) override { m_Mode = mode; }
    int32_t GetMode() override { return m_Mode; }
    bool IsEnabled() override { return m_Mode != 0; }
    DSRESULT InitKeys() override { return Call("InitKeys", ""); }
    DSRESULT InitSessionKeys() override { return Call("InitSessionKeys", ""); }
    // Has no result to return, so a code set for Reset has no effect beyond the recorded call.
    void Reset() override { Call("Reset", ""); }
    bool NeedsFullKeyExchange() override { return true; }
    bool HasServerSessionKey() override { return false; }

    DSRESULT GetSessionPublicKey(CByteArray*& key) override { return GetKey("GetSessionPublicKey", m_SessionKey, key); }
    DSRESULT GetPublicKey(CByteArray*& key) override { return GetKey("GetPublicKey", m_PublicKey, key); }
    // The three server key setters only read their argument and leave it to the caller, unlike the
    // nonce setters, which delete theirs.
    DSRESULT SetServerSessionKey(CByteArray* key) override { return Call("SetServerSessionKey", Text(key)); }
    DSRESULT SetServerKey(CByteArray* key) override { return Call("SetServerKey", Text(key)); }
    DSRESULT SetServerRSAKey(CByteArray* key) override { return Call("SetServerRSAKey", Text(key)); }
    DSRESULT SetClientNonce(CByteArray* nonce) override { return Take("SetClientNonce", nonce); }
    DSRESULT SetServerNonce(CByteArray* nonce) override { return Take("SetServerNonce", nonce); }

    // Marks in every mode; the mode governs only the pipe data and message operations below.
    DSRESULT EncryptPGP(CByteArray* in, CByteArray*& out) override { return Mark("EncryptPGP", 'P', in, out); }
    DSRESULT EncryptPipeData(CByteArray* in, CByteArray*& out) override
    {
        // With mode 0 the caller still gets a new array to own, and the call is recorded under the
        // same name.
        return IsEnabled() ? Mark("EncryptPipeData", 'S', in, out) : Copy("EncryptPipeData", in, out);
    }
    DSRESULT DecryptPipeData(CByteArray* in, CByteArray*& out) override
    {
        return IsEnabled() ? Unmark("DecryptPipeData", 'S', in, out) : Copy("DecryptPipeData", in, out);
    }
    DSRESULT DecryptMG(CByteArray* in, CByteArray*& out) override
    {
        return IsEnabled() ? Unmark("DecryptMG", 'N', in, out) : Copy("DecryptMG", in, out);
    }

    // Operation name to the code it fails with.
    std::map<std::string, DSRESULT> m_Failures;
    // "Operation(argument)" for every call, in order.
    std::vector<std::string> m_Calls;
    // Own public keys; empty: none.
    std::string m_SessionKey = "SKEY";
    std::string m_PublicKey = "MKEY";

private:
    // Null and empty both become an empty string, so the call record cannot tell them apart.
    static std::string Text(const CByteArray* value)
    {
        if (value == nullptr || value->IsEmpty())
            return std::string();
        return std::string(reinterpret_cast<const char*>(value->GetData()), static_cast<size_t>(value->GetLength()));
    }
    static CByteArray* New(const std::string& bytes)
    {
        return new CByteArray(reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())),
                              static_cast<long>(bytes.size()), true);
    }

    DSRESULT Call(const char* operation, const std::string& argument)
    {
        // Recorded before the failure lookup, so a call that is made to fail still appears in the
        // sequence.
        m_Calls.push_back(std::string(operation) + "(" + argument + ")");
        auto failure = m_Failures.find(operation);
        return failure == m_Failures.end() ? 0 : failure->second;
    }
    DSRESULT GetKey(const char* operation, const std::string& own, CByteArray*& key)
    {
        key = nullptr;
        DSRESULT result = Call(operation, "");
        // Without an own key the call succeeds and key stays null, so callers need to check both
        // the result and the pointer.
        if (result == 0 && !own.empty())
            key = New(own);
        return result;
    }
    DSRESULT Take(const char* operation, CByteArray* value)
    {
        DSRESULT result = Call(operation, Text(value));
        // Ownership passes to this object even when the call fails; a caller must not use or
        // delete the nonce afterwards.
        delete value;
        return result;
    }
    DSRESULT Mark(const char* operation, char letter, CByteArray* in, CByteArray*& out)
    {
        // Cleared first, so a failing call leaves null rather than the caller's old pointer.
        out = nullptr;
        DSRESULT result = Call(operation, Text(in));
        if (result == 0)
            out = New(std::string(1, letter) + "(" + Text(in) + ")");
        return result;
    }
    DSRESULT Copy(const char* operation, CByteArray* in, CByteArray*& out)
    {
        out = nullptr;
        DSRESULT result = Call(operation, Text(in));
        if (result == 0)
            out = New(Text(in));
        return result;
    }
    // Removes one outer mark if it carries the expected letter: with S, "S(abc)" gives "abc" and
    // "S(N(x))" gives "N(x)", while "N(x)" fails to decrypt.
    DSRESULT Unmark(const char* operation, char letter, CByteArray* in, CByteArray*& out)
    {
        out = nullptr;
        DSRESULT result = Call(operation, Text(in));
        if (result != 0)
            return result;
        std::string text = Text(in);
        // The size test comes first and keeps the index and back() reads in range. The shortest
        // valid text is "S()", which yields an empty array.
        if (text.size() < 3 || text[0] != letter || text[1] != '(' || text.back() != ')')
            return SECURITY_FAILEDDECRYPT;
        out = New(text.substr(2, text.size() - 3));
        return 0;
    }

    // Zero means disabled, and any other value enables the marks.
    int32_t m_Mode;
};

#endif
