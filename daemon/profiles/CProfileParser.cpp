/*
 * Applies a profile reply by running two expat passes over one shared element stack. Start tags
 * push an element, text gathers on the top one, and the end tag pops it and acts. When a Data
 * element ends, its decoded text is read by a second parser from inside the first one's handler;
 * the category of the enclosing AppSetting decides whether the inner elements reach the settings
 * interface or a mail store folder. An exception in a handler sets a failure flag that silences
 * both passes. Nothing resets the parser or that flag, so an object takes one document.
 */
#include "CProfileParser.h"

#include <string.h>

#include <glib.h>

#include "CDbAdmin.h"
#include "CLtTransaction.h"
#include "CQXMLogger.h"
#include "FhMailStore.h"
#include "ProfileSettingIDs.h"
#include "ProfileText.h"

namespace {

struct ElementName {
    const char* m_Name;
    int m_ID;
};

// Names of the profile document. Only AppSetting, Data, CONNECTIONPOLICY and
// WebServer act; the others are known and passed over.
const ElementName kElements[] = {
    {"Profile", CProfileParser::kProfile},
    {"AppSetting", CProfileParser::kAppSetting},
    {"Data", CProfileParser::kData},
    {"LogLevel", 4},
    {"TimeZone", 5},
    {"securid", 6},
    {"Device", 7},
    {"CONNECTIONPOLICY", CProfileParser::kConnectionPolicy},
    {"DELETEFILE", 9},
    {"IPPushPort", 10},
    {"IPPushServer", 11},
    {"PUSH", 12},
    {"Language", 13},
    {"WebServer", CProfileParser::kWebServer},
    {"AUTOUPGRADE", 15},
    {"ServerID", 16},
    {"SharedIPPushPort", 17},
    {"SharedIPPushServer", 18},
    {"EnableFileSync", 19},
    {"EnableAppSync", 20},
    {"PimMode", 21},
    {"PublicSite", 22},
    {"AUTHENTICATION", CProfileParser::kAuthentication},
};

// Sync settings of a category 1 settings document, by number.
enum SyncSetting {
    kReadySync = 0,
    kInterval,
    kDays,
    kStartEnd,
    kPush,
    kBattery,
    kInitX,
    kPowerOn,
    kSyncOnX,
    kFirstFailureRetry,
    kSecondFailureRetry,
};

// Indexed by SyncSetting: ApplySyncSetting uses the position of the matching name as the enum
// value, so both lists must keep the same order ("Days" at index 2 is kDays).
const char* const kSyncSettingNames[] = {"ReadySync", "Interval", "Days", "StartEnd", "Push", "Battery",
                                         "InitX", "PowerOn", "SyncOnX", "FirstFailureRetry",
                                         "SecondFailureRetry"};

// EndSettingsElement skips the element of this name, so its attributes are not written as folder
// settings.
const char kSettingsRoot[] = "Quickmarch";

void LogFramework(const char* text)
{
    CQXMLogger::Log(CQXMLogger::kFramework, text);
}

}  // namespace

const std::string* CProfileElement::Attribute(const char* name) const
{
    for (const auto& attribute : m_Attributes)
        if (attribute.first == name)
            return &attribute.second;
    return nullptr;
}

// Only a missing attribute gives the default. One that is present but holds no digits reads as 0,
// so Enabled="" gives 0 where no Enabled at all gives the caller's -1.
bool CProfileElement::IntAttribute(const char* name, int32_t defaultValue, int32_t& value) const
{
    const std::string* text = Attribute(name);
    if (text == nullptr) {
        value = defaultValue;
        return true;
    }
    return ProfileText::ReadInt(*text, value);
}

CProfileParser::CProfileParser(CSettingsInterface& settings)
    : m_Settings(settings), m_Store(nullptr), m_Parser(nullptr), m_SettingsParser(nullptr),
      m_profileCategory(0), m_Failed(false)
{
    try {
        m_Store = CDbAdmin::OpenMailStore(nullptr);
    } catch (const std::exception& e) {
        g_warning("Profile: mail store not opened: %s", e.what());
        m_Store = nullptr;
    }
    // Without a store no parser is made, which is what makes IsReady false and Parse refuse.
    if (m_Store == nullptr)
        return;
    // The encoding given here overrides the one named in the document's own XML declaration.
    m_Parser = XML_ParserCreate("UTF-8");
    if (m_Parser == nullptr) {
        LogFramework("XML Parser could not be created!\n");
        return;
    }
    XML_SetUserData(m_Parser, this);
    XML_SetElementHandler(m_Parser, ProfileStartElement, ProfileEndElement);
    XML_SetCharacterDataHandler(m_Parser, ProfileCharacterHandler);
    InstallGuards(m_Parser);
}

