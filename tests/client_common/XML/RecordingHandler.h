#ifndef CORVANE_TESTS_XML_RECORDINGHANDLER_H
#define CORVANE_TESTS_XML_RECORDINGHANDLER_H

#include <memory>
#include <string>
#include <vector>

#include "ByteArrayInputStream.h"
#include "DTDImplementor.h"
#include "StackImplementor.h"

// The document types of the XML tests: a main one and a second one of the
// same family (public identifier) on another code page and namespace.
struct TestDTDs {
    TestDTDs() : main("urn:test", "-//TEST//DTD T 1.0//EN", 1, 7), other("urn:other", "-//TEST//DTD T 1.0//EN", 2, 8)
    {
        const char* names[] = {"root", "item", "name", "value", "list", "id", "kind", "blob"};
        for (int i = 0; i < 8; ++i)
            main.AddTag(names[i], 5 + i);
        other.AddTag("extra", 5);
        other.AddTag("note", 6);
    }
    CDTDImplementor main;
    CDTDImplementor other;
};

// Records every completed element as one line:
//   <tag>[!] [(name=value,...)] [="content"]
// where ! marks an empty tag. It can end the parse at a chosen tag.
class CRecordingHandler : public CStackImplementor {
public:
    explicit CRecordingHandler(CDTDImplementor* dtd, CDTDImplementor* second = nullptr) : CStackImplementor(dtd)
    {
        if (second)
            m_DTDs.Add(second);
    }
    DSRESULT Process(CStack<CTag*>&, CTag* tag, bool* done) override
    {
        std::unique_ptr<CTag> owned(tag);
        std::string line =
            std::to_string(tag->GetDTD() ? tag->GetDTD()->GetDTDId() : -1) + ":" + std::to_string(tag->GetTag());
        if (tag->IsEmpty())
            line += "!";
        CAttributes* attributes = tag->GetAttributes();
        if (attributes && attributes->GetCount() > 0) {
            line += " (";
            for (uint32_t i = 0; i < attributes->GetCount(); ++i) {
                CMGString<char>* name = nullptr;
                CMGString<char>* value = nullptr;
                attributes->GetAt(i, name, value);
                line += std::string(i ? "," : "") + Text(name) + "=" + Text(value);
            }
            line += ")";
        }
        if (!tag->IsEmpty()) {
            std::unique_ptr<CByteArray> bytes(tag->GetByteArray());
            if (bytes)
                line += " =\"" +
                        std::string(reinterpret_cast<const char*>(bytes->GetData()),
                                    static_cast<size_t>(bytes->GetLength())) +
                        "\"";
        }
        m_Lines.push_back(line);
        if (tag->GetTag() == m_DoneAt)
            *done = true;
        return 0;
    }
    static std::string Text(const CMGString<char>* s)
    {
        if (s == nullptr || s->IsNull())
            return "(null)";
        char* copy = nullptr;
        s->GetCopy(&copy);
        std::string text(copy);
        delete[] copy;
        return text;
    }
    uint32_t OpenTags() { return GetTagStack().GetCount(); }

    std::vector<std::string> m_Lines;
    int32_t m_DoneAt = -1;
};

inline CByteArray ArrayOf(const std::string& bytes)
{
    return CByteArray(reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())),
                      static_cast<long>(bytes.size()), true);
}

inline std::string StringOf(const CByteArray& array)
{
    return std::string(reinterpret_cast<const char*>(array.GetData()), static_cast<size_t>(array.GetLength()));
}

#endif
