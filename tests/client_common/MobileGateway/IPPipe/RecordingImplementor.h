#ifndef CORVANE_TESTS_IPPIPE_RECORDINGIMPLEMENTOR_H
#define CORVANE_TESTS_IPPIPE_RECORDINGIMPLEMENTOR_H

// Records the items a frame reader hands on, descending into container
// values through the reader itself, as the pipe's own implementor does. The
// record is the one-line text form the gateway simulator's codec shares:
// NAME=hex for a value, NAME(item,item) for a container.
#include <set>
#include <string>
#include <vector>

#include "ByteArrayInputStream.h"
#include "FramePipe.h"
#include "IPPipeParser.h"

class CRecordingImplementor : public CIPPipeImplementor {
public:
    enum Descent {
        // Names of the container set; an error inside is the frame's error.
        CONTAINERS_STRICT,
        // Names of the container set; a value that does not read as items
        // is recorded as a value (as the simulator's codec does).
        CONTAINERS_LENIENT,
        // Every value, leniently.
        EVERY_VALUE,
    };

    struct Item {
        std::string name;
        std::string value;
        long valueLength;
        long readLength;
    };

    explicit CRecordingImplementor(Descent descent = CONTAINERS_STRICT) : m_Descent(descent) {}

    void Reset() override
    {
        ++m_Resets;
        m_Text.clear();
        m_Items.clear();
        m_Counts.assign(1, 0);
    }

    DSRESULT HandleTag(const char* name, CByteArray* value, long valueLength, long readLength,
                       CStringBuffer<char>* log) override
    {
        m_Items.push_back({name, BytesOf(value), valueLength, readLength});
        if (m_Counts.back()++ > 0)
            m_Text += ",";
        size_t mark = m_Text.size();
        if (ShouldDescend(name)) {
            m_Text += name;
            m_Text += "(";
            m_Counts.push_back(0);
            CByteArrayInputStream inner(value);
            DSRESULT result = CIPPipeParser::ReadTags(inner, *this, log);
            m_Counts.pop_back();
            if (result == 0) {
                m_Text += ")";
                return 0;
            }
            if (m_Descent == CONTAINERS_STRICT)
                return result;
            m_Text.resize(mark);
        }
        m_Text += name;
        m_Text += "=";
        m_Text += ToHex(BytesOf(value));
        return 0;
    }

    const std::string& Text() const { return m_Text; }
    const std::vector<Item>& Items() const { return m_Items; }
    int Resets() const { return m_Resets; }

private:
    bool ShouldDescend(const std::string& name) const
    {
        static const std::set<std::string> kContainers = {
            "CON", "AUTH", "MSG", "TST", "DEF", "RCN", "CRED", "CRED1", "CRED2", "CRED3",
            "CRED4", "CRED5", "CRED6", "CRED7", "CRED8", "CRED9", "CRED10"};
        return m_Descent == EVERY_VALUE || kContainers.count(name) > 0;
    }

    Descent m_Descent;
    std::string m_Text;
    std::vector<Item> m_Items;
    std::vector<int> m_Counts = {0};
    int m_Resets = 0;
};

#endif