CProfileParser::~CProfileParser()
{
    if (m_Parser)
        XML_ParserFree(m_Parser);
    if (m_Store)
        CDbAdmin::CloseDatabase();
}

// The match is case-sensitive. An unknown name is still pushed by the caller, with id 0, so that
// every end tag finds its own element on the stack.
int CProfileParser::ElementIDOf(const char* name)
{
    for (const ElementName& element : kElements)
        if (strcmp(element.m_Name, name) == 0)
            return element.m_ID;
    return kUnknown;
}

// Category 1 has no folder because its elements go to the settings interface; category 4, for
// example, goes to folder 6. Callers take 0 as "write nothing to the store".
int CProfileParser::FolderOfCategory(int category)
{
    switch (category) {
    case 3:
        return 1;
    case 4:
        return 6;
    case 5:
        return 5;
    case 7:
        return 254;
    default:
        return 0;
    }
}

bool CProfileParser::Parse(const char* text, size_t length)
{
    if (text == nullptr || length == 0 || m_Store == nullptr || m_Parser == nullptr)
        return false;
    // expat takes the length as an int, so a longer text could not be passed on whole.
    if (length > static_cast<size_t>(INT32_MAX))
        return false;
    bool parsed = false;
    try {
        CLtTransaction transaction(fhms_db(m_Store));
        // The text is handed over as the final piece, so a document that ends too early is an
        // error here. A broken settings document inside a Data element does not fail this call;
        // EndData only leaves out its CRC.
        if (XML_Parse(m_Parser, text, static_cast<int>(length), XML_TRUE) == XML_STATUS_OK) {
            parsed = !m_Failed;
        } else if (!m_Failed) {
            // Logged only for expat's own errors: after a caught exception Fail has already logged
            // the cause, and expat would merely report that parsing was aborted.
            CQXMLogger::LogStrings(CQXMLogger::kFramework, "XML error!",
                                   XML_ErrorString(XML_GetErrorCode(m_Parser)), nullptr);
        }
        // Whatever was set before an error stays: the server does not resend
        // what the device already took.
        transaction.Commit();
    } catch (const std::exception& e) {
        CQXMLogger::LogStrings(CQXMLogger::kFramework, "Profiles: caught while parsing", e.what(), nullptr);
        // Clears a true left by the parse, in case the exception came out of the commit.
        parsed = false;
    }
    return parsed;
}

template <typename Step>
void CProfileParser::Guarded(Step step)
{
    // expat may still deliver a few events after it was told to stop; they must not change
    // settings any more.
    if (m_Failed)
        return;
    try {
        step();
    } catch (const std::exception& e) {
        Fail(e.what());
    } catch (...) {
        Fail("unknown exception");
    }
}

void CProfileParser::Fail(const char* what)
{
    m_Failed = true;
    CQXMLogger::LogStrings(CQXMLogger::kFramework, "Profiles: caught while parsing", what, nullptr);
    // A settings pass runs inside an end-tag handler of the profile pass, so stopping the inner
    // parser alone would let the outer document go on.
    if (m_SettingsParser)
        XML_StopParser(m_SettingsParser, XML_FALSE);
    XML_StopParser(m_Parser, XML_FALSE);
}

void CProfileParser::InstallGuards(XML_Parser parser)
{
    XML_SetStartDoctypeDeclHandler(parser, RefuseDoctype);
    XML_SetEntityDeclHandler(parser, RefuseEntity);
}

// Stops the innermost running parser and leaves m_Failed alone. Inside a Data element this rejects
// that part only, and the profile pass carries on with the next element.
void XMLCALL CProfileParser::RefuseDoctype(void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    CProfileParser* self = static_cast<CProfileParser*>(userData);
    g_warning("Profile: document type declaration refused");
    XML_StopParser(self->m_SettingsParser ? self->m_SettingsParser : self->m_Parser, XML_FALSE);
}

void XMLCALL CProfileParser::RefuseEntity(void* userData, const XML_Char*, int, const XML_Char*, int,
                                          const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*)
{
    CProfileParser* self = static_cast<CProfileParser*>(userData);
    g_warning("Profile: entity declaration refused");
    XML_StopParser(self->m_SettingsParser ? self->m_SettingsParser : self->m_Parser, XML_FALSE);
}

