#include "TestSettings.h"

namespace {

// The name under which failed reads are reported.
const char kFile[] = "TestSettings";

}  // namespace

CTestSettings::Entry::Entry(SettingID id, uint32_t number)
    : m_Kind(kInteger), m_ID(id), m_Number(number), m_Bytes(nullptr), m_Text(nullptr)
{
}

CTestSettings::Entry::Entry(SettingID id, const CByteArray& bytes)
    : m_Kind(kByteArray), m_ID(id), m_Number(0), m_Bytes(new CByteArray(bytes)), m_Text(nullptr)
{
}

CTestSettings::Entry::Entry(SettingID id, const CMGString<char>& text)
    : m_Kind(kString), m_ID(id), m_Number(0), m_Bytes(nullptr), m_Text(new CMGString<char>(text))
{
}

CTestSettings::Entry::~Entry()
{
    delete m_Bytes;
    delete m_Text;
}

CTestSettings::CTestSettings() : m_Entries(0)
{
}

CTestSettings::~CTestSettings()
{
    m_Entries.DeleteAll();
}

CTestSettings::Entry* CTestSettings::Find(SettingID id, int kind) const
{
    for (uint32_t i = 0; i < m_Entries.GetCount(); ++i) {
        Entry* entry = nullptr;
        m_Entries.GetAt(i, entry);
        if (entry->m_ID == id && (kind == 0 || entry->m_Kind == kind))
            return entry;
    }
    return nullptr;
}

void CTestSettings::Remove(SettingID id)
{
    for (uint32_t i = 0; i < m_Entries.GetCount(); ++i) {
        Entry* entry = nullptr;
        m_Entries.GetAt(i, entry);
        if (entry->m_ID == id) {
            m_Entries.RemoveAt(i);
            delete entry;
            return;
        }
    }
}

DSRESULT CTestSettings::PrvHasSetting(SettingID id, bool& has)
{
    has = Find(id) != nullptr;
    return 0;
}

DSRESULT CTestSettings::PrvGetSetting(SettingID id, uint32_t& value)
{
    Entry* entry = Find(id, kInteger);
    if (entry == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    value = entry->m_Number;
    return 0;
}

DSRESULT CTestSettings::PrvGetSetting(SettingID id, CByteArray*& value)
{
    value = nullptr;
    Entry* entry = Find(id, kByteArray);
    if (entry == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    value = new CByteArray(*entry->m_Bytes);
    return 0;
}

DSRESULT CTestSettings::PrvGetSetting(SettingID id, CMGString<char>*& value)
{
    value = nullptr;
    Entry* entry = Find(id, kString);
    if (entry == nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
    value = new CMGString<char>(*entry->m_Text);
    return 0;
}

DSRESULT CTestSettings::PrvSetSetting(SettingID id, uint32_t value)
{
    bool changed = true;
    if (Find(id) != nullptr) {
        // A value of another type reads as 0.
        uint32_t stored = 0;
        PrvGetSetting(id, stored);
        changed = stored != value;
    }
    Remove(id);
    m_Entries.Add(new Entry(id, value));
    if (changed)
        NotifySettingChanged(id);
    return 0;
}

bool CTestSettings::Holds(const Entry& entry, const CByteArray& value)
{
    return entry.m_Kind == kByteArray && entry.m_Bytes->IsEqual(value);
}

bool CTestSettings::Holds(const Entry& entry, const CMGString<char>& value)
{
    return entry.m_Kind == kString && entry.m_Text->Equals(value);
}

template <class Value>
DSRESULT CTestSettings::Store(SettingID id, const Value* value)
{
    Entry* stored = Find(id);
    bool changed = value ? stored == nullptr || !Holds(*stored, *value) : stored != nullptr;
    Remove(id);
    if (value != nullptr)
        m_Entries.Add(new Entry(id, *value));
    if (changed)
        NotifySettingChanged(id);
    return 0;
}

DSRESULT CTestSettings::PrvSetSetting(SettingID id, CByteArray* value)
{
    return Store(id, value);
}

DSRESULT CTestSettings::PrvSetSetting(SettingID id, CMGString<char>* value)
{
    return Store(id, value);
}
