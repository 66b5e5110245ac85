#ifndef CORVANE_TESTS_FRAMEWORK_PUSHTESTDOUBLES_H
#define CORVANE_TESTS_FRAMEWORK_PUSHTESTDOUBLES_H

// The gateway's push decoder and the sequence store as the push processor's
// tests script them.
#include <map>
#include <string>

#include "PushProcessor.h"

// Answers each encoded text with its scripted decoding; anything else fails.
class ScriptedPushDecoder : public CPushDecoder {
public:
    bool DecodePush(const char* text, std::string& decoded) override
    {
        ++m_Calls;
        auto found = m_Answers.find(text);
        if (found == m_Answers.end())
            return false;
        decoded = found->second;
        return true;
    }
    std::map<std::string, std::string> m_Answers;
    int m_Calls = 0;
};

class MemorySequenceStore : public CPushSequenceStore {
public:
    bool Load(std::string& text) override
    {
        text = m_Text;
        return m_Available;
    }
    bool Save(const std::string& text) override
    {
        if (!m_Available)
            return false;
        m_Text = text;
        return true;
    }
    std::string m_Text;
    bool m_Available = true;
};

#endif
