#include "CProfileManager.h"

#include <glib.h>

#include "CDbAdmin.h"
#include "CFhLogger.h"
#include "CProfileParser.h"
#include "CQXMLogger.h"
#include "FhMailStore.h"
#include "PlatformClock.h"
#include "ProfileSettingIDs.h"
#include "ProfileText.h"

namespace {

struct FolderCategory {
    int m_Folder;
    uint16_t m_Category;
};

// In ascending folder order, as the request lists them.
const FolderCategory kFolderCategories[] = {{1, 3}, {5, 5}, {6, 4}, {254, 7}};

// The first bytes of every request; their meaning is the server's.
const unsigned char kRequestHeader[] = {0x01, 0x01, 0x08, 0x00};

// A stored CRC as a signed decimal, held to the signed 32-bit range.
int32_t SaturatedCRC(const std::string& text)
{
    size_t at = 0;
    while (at < text.size() && ProfileText::IsSpace(text[at]))
        ++at;
    const bool negative = at < text.size() && text[at] == '-';
    int32_t value = 0;
    if (ProfileText::ReadInt(text, value))
        return value;
    return negative ? INT32_MIN : INT32_MAX;
}

void PutU16(std::vector<unsigned char>& out, uint32_t value)
{
    out.push_back(static_cast<unsigned char>(value >> 8));
    out.push_back(static_cast<unsigned char>(value));
}

void PutU32(std::vector<unsigned char>& out, uint32_t value)
{
    PutU16(out, value >> 16);
    PutU16(out, value & 0xFFFF);
}

}  // namespace

CProfileManager::CProfileManager(CSettingsInterface&, CSettingsInterface& settings2) : m_Settings2(settings2)
{
}

CProfileManager::~CProfileManager() = default;

bool CProfileManager::NeedsProfile()
{
    uint32_t stored = 0;
    if (m_Settings2.GetSetting(SETTING_PROFILE_LAST_REQUEST, stored) != 0)
        stored = 0;
    if (stored == 0) {
        CQXMLogger::Log(CQXMLogger::kFramework, "Needs profile: first time");
        return true;
    }
    const int64_t now = static_cast<int64_t>(CPlatformClock::CurrentTime());
    const int64_t last = static_cast<int64_t>(stored);
    if (now - kProfileInterval <= last && last <= now)
        return false;
    CQXMLogger::Log(CQXMLogger::kFramework, "Needs profile: frequency");
    return true;
}

void CProfileManager::UpdateCategories()
{
    m_Categories.clear();
    fhms_ifobj* store = CDbAdmin::OpenMailStore(nullptr);
    if (store == nullptr)
        return;
    std::vector<Category> categories;
    try {
        uint32_t crc = 0;
        if (m_Settings2.GetSetting(SETTING_PROFILE_SYNC_CRC, crc) != 0)
            crc = 0;
        categories.push_back({1, crc, crc != 0});
        for (const FolderCategory& folder : kFolderCategories) {
            if (fhms_get_setting(store, "HAS_CRC", folder.m_Folder, "false") != "true") {
                fhms_set_setting(store, "HAS_CRC", "false", folder.m_Folder);
                fhms_set_setting(store, "CRC", "0", folder.m_Folder);
                categories.push_back({folder.m_Category, 0, false});
                continue;
            }
            const int32_t stored = SaturatedCRC(fhms_get_setting(store, "CRC", folder.m_Folder, "0"));
            categories.push_back({folder.m_Category, static_cast<uint32_t>(stored), true});
        }
    } catch (...) {
        CDbAdmin::CloseDatabase();
        throw;
    }
    CDbAdmin::CloseDatabase();
    m_Categories.swap(categories);
}

DSRESULT CProfileManager::WriteProfileRequest(CMGOutputStream& out)
{
    m_Settings2.SetSetting(SETTING_PROFILE_LAST_REQUEST,
                           CPlatformClock::FromSeconds(static_cast<int64_t>(CPlatformClock::CurrentTime())));
    try {
        UpdateCategories();
    } catch (const std::exception& e) {
        // Called from the gateway's callbacks: a database failure ends this
        // request, never the process.
        g_warning("Profile request: folder CRCs not read: %s", e.what());
        m_Categories.clear();
        return SYSTEM_ERROR;
    }
    if (m_Categories.empty())
        return 0;

    std::vector<unsigned char> header(kRequestHeader, kRequestHeader + sizeof kRequestHeader);
    PutU16(header, static_cast<uint32_t>(m_Categories.size()));
    DSRESULT result = out.Write(header.data(), static_cast<long>(header.size()));
    if (result != 0)
        return result;

    std::vector<unsigned char> records;
    for (const Category& category : m_Categories) {
        if (category.m_HasCRC) {
            records.push_back(6);
            PutU16(records, category.m_ID);
            PutU32(records, category.m_CRC);
        } else {
            records.push_back(2);
            PutU16(records, category.m_ID);
        }
    }
    return out.Write(records.data(), static_cast<long>(records.size()));
}

std::string CProfileManager::RebuildReply(const std::string& reply)
{
    const std::string text = reply.substr(0, reply.find('\0'));
    std::string rebuilt;
    rebuilt.reserve(text.size() + 1);
    size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        size_t mark = text.find('>', start);
        const size_t end = mark == std::string::npos ? text.size() : mark;
        const std::string piece = text.substr(start, end - start);
        // Only the first XML declaration of a reply survives.
        if (first || piece.find("<?xml") == std::string::npos) {
            rebuilt += piece;
            // Text after the last '>' gets none: a line end after the
            // document must not turn into a stray '>' that fails it.
            if (mark != std::string::npos)
                rebuilt += '>';
        }
        first = false;
        if (mark == std::string::npos)
            break;
        start = mark + 1;
    }
    return rebuilt;
}

int CProfileManager::ReadProfileResponse(CMGInputStream& in)
{
    std::string reply;
    unsigned char buffer[kReadSize];
    for (;;) {
        long got = 0;
        const DSRESULT result = in.Read(buffer, kReadSize, &got);
        if (result != 0 || got <= 0)
            break;
        if (got > kReadSize)
            got = kReadSize;
        if (reply.size() + static_cast<size_t>(got) > kMaxReplyBytes) {
            CQXMLogger::Log(CQXMLogger::kFramework, "Profile reply too long, refused");
            return 1;
        }
        reply.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(got));
    }
    const std::string text = RebuildReply(reply);

    CProfileParser parser(m_Settings2);
    if (!parser.IsReady()) {
        CQXMLogger::Log(CQXMLogger::kFramework, "XML parser could not be created!");
        return 1;
    }
    CFhLogger::Print(5, ProfileText::MaskPasscode(text).c_str());
    if (!parser.Parse(text.data(), text.size())) {
        CQXMLogger::Log(CQXMLogger::kFramework, "Profile parsing failed");
        return 1;
    }
    return 0;
}