void CProfileParser::Push(int id, const XML_Char* name, const XML_Char** attributes, int category)
{
    CProfileElement element;
    element.m_ID = id;
    element.m_Name = name;
    element.m_Category = category;
    // expat passes names and values alternately, ended by a null, and the strings last only for
    // the callback, so they are copied.
    for (const XML_Char** attribute = attributes; attribute && attribute[0] && attribute[1]; attribute += 2)
        element.m_Attributes.emplace_back(attribute[0], attribute[1]);
    m_Stack.push_back(std::move(element));
}

void XMLCALL CProfileParser::ProfileStartElement(void* userData, const XML_Char* name, const XML_Char** attributes)
{
    CProfileParser* self = static_cast<CProfileParser*>(userData);
    self->Guarded([&] {
        const int id = ElementIDOf(name);
        self->Push(id, name, attributes, 0);
        if (id == kAppSetting) {
            int32_t category = 0;
            self->m_profileCategory = self->m_Stack.back().IntAttribute("ID", 0, category) ? category : 0;
        }
    });
}

void XMLCALL CProfileParser::ProfileCharacterHandler(void* userData, const XML_Char* text, int length)
{
    CProfileParser* self = static_cast<CProfileParser*>(userData);
    self->Guarded([&] {
        // Text goes to the innermost open element. What follows a closed child is therefore joined
        // to the parent's earlier text.
        if (!self->m_Stack.empty() && length > 0)
            self->m_Stack.back().m_Text.append(text, static_cast<size_t>(length));
    });
}

void XMLCALL CProfileParser::ProfileEndElement(void* userData, const XML_Char*)
{
    CProfileParser* self = static_cast<CProfileParser*>(userData);
    self->Guarded([&] { self->EndProfileElement(); });
}

void CProfileParser::EndProfileElement()
{
    if (m_Stack.empty())
        return;
    // The element is moved off the stack before it acts: EndData expects the parent on top, and
    // the settings pass pushes onto the same vector, which could move its storage.
    CProfileElement element = std::move(m_Stack.back());
    m_Stack.pop_back();
    switch (element.m_ID) {
    case kData:
        EndData(element);
        break;
    case kConnectionPolicy: {
        const std::string* passcode = element.Attribute("PASSCODE");
        // A policy without the attribute hands on an empty passcode; it does not skip the setting.
        std::string bytes = passcode ? *passcode : std::string();
        CByteArray array(reinterpret_cast<unsigned char*>(&bytes[0]), static_cast<long>(bytes.size()), true);
        m_Settings.SetSetting(SETTING_PROFILE_PASSCODE, &array);
        break;
    }
    case kWebServer: {
        CMGString<char> address(ProfileText::Trim(element.m_Text).c_str());
        m_Settings.SetSetting(SETTING_PROFILE_WEBSERVER, &address);
        break;
    }
    default:
        break;
    }
}

void CProfileParser::EndData(const CProfileElement& data)
{
    // The Data element has been taken off: its parent is on top.
    if (m_Stack.empty() || m_Stack.back().m_ID != kAppSetting) {
        g_warning("Profile: Data element outside an AppSetting element ignored");
        return;
    }
    // Read again from the parent, since an AppSetting nested in it would have overwritten the
    // category noted at the start tag.
    int32_t category = 0;
    if (!m_Stack.back().IntAttribute("ID", 0, category))
        category = 0;
    // Must be set before ParseSettings, which reads it to detect the sync settings and stamps it
    // on every inner element.
    m_profileCategory = category;

    // A CRC says the device holds the part: it is kept only once the part's
    // settings are in, else the server would never send them again.
    if (!ParseSettings(data.m_Text)) {
        g_warning("Profile: settings of category %d not applied; their CRC is not kept", category);
        return;
    }
    const std::string* crcText = data.Attribute("CRC");
    const std::string crc = crcText ? *crcText : std::string();
    if (category == 1) {
        // The CRC is read as signed decimal and stored as the same 32 bits: "-1" becomes
        // 0xFFFFFFFF, while "4294967295" is out of range and not stored. A missing CRC is stored
        // as 0.
        int32_t value = 0;
        if (ProfileText::ReadInt(crc, value))
            m_Settings.SetSetting(SETTING_PROFILE_SYNC_CRC, static_cast<uint32_t>(value));
        else
            g_warning("Profile: CRC of the sync settings out of range");
        return;
    }
    const int folder = FolderOfCategory(category);
    if (folder == 0)
        return;
    // Written after the part's own attributes, so these values win over attributes of the same
    // names.
    fhms_set_setting(m_Store, "HAS_CRC", "true", folder);
    fhms_set_setting(m_Store, "CRC", crc.c_str(), folder);
}

