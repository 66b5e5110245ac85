#ifndef CORVANE_FRAMEWORK_PUSHPROCESSOR_H
#define CORVANE_FRAMEWORK_PUSHPROCESSOR_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <string>
#include <utility>
#include <vector>

#include "Results.h"

// Turns an encoded push (a Z token's value) into token text; the framework
// asks the gateway.
class CPushDecoder {
public:
    virtual ~CPushDecoder() {}
    // False when the push could not be decoded.
    virtual bool DecodePush(const char* text, std::string& decoded) = 0;
};

// Where the recently seen push sequence numbers are kept as text.
class CPushSequenceStore {
public:
    virtual ~CPushSequenceStore() {}
    // False when the store cannot be read (every number then counts as seen).
    virtual bool Load(std::string& text) = 0;
    virtual bool Save(const std::string& text) = 0;
};

// Reads a command line token by token: a tag character, its value, then '/'
// and the tag again. "//" inside a value is kept as it stands; a token
// without its closing '/' and tag runs to the end.
class CPushTokenizer {
public:
    CPushTokenizer(const char* text, size_t length) : m_Text(text), m_Length(text ? length : 0), m_Position(0) {}
    explicit CPushTokenizer(const std::string& text) : CPushTokenizer(text.data(), text.size()) {}

    // False at the end; an empty value is no value.
    bool NextToken(char& tag, std::string& value);

private:
    const char* m_Text;
    size_t m_Length;
    size_t m_Position;
};

// The push sequence numbers seen within the last hour, with the time each
// was seen. Text form: "time,sequence" pairs joined by ';'.
class CPushSequenceList {
public:
    static constexpr time_t kKeepSeconds = 3600;

    // Pairs with a missing or non-numeric part are skipped.
    void Parse(const std::string& text);
    std::string Format() const;
    bool Contains(uint32_t sequence) const;
    void Add(uint32_t sequence, time_t now);
    // Every entry seen an hour or more ago goes.
    void RemoveExpired(time_t now);
    size_t GetCount() const { return m_Entries.size(); }

private:
    std::vector<std::pair<uint32_t, int64_t>> m_Entries;
};

// Checks and rewrites a sync request's command line before it waits as a
// delayed sync: cuts out an embedded sync-log command, checks the version,
// refuses pushes seen before, reads the content flags, expands nested
// encoded pushes and rebuilds the command line the sync runs with.
class CPushProcessor {
public:
    // Nested encoded pushes are expanded this deep at most.
    static constexpr int kMaxNesting = 4;
    // A command line (or decoded push) longer than this is refused.
    static constexpr size_t kMaxCommandLine = 32 * 1024;
    static constexpr DSRESULT kNoSync = 2;

    CPushProcessor(CPushDecoder* decoder, CPushSequenceStore* sequences)
        : m_Decoder(decoder), m_Sequences(sequences)
    {
    }

    // 0 with the rebuilt command line (none for an empty text), or kNoSync
    // when the push yields no sync (logged).
    DSRESULT PreprocessPush(uint32_t syncFlags, const char* text, std::string& commandLine, bool& hasCommandLine);
    // The values of every C token, joined; whether there was one.
    static bool ParseCoreCommandLine(const char* text, std::string& coreCommand);
    // Whether a waiting entry may run now: always on this platform.
    static DSRESULT CanRunEntry(uint32_t syncFlags, const char* commandLine);

private:
    struct Pass;

    bool ProcessTokens(CPushTokenizer& tokens, Pass& pass, int depth);
    bool IsNewSequence(uint32_t sequence);
    void StoreSequence(uint32_t sequence);

    CPushDecoder* m_Decoder;
    CPushSequenceStore* m_Sequences;
};

#endif
