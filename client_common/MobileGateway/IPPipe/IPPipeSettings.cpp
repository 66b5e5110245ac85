/*
 * Puts the pipe's own answers in front of the framework's settings. A text read tries
 * ChannelAnswer first and turns to Route when that gives null; number and array calls and all
 * writes go straight to Route, which picks the restricted or the underlying settings. Route is
 * asked on each call, so the choice follows the pipe's current kind of connection. Where Route
 * finds no settings, the call reports SYSTEM_NULLPOINTER.
 */
#include "IPPipeSettings.h"

namespace {

const char kFile[] = "MobileGateway/IPPipe/IPPipeSettings";

struct ChannelText {
    SettingID id;
    const char* text;
};

// The HTTP channel's fixed settings, which the pipe answers itself.
const ChannelText kChannelTexts[] = {
    {0x22000004, "sgdiag/healthcheck.html"},
    {0x22000009, "PipeReceive.html"},
    {0x2200000A, "PipeTransmit.html"},
    {0x2200000B, "POST"},
};

}  // namespace

CIPPipeSettings::CIPPipeSettings(CIPPipeSettingsOwner* pipe, CSettingsInterface* underlying)
    : m_Pipe(pipe), m_Underlying(underlying)
{
}

DSRESULT CIPPipeSettings::GetServerSettings(CSettingsInterface*& settings)
{
    // The caller must pass a null pointer in; anything else is refused and left untouched. What it
    // gets is borrowed and must not be deleted.
    if (settings != nullptr)
        return DSREPORT(kFile, __LINE__, SYSTEM_ERROR);
    settings = m_Underlying;
    return 0;
}

CSettingsInterface* CIPPipeSettings::Route(SettingID id)
{
    // Memory serves the id only when all three conditions hold. With no pipe, an ordinary
    // connection or an id outside Serves, the result is m_Underlying, which may be null, so each
    // caller tests it.
    if (m_Pipe && m_Pipe->IsRestrictedConnection() && CIPPipeRestrictedSettings::Serves(id))
        return &m_Restricted;
    return m_Underlying;
}

CMGString<char>* CIPPipeSettings::ChannelAnswer(SettingID id)
{
    if (id == kDestinationSetting) {
        // With no pipe or no destination this gives null, and the text read then goes on to Route.
        // The copy lets the caller delete its string while the pipe keeps its own.
        const CMGString<char>* destination = m_Pipe ? m_Pipe->GetDestination() : nullptr;
        return destination ? new CMGString<char>(*destination) : nullptr;
    }
    for (const ChannelText& channel : kChannelTexts)
        if (channel.id == id)
            return new CMGString<char>(channel.text);
    return nullptr;
}

DSRESULT CIPPipeSettings::BeginChanges()
{
    return m_Underlying ? m_Underlying->BeginChanges() : DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
}

DSRESULT CIPPipeSettings::EndChanges()
{
    return m_Underlying ? m_Underlying->EndChanges() : DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
}

DSRESULT CIPPipeSettings::GetSetting(SettingID id, uint32_t& value)
{
    CSettingsInterface* settings = Route(id);
    return settings ? settings->GetSetting(id, value) : DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
}

DSRESULT CIPPipeSettings::GetSetting(SettingID id, CByteArray*& value)
{
    CSettingsInterface* settings = Route(id);
    return settings ? settings->GetSetting(id, value) : DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
}

DSRESULT CIPPipeSettings::GetSetting(SettingID id, CMGString<char>*& value)
{
    if (CMGString<char>* answer = ChannelAnswer(id)) {
        value = answer;
        return 0;
    }
    CSettingsInterface* settings = Route(id);
    return settings ? settings->GetSetting(id, value) : DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
}

DSRESULT CIPPipeSettings::SetSetting(SettingID id, uint32_t value)
{
    CSettingsInterface* settings = Route(id);
    return settings ? settings->SetSetting(id, value) : DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
}

DSRESULT CIPPipeSettings::SetSetting(SettingID id, CByteArray* value)
{
    CSettingsInterface* settings = Route(id);
    return settings ? settings->SetSetting(id, value) : DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
}

// Channel ids are not held back here: a write to 0x2200000B goes to the routed settings, yet a
// later text read still gives "POST" from the table.
DSRESULT CIPPipeSettings::SetSetting(SettingID id, CMGString<char>* value)
{
    CSettingsInterface* settings = Route(id);
    return settings ? settings->SetSetting(id, value) : DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
}

DSRESULT CIPPipeSettings::PrvHasSetting(SettingID id, bool& has)
{
    // The table ids count as present whatever the routed settings hold, in step with the text read
    // that answers them.
    for (const ChannelText& channel : kChannelTexts) {
        if (channel.id == id) {
            has = true;
            return 0;
        }
    }
    CSettingsInterface* settings = Route(id);
    return settings ? settings->PrvHasSetting(id, has) : DSREPORT(kFile, __LINE__, SYSTEM_NULLPOINTER);
}