bool CProfileParser::ParseSettings(const std::string& hexText)
{
    std::vector<unsigned char> bytes;
    if (!ProfileText::DecodeHex(hexText, bytes)) {
        g_warning("Profile: settings text is no even run of lower-case hexadecimal digits; nothing decoded");
        return false;
    }
    // Empty settings count as not applied, so EndData does not keep their CRC.
    if (bytes.empty() || bytes.size() > static_cast<size_t>(INT32_MAX))
        return false;

    // An expat parser reads one document, so each Data element gets a new one.
    m_SettingsParser = XML_ParserCreate("UTF-8");
    if (m_SettingsParser == nullptr) {
        LogFramework("XML Parser could not be created!");
        return false;
    }
    XML_SetUserData(m_SettingsParser, this);
    XML_SetElementHandler(m_SettingsParser, SettingsStartElement, SettingsEndElement);
    XML_SetCharacterDataHandler(m_SettingsParser, SettingsCharacterHandler);
    InstallGuards(m_SettingsParser);

    // The sync settings are announced once, as a whole, after the pass.
    const size_t base = m_Stack.size();
    const bool syncSettings = m_profileCategory == 1;
    if (syncSettings)
        m_Settings.SetSendNotifications(false);
    const XML_Status status = XML_Parse(m_SettingsParser, reinterpret_cast<const char*>(bytes.data()),
                                        static_cast<int>(bytes.size()), XML_TRUE);
    // Reached after a broken document too, because the handlers catch their exceptions, so a bad
    // document does not leave notifications switched off.
    m_Settings.SetSendNotifications(true);
    // Sent even when the document broke off, since the settings applied before the error stay.
    if (syncSettings)
        m_Settings.NotifySettingChanged(SETTING_PROFILE_SYNC_CHANGED);
    const bool parsed = status == XML_STATUS_OK && !m_Failed;
    if (status != XML_STATUS_OK && !m_Failed)
        CQXMLogger::LogStrings(CQXMLogger::kFramework, "XML Error!",
                               XML_ErrorString(XML_GetErrorCode(m_SettingsParser)), nullptr);
    XML_ParserFree(m_SettingsParser);
    // Null makes Fail and the refusal handlers act on the profile parser again.
    m_SettingsParser = nullptr;
    // A document that broke off leaves its open elements behind.
    if (m_Stack.size() > base)
        m_Stack.resize(base);
    return parsed;
}

void XMLCALL CProfileParser::SettingsStartElement(void* userData, const XML_Char* name, const XML_Char** attributes)
{
    CProfileParser* self = static_cast<CProfileParser*>(userData);
    self->Guarded([&] { self->Push(kUnknown, name, attributes, self->m_profileCategory); });
}

void XMLCALL CProfileParser::SettingsCharacterHandler(void* userData, const XML_Char* text, int length)
{
    CProfileParser* self = static_cast<CProfileParser*>(userData);
    self->Guarded([&] {
        // Only sync settings carry values in their text; folder settings are taken from
        // attributes, so their text is dropped.
        if (!self->m_Stack.empty() && self->m_Stack.back().m_Category == 1 && length > 0)
            self->m_Stack.back().m_Text.append(text, static_cast<size_t>(length));
    });
}

void XMLCALL CProfileParser::SettingsEndElement(void* userData, const XML_Char*)
{
    CProfileParser* self = static_cast<CProfileParser*>(userData);
    self->Guarded([&] { self->EndSettingsElement(); });
}

void CProfileParser::EndSettingsElement()
{
    if (m_Stack.empty())
        return;
    CProfileElement element = std::move(m_Stack.back());
    m_Stack.pop_back();
    if (element.m_Name == kSettingsRoot)
        return;
    if (element.m_Category == 1) {
        ApplySyncSetting(element);
        return;
    }
    // Elements of a category without a folder are parsed and then ignored.
    const int folder = FolderOfCategory(element.m_Category);
    if (folder != 0)
        ApplyFolderSetting(element, folder);
}

// An Enabled or Override that was absent arrives as -1 and is passed on as 0xFFFFFFFF.
void CProfileParser::SetOverridable(SettingID id, int32_t value, int32_t override)
{
    m_Settings.SetSetting(true, id, static_cast<uint32_t>(value), static_cast<uint32_t>(override));
}

void CProfileParser::ApplySyncSetting(const CProfileElement& element)
{
    int setting = -1;
    for (size_t i = 0; i < sizeof kSyncSettingNames / sizeof kSyncSettingNames[0]; ++i)
        if (element.m_Name == kSyncSettingNames[i])
            setting = static_cast<int>(i);
    if (setting < 0)
        return;
    int32_t enabled = -1;
    int32_t override = -1;
    // Either attribute out of range drops the whole element, even where the setting takes its
    // value from the text.
    if (!element.IntAttribute("Enabled", -1, enabled) || !element.IntAttribute("Override", -1, override)) {
        g_warning("Profile: %s has an attribute beyond 32 bits; not applied", element.m_Name.c_str());
        return;
    }
    const std::string text = ProfileText::Trim(element.m_Text);
    int32_t number = 0;
    switch (setting) {
    case kReadySync:
        SetOverridable(SETTING_PROFILE_READYSYNC, enabled, override);
        break;
    case kInterval:
        // Text without digits reads as 0 and is applied; only a number beyond 32 bits is skipped.
        if (ProfileText::ReadInt(text, number))
            SetOverridable(SETTING_PROFILE_INTERVAL, number, override);
        break;
    case kDays: {
        uint32_t days = 0;
        // The digits form a bit mask with the leftmost highest: "0111110" gives 62.
        if (ProfileText::ReadBits(text, days))
            SetOverridable(SETTING_PROFILE_DAYS, static_cast<int32_t>(days), override);
        break;
    }
    // The text is four numbers, start hour and minute, then end hour and minute. In "8,30,17,45"
    // the second comma is at index 4, so the end is read from index 5: start is 510, end 1065.
    // Both are read before either is set, so a bad end leaves the old start in place.
    case kStartEnd: {
        const size_t first = text.find(',');
        if (first == std::string::npos)
            break;
        const size_t second = text.find(',', first + 1);
        int32_t start = 0;
        int32_t end = 0;
        if (second == std::string::npos || !ProfileText::ReadTime(text, 0, start) ||
            !ProfileText::ReadTime(text, second + 1, end)) {
            g_warning("Profile: StartEnd \"%s\" is incomplete; not applied", text.c_str());
            break;
        }
        SetOverridable(SETTING_PROFILE_START, start, override);
        SetOverridable(SETTING_PROFILE_END, end, override);
        break;
    }
    case kPush:
        SetOverridable(SETTING_PROFILE_PUSH, enabled, override);
        break;
    case kBattery:
        // Only 1 switches this on; an absent Enabled (-1) counts as off. The number in the text is
        // stored separately, even when this is off.
        SetOverridable(SETTING_PROFILE_BATTERY_ENABLED, enabled == 1 ? 1 : 0, override);
        if (ProfileText::ReadInt(text, number))
            SetOverridable(SETTING_PROFILE_BATTERY, number, override);
        break;
    case kFirstFailureRetry:
    case kSecondFailureRetry: {
        const SettingID id = setting == kFirstFailureRetry ? SETTING_PROFILE_FIRST_RETRY : SETTING_PROFILE_SECOND_RETRY;
        // Enabled="0" stores 0 without looking at the text. Any other value, and a missing
        // attribute, takes the number from the text.
        if (enabled != 0 && !ProfileText::ReadInt(text, number))
            break;
        m_Settings.SetSetting(id, static_cast<uint32_t>(enabled != 0 ? number : 0));
        break;
    }
    default:  // InitX, PowerOn, SyncOnX: known, nothing to set
        break;
    }
}

void CProfileParser::ApplyFolderSetting(const CProfileElement& element, int folder)
{
    // Set for each element of a folder category, even one without attributes. Each attribute then
    // becomes a folder setting under its own name, with no list of accepted names.
    fhms_set_setting_int(m_Store, "FolderNeedsConfigure", 1, folder);
    for (const auto& attribute : element.m_Attributes)
        fhms_set_setting(m_Store, attribute.first.c_str(), attribute.second.c_str(), folder);
}
