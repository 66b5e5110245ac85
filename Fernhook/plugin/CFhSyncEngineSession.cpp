// How a client sync opens and how each folder starts: the sync order, the
// location id, the session start with the folders' configuration, the
// server's answer with the account properties, and the sync type of a folder
// from its anchors.
#include <glib.h>
#include <string.h>
#include <strings.h>
#include <sys/times.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

#include "CFhLogger.h"
#include "CFhSyncEngine.h"
#include "CLtConn.h"
#include "CLtStmt.h"
#include "CLtTransaction.h"
#include "DateVariant.h"
#include "FhMailStore.h"
#include "LocationInfo.h"
#include "PlatformClock.h"
#include "PlatformRandom.h"
#include "PushProcessor.h"
#include "StartSessionRequest2.h"
#include "StartSessionResponse2.h"
#include "StoreText.h"
#include "String.h"
#include "StringUtils.h"

namespace {

constexpr int kEmailFolderType = 6;
constexpr int kHiddenFolderType = 255;
constexpr int kOutboxFolder = 2;

// The provider mail domains whose display names become the provider's name.
const char* const kGmailDomain = "gmail.com";
const char* const kGoogleMailDomain = "googlemail.com";

// Zero means no folder. ParseSyncOrder pushes only nonzero results, so an unknown letter drops out
// without ending the parse: "MXO" gives 1, 2. The match is case-sensitive.
int FolderOfLetter(char letter)
{
    switch (letter) {
    case 'M':
        return 1;
    case 'O':
        return 2;
    case 'S':
        return 5;
    case 'W':
        return 6;
    default:
        return 0;
    }
}

// The codes match exactly, case included. A null result tells ApplyAccountProperties to leave the
// account's display name as the server sent it.
const char* ProviderName(const std::string& code)
{
    if (code == "MSLIVE")
        return "Windows Live Hotmail";
    if (code == "YAHOO")
        return "Yahoo! Mail";
    if (code == "AOL")
        return "AOL Mail";
    if (code == "QEV")
        return "Qev Mail";
    return nullptr;
}

bool StartsWithNoCase(const std::string& text, const char* prefix)
{
    const size_t length = strlen(prefix);
    return text.size() >= length && strncasecmp(text.c_str(), prefix, length) == 0;
}

}  // namespace

// Rebuilds the sync order from tagged values. The letters of S and E values add folders in the
// order they stand, repeats included, so "OM" gives 2, 1. A null or empty text, or a C value
// containing A or E, selects the default folders instead.
void CFhSyncEngine::ParseSyncOrder(const char* text)
{
    ResetSync();
    bool all = text == nullptr || *text == '\0';
    if (!all) {
        CPushTokenizer tokens(text, strlen(text));
        char tag = 0;
        std::string value;
        while (tokens.NextToken(tag, value)) {
            if ((tag == 'S' || tag == 'E') && !value.empty()) {
                for (char letter : value)
                    if (int folder = FolderOfLetter(letter))
                        m_SyncOrder.push_back(folder);
            } else if (tag == 'C' && value.find_first_of("AE") != std::string::npos) {
                all = true;
            }
        }
    }
    // Assigned, not appended: the default folders replace what the letters gave so far.
    // m_AllFolders is also what lets MakeStartSessionRequest2 and BeginSession act on the
    // DeleteFolders setting.
    if (all) {
        m_AllFolders = true;
        m_SyncOrder.assign(m_DefaultFolders.begin(), m_DefaultFolders.end());
    }
}

// A null result is not always the end of the sync. Without a mail store the sync has ended, but
// after a lock OpenSession leaves the request null and the retry it handed to WaitForDatabase
// makes it later.
std::unique_ptr<FHCommand> CFhSyncEngine::StartClientInitSync(const char* syncText)
{
    CFhLogger::Print(2, "StartClientInitSync");
    m_SyncFailure = 0;
    m_SetAsideNow = false;
    ParseSyncOrder(syncText);
    m_SessionRestarts = 0;
    SetState(ST_SYNC_START);
    if (m_MailStore == nullptr) {
        CFhLogger::Print(1, "StartClientInitSync: no mail store");
        EndSync();
        return nullptr;
    }
    std::unique_ptr<FHCommand> request;
    OpenSession(request);
    return request;
}

void CFhSyncEngine::OpenSession(std::unique_ptr<FHCommand>& request)
{
    // Taken before the work begins, so WaitForDatabase gets a count from before any failure of
    // this attempt. StartFolder and BeginSession do the same.
    const uint64_t busyMark = CLtConn::BusyFailures();
    try {
        // The request is built in full before reset runs, so a throw while it is being made leaves
        // the caller's pointer as it was.
        request.reset(MakeStartSessionRequest2().release());
    } catch (const std::exception& e) {
        // The mail application reading the folders at that moment must not
        // cost the user the sync: each of the request's writes leaves the
        // same rows when made again.
        if (!WaitForDatabase(e, busyMark, [this](std::unique_ptr<FHCommand>& cmd) {
                OpenSession(cmd);
                return 0;
            }))
            throw;
    }
}

// The server's side of the opening only resets and sets the state. It parses no order and makes no
// request, unlike StartClientInitSync.
void CFhSyncEngine::StartServerInitSync()
{
    CFhLogger::Print(2, "StartServerInitSync");
    m_SyncFailure = 0;
    m_SetAsideNow = false;
    ResetSync();
    SetState(ST_SYNC_START);
}

// An empty result stands for a missing settings object, a failed read and an empty setting alike,
// so callers cannot tell these apart.
std::string CFhSyncEngine::ReadStringSetting(int id)
{
    // The unsigned cast sends negative ids to the extended settings as well, since they become
    // large numbers. 0x0FFFFFFF is the last plain id, 0x10000000 the first extended one.
    CSettingsInterface* settings = static_cast<uint32_t>(id) > 0x0FFFFFFF ? m_ExtendedSettings : m_Settings;
    if (settings == nullptr)
        return std::string();
    CMGString<char> text;
    if (settings->GetSettingString(static_cast<SettingID>(id), text) != 0 || text.GetLength() <= 0)
        return std::string();
    std::string value;
    for (int i = 0; i < text.GetLength(); ++i)
        value += text.GetAt(i);
    return value;
}

// Returns the stored id unchanged if there is one, so an id is made once and then kept. A new one
// joins a random number, the clock ticks and the time of day, for example
// "3054_1712_1700000000.250". The microseconds are not padded, so the last part is a label and not
// a decimal fraction.
std::string CFhSyncEngine::GetClientLocationId()
{
    std::string id = fhms_get_setting(m_MailStore, "LocationClientID", kGlobalKeysFolder, "");
    if (!id.empty())
        return id;
    CFhLogger::Print(2, "Generating new client location");
    uint32_t value = 0;
    // From the kernel, so that two devices set up in the same second never
    // share an id.
    if (unsigned char* bytes = CPlatformRandom::GetBytes(sizeof value)) {
        memcpy(&value, bytes, sizeof value);
        delete[] bytes;
    } else {
        value = static_cast<uint32_t>(CPlatformRandom::Rand(CPlatformRandom::GetSeed()));
    }
    struct tms ticks;
    const clock_t clockTicks = times(&ticks);
    PLATFORMTIME now;
    CPlatformClock::GetTimeOfDay(now);
    id = std::to_string(value) + "_" + std::to_string(static_cast<long long>(clockTicks)) + "_" +
         std::to_string(now.m_Seconds) + "." + std::to_string(now.m_Microseconds);
    // A new id is a location the server has not configured: the two stand
    // or fall together, or a start made again after a lock would find the
    // id and never ask for the configuration.
    CLtTransaction transaction(fhms_db(m_MailStore));
    fhms_set_setting(m_MailStore, "LocationClientID", id.c_str(), kGlobalKeysFolder);
    SetSetting("LocationConfigured", kGlobalKeysFolder, 0);
    transaction.Commit();
    return id;
}

// This test also writes. A request left in the UI's setting is moved to FolderNeedsConfigure and
// then cleared. The lasting flag is written first, so a break between the two writes cannot lose
// the request. A folder with no setting yet counts as needing configuration.
bool CFhSyncEngine::NeedsConfigure(int folder)
{
    if (GetSetting("UISettingNeedsConfigure", folder, 0) == 1) {
        SetSetting("FolderNeedsConfigure", folder, 1);
        SetSetting("UISettingNeedsConfigure", folder, 0);
        return true;
    }
    return GetSetting("FolderNeedsConfigure", folder, 1) == 1;
}

// A null result means the folder gets no date filter, either because the filter is switched off or
// because the days are -1. Otherwise the range runs from the negated number of days to an open
// end: 7 days gives the properties -7 and a null date.
std::unique_ptr<Filter> CFhSyncEngine::MakeDateFilter(int folder)
{
    const int enabled = GetOverridable("FilterDaysEnabled", folder, 1);
    g_message("FilterDaysEnabled value is %d for folder ID %d", enabled, folder);
    if (enabled == 0)
        return nullptr;
    const int days = GetOverridable("FilterDays", folder, 7);
    g_message("Using FilterDays as %d for folder ID %d", days, folder);
    if (days == -1)
        return nullptr;
    std::unique_ptr<Filter> filter(new Filter());
    filter->setFilterType(4);
    filter->setRemoveFromServer(0);
    filter->setRemoveFromClient(1);
    std::unique_ptr<CDateVariant> open(new CDateVariant(CDateVariant::FILTER_NULL_DATE));
    open->setUseServerOffset(false);
    std::vector<std::unique_ptr<CVariant>> properties;
    // Negated in 64 bits because the negation of the smallest int does not fit in an int, and the
    // overflow would be undefined.
    properties.emplace_back(new TVariant<int>(static_cast<int>(-static_cast<int64_t>(days))));
    properties.emplace_back(open.release());
    filter->setProperties(std::move(properties));
    return filter;
}

// Adds the options sent along when a folder is to be configured. Other folder types get only the
// push option and the date filter; the body, size and attachment options are for the email type.
void CFhSyncEngine::AddFolderConfig(FolderInfo& info, int folder, int folderType)
{
    info.addConfig("SupportsMessagePush", std::unique_ptr<CVariant>(new TVariant<bool>(true)));
    if (folderType == kEmailFolderType) {
        info.addConfig("SupportsEmailBodyTruncation", std::unique_ptr<CVariant>(new TVariant<bool>(true)));
        info.addConfig("SupportsHTMLRichBodyTruncation", std::unique_ptr<CVariant>(new TVariant<bool>(true)));
        info.addConfig("WantsHTMLRichBody", std::unique_ptr<CVariant>(new TVariant<bool>(true)));
        // A limit that is switched off is sent as -1. The one value serves for both the plain and
        // the HTML body.
        const int maxBody = GetOverridable("MaxBodyEnabled", folder, 1) != 0
                                ? GetOverridable("MaxBody", folder, 5000)
                                : -1;
        info.addConfig("MaxEmailBody", std::unique_ptr<CVariant>(new TVariant<int>(maxBody)));
        info.addConfig("MaxHTMLRichBody", std::unique_ptr<CVariant>(new TVariant<int>(maxBody)));
        info.addConfig("MaxChangesSize", std::unique_ptr<CVariant>(new TVariant<int>(m_MaxChanges)));
        const bool wantAttachments = GetSetting("WantAttachments", folder, 1) == 1;
        // Three cases share this number: 0 when attachments are not wanted, -1 when they are
        // wanted without a limit, and otherwise the set limit, 100000 by default. The
        // AttachmentFilter entry goes out only when attachments are wanted, with an empty text if
        // the filter is off.
        int maxAttachment = 0;
        if (wantAttachments) {
            const std::string filter = GetSetting("AttachmentFilterEnabled", folder, 1) == 1
                                           ? fhms_get_setting(m_MailStore, "AttachmentFilter", folder, "")
                                           : std::string();
            info.addConfig("AttachmentFilter", std::unique_ptr<CVariant>(new CStringArrayVariant(filter, ",;")));
            maxAttachment = GetSetting("MaxAttachmentEnabled", folder, 1) == 1
                                ? GetSetting("MaxAttachment", folder, 100000)
                                : -1;
        }
        info.addConfig("MaxEmailAttachment", std::unique_ptr<CVariant>(new TVariant<int>(maxAttachment)));
        info.addConfig("SupportsEmailAttachmentFiltering", std::unique_ptr<CVariant>(new TVariant<bool>(true)));
        if (info.getDescription() == "Outbox")
            info.addConfig("SendMail", std::unique_ptr<CVariant>(new TVariant<bool>(true)));
    }
    std::unique_ptr<Filter> filter;
    // A filter that cannot be made costs the folder only its filter; the exception does not reach
    // the request being built around it.
    try {
        filter = MakeDateFilter(folder);
    } catch (const std::exception& e) {
        g_warning("start/end filters setup failed");
        filter.reset();
    }
    if (filter) {
        std::vector<std::unique_ptr<Filter>> filters;
        filters.push_back(std::move(filter));
        info.setFilters(std::move(filters));
    }
}

// Builds the request from the settings and the folders table, and refills m_ClientAnchors, which
// PrepareFolder later compares with the server's anchors. It also writes settings on the way.
// OpenSession may run it again after a lock, so a write added here must be repeatable.
std::unique_ptr<StartSessionRequest2> CFhSyncEngine::MakeStartSessionRequest2()
{
    // Nothing of another account's mail may reach this one's gateway, as
    // records or as edits.
    SettleMailAccount();
    std::unique_ptr<StartSessionRequest2> request(new StartSessionRequest2());
    request->setProductVersion("09.00.00.00");
    // The DeleteFolders setting is only read here. BeginSession clears it once the response has
    // come, so a start that got no answer asks for the same again.
    if (m_AllFolders && GetSetting("DeleteFolders", kGlobalKeysFolder, 0) == 1) {
        for (int folder : m_DefaultFolders)
            SetSetting("FolderNeedsConfigure", folder, 1);
        request->setReserved(1);
    }
    request->setUserName(ReadStringSetting(kGlobalSetupSettingUser));
    const std::string locationId = GetClientLocationId();

    // Must follow GetClientLocationId, which sets LocationConfigured to 0 when it makes a new id.
    // Read earlier, a new location could go out as one already configured.
    const bool configure = GetSetting("LocationConfigured", kGlobalKeysFolder, 0) == 0;
    if (configure)
        for (int folder : m_DefaultFolders)
            SetSetting("FolderNeedsConfigure", folder, 1);

    LocationInfo location(5, locationId, ReadStringSetting(kSettingDeviceName), configure ? 1 : 0);
    ApplicationInfo application("app" + locationId, "linux,sqlite3", configure ? 1 : 0);

    struct Row {
        int id, type;
        std::string name;
        bool hasAnchor;
        std::string anchor;
    };
    // The rows are read in full and the statement leaves its scope before the loop below, because
    // NeedsConfigure can write settings while the folders are gone through.
    std::vector<Row> rows;
    {
        CLtStmt folders(fhms_db(m_MailStore), "SELECT id, name, clientanchor, ftype FROM folders");
        while (folders.Step()) {
            // The text belongs to SQLite and lasts only until the next step, so it is copied into
            // the row. A NULL column is kept apart from an empty one, since the two become
            // different anchors below.
            const unsigned char* anchor = folders.ColumnText(2);
            rows.push_back({folders.ColumnInt(0), folders.ColumnInt(3), folders.ColumnString(1), anchor != nullptr,
                            anchor ? reinterpret_cast<const char*>(anchor) : ""});
        }
    }
    m_ClientAnchors.clear();
    LiteArray<FolderInfo> infos;
    // A folder must be of a visible type, active and in the sync order. The list follows the
    // table's rows, not the sync order, which serves here only as a set.
    for (const Row& row : rows) {
        if (row.type == kHiddenFolderType || !IsFolderActive(row.id) ||
            std::find(m_SyncOrder.begin(), m_SyncOrder.end(), row.id) == m_SyncOrder.end())
            continue;
        // "<NULL>" marks a folder whose row holds no anchor. PrepareFolder compares with this same
        // text, so the two places must change together.
        m_ClientAnchors[row.id] = row.hasAnchor ? row.anchor : "<NULL>";
        const bool needsConfiguration = NeedsConfigure(row.id);
        FolderInfo info(std::to_string(row.id), row.name, row.type, 1, needsConfiguration ? 1 : 0);
        if (needsConfiguration)
            AddFolderConfig(info, row.id, row.type);
        infos.add(info);
    }
    // Filled from the inside out: each level is complete before it is put into the next, folders
    // into the application and the application into the location.
    application.setFolderInfos(infos);
    LiteArray<ApplicationInfo> applications;
    applications.add(application);
    location.setApplicationInfos(applications);
    LiteArray<LocationInfo> locations;
    locations.add(location);
    request->setLocationInfos(locations);
    return request;
}

// The progress of a session start across waits for the database. The retry holds it through a
// shared pointer, so it outlives the call that handled the response.
struct CFhSyncEngine::SessionStart {
    // The response's, until the session waits for the database: then a
    // copy.
    const LiteMap<std::string>* properties = nullptr;
    std::unique_ptr<LiteMap<std::string>> keptProperties;
    std::vector<FolderInfo> folders;
    // The folders the server wants configured, chosen before any is marked.
    std::vector<int> toConfigure;
    // The writes done so far.
    int done = 0;
};

// Takes from the response what BeginSession needs. Only the first application of the first
// location is read, matching the single one of each that the request carries. The properties are
// merely pointed to, so they are valid only while the response is.
int CFhSyncEngine::HndStartSessionResponse2(const StartSessionResponse2& response,
                                            std::unique_ptr<FHCommand>& responseCmd)
{
    std::shared_ptr<SessionStart> start(new SessionStart());
    m_SessionId = response.getSessionId();
    start->properties = &response.getProperties();
    const LiteArray<LocationInfo>& locations = response.getLocationInfos();
    if (locations.empty() || locations[0].getApplicationInfos().empty()) {
        // Nothing to sync this time; the sync ends cleanly below.
        g_warning("StartSessionResponse2 without %s: no folders to sync",
                  locations.empty() ? "LocationInfo" : "ApplicationInfo");
    } else {
        const LiteArray<FolderInfo>& folders = locations[0].getApplicationInfos()[0].getFolderInfos();
        start->folders.assign(folders.begin(), folders.end());
    }
    return BeginSession(start, responseCmd);
}

// Does the writes in steps and can be entered again after a lock, resuming at the step that
// failed. done is 1 once the properties are stored, 2 once the folders to configure are chosen,
// and 3 once at least one has been marked. If the server wants folder 5 configured and it is
// unmarked, done ends at 3 and a new sync is asked for; with no such folder it stays at 2 and the
// first folder starts.
int CFhSyncEngine::BeginSession(const std::shared_ptr<SessionStart>& start, std::unique_ptr<FHCommand>& responseCmd)
{
    const uint64_t busyMark = CLtConn::BusyFailures();
    try {
        if (start->done < 1) {
            if (m_AllFolders)
                SetSetting("DeleteFolders", kGlobalKeysFolder, 0);
            ApplyAccountProperties(*start->properties);
            start->done = 1;
        }
        if (start->done < 2) {
            SetSetting("LocationConfigured", kGlobalKeysFolder, 1);
            SetSetting("ReceivedResponse", kResponseFolder, 1);
            for (const FolderInfo& info : start->folders) {
                const int folder = info.getClientFolderIdAsInt();
                // A folder already marked is left out, so it does not cause a new sync. Choosing
                // is kept apart from marking because a marked folder would fail this test on a
                // retry and the new sync would be forgotten.
                if (info.getNeedsConfiguration() && !NeedsConfigure(folder))
                    start->toConfigure.push_back(folder);
            }
            start->done = 2;
        }
        while (!start->toConfigure.empty()) {
            const int folder = start->toConfigure.front();
            g_warning("Server requires config for folder %d", folder);
            SetSetting("FolderNeedsConfigure", folder, 1);
            // Taken off the list only after its mark is written. A lock during the write leaves
            // the folder at the front for the retry, and those already marked are not done again.
            start->toConfigure.erase(start->toConfigure.begin());
            start->done = 3;
        }
    } catch (const std::exception& e) {
        if (!WaitForDatabase(e, busyMark, [this, start](std::unique_ptr<FHCommand>& cmd) {
                return BeginSession(start, cmd);
            }))
            throw;
        // The properties still point into the response, which need not outlive this call, so they
        // are copied before it returns. A second wait finds the copy in place and keeps it.
        if (!start->keptProperties) {
            start->keptProperties.reset(new LiteMap<std::string>(*start->properties));
            start->properties = start->keptProperties.get();
        }
        return kServiceLater;
    }
    m_Folders = start->folders;
    m_SyncingFolder = kNoFolder;
    if (start->done == 3) {
        g_warning("Will start new sync for all folders");
        // This sync ends without a command. The marks just written make the next start request
        // carry the folders' configuration through NeedsConfigure and AddFolderConfig.
        m_DbusClient.SyncFolder(0);
        EndSync();
        return 0;
    }
    StartNextFolder(responseCmd);
    return 0;
}

void CFhSyncEngine::ApplyHomeTimeZone()
{
    const std::string zone = fhms_get_property(m_MailStore, nullptr, "HomeTimeZone");
    if (!zone.empty())
        CDateVariant::SetServerTimeZone(zone.c_str());
}

// Stores the properties in two passes, because an account's ID entry may come after its other
// entries. "EmailAccount_0_Address" is stored as "Address" under the value of "EmailAccount_0_ID";
// a key without the EmailAccount part goes to "global" under its full name.
void CFhSyncEngine::ApplyAccountProperties(const LiteMap<std::string>& properties)
{
    typedef LiteMap<std::string>::Entries Entries;
    const Entries& entries = properties.entries();
    const Entries::const_iterator countEntry = entries.find("EmailAccountNumber");
    const bool counted = countEntry != entries.end();
    // Without a count nothing is deleted and no ids are gathered, so the entries of the mail
    // accounts are skipped and the global ones are written over the present rows.
    const int count = counted ? ParseDecimalInt(VariantToStoreText(*countEntry->second)) : 1;

    // The deletion of the global properties and the writes that replace
    // them stand or fall together.
    CLtTransaction transaction(fhms_db(m_MailStore));
    std::map<int, std::string> accountIds;
    if (counted) {
        fhms_delete_properties(m_MailStore, "global", true);
        // Only the ids of indexes below the count; looked up among the
        // properties, so a count far above them costs nothing.
        for (const auto& entry : entries) {
            std::vector<std::string> parts;
            SplitString(entry.first, parts, '_', 0);
            // Converting the index back to text rejects other spellings: "01" parses to 1 but is
            // not "1", so two keys cannot claim the same account. With a count of 2, only 0 and 1
            // pass.
            int index = -1;
            if (parts.size() == 3 && parts[0] == "EmailAccount" && parts[2] == "ID" &&
                ParseWholeDecimal(parts[1], index) && index >= 0 && index < count &&
                std::to_string(index) == parts[1])
                accountIds[index] = VariantToStoreText(*entry.second);
        }
    }
    g_message("init bUpdatesArray size %d", count);

    // Held back until the loop is over, because a DisplayName entry handled after the Provider
    // entry would otherwise overwrite the provider's name.
    std::map<std::string, std::string> branding;
    std::vector<std::string> addedAddresses;
    for (const auto& entry : entries) {
        const std::string& key = entry.first;
        std::vector<std::string> parts;
        SplitString(key, parts, '_', 0);
        if (key.empty() || parts.empty()) {
            g_warning("Account property with an empty key skipped");
            continue;
        }
        std::string account = "global";
        std::string name = key;
        if (parts[0] == "EmailAccount") {
            if (parts.size() < 3) {
                g_warning("Account property %s names no account, skipped", key.c_str());
                continue;
            }
            const int index = ParseDecimalInt(parts[1]);
            const auto id = accountIds.find(index);
            if (id == accountIds.end() || id->second.empty()) {
                // Written to the global account it would overwrite the
                // global properties of the same name.
                g_warning("Account property %s: no id for account %d, skipped", key.c_str(), index);
                continue;
            }
            account = id->second;
            name = parts[2];
        }
        const std::string value = VariantToStoreText(*entry.second);
        if (name == "Provider") {
            if (const char* provider = ProviderName(value))
                branding[account] = provider;
        } else if (name == "DisplayName") {
            if (StartsWithNoCase(value, kGmailDomain))
                branding[account] = "Gmail";
            else if (StartsWithNoCase(value, kGoogleMailDomain))
                branding[account] = "Google Mail";
        }
        int added = 0;
        fhms_update_property(m_MailStore, account.c_str(), name.c_str(), value.c_str(), &added);
        if (added && name == "Address")
            addedAddresses.push_back(value);
        // Only after the write above, since ApplyHomeTimeZone reads the zone back from the store
        // rather than taking this value.
        if (account == "global" && key == "HomeTimeZone")
            ApplyHomeTimeZone();
    }
    g_message("%d Branding updates found", static_cast<int>(branding.size()));
    for (const auto& update : branding) {
        g_message("Branding updates %s", update.second.c_str());
        fhms_update_property(m_MailStore, update.first.c_str(), "DisplayName", update.second.c_str(), nullptr);
    }
    transaction.Commit();
    // Announced only after the commit, so the UI is not told of a mailbox whose rows were rolled
    // back or are not yet visible to it.
    for (const std::string& address : addedAddresses)
        m_DbusClient.FhNotifyUI("MailboxAdded", address.c_str());
}

// Runs PrepareFolder and, after a lock, leaves a retry that starts the folder over. Unlike
// BeginSession it keeps no step count, so each write in PrepareFolder has to be repeatable.
void CFhSyncEngine::StartFolder(std::unique_ptr<FHCommand>& responseCmd)
{
    const uint64_t busyMark = CLtConn::BusyFailures();
    try {
        PrepareFolder(responseCmd);
    } catch (const std::exception& e) {
        if (!WaitForDatabase(e, busyMark, [this](std::unique_ptr<FHCommand>& cmd) {
                StartFolder(cmd);
                return 0;
            }))
            throw;
        // Its writes are done again from the start: each leaves the same
        // rows however often it runs.
        responseCmd.reset();
        if (CFhDbFolderAdapter* adapter = AdapterOf(GetSyncingFolderId()))
            adapter->EndFolderSync();
    }
}

// Chooses the sync type from the anchors, prepares the adapter and ends in one of three ways: a
// request with changes, a request with records, or a move to the next folder. There must be a
// current folder, as its pointer is used untested.
void CFhSyncEngine::PrepareFolder(std::unique_ptr<FHCommand>& responseCmd)
{
    SetState(ST_FOLDER_SENDCHANGES);
    m_EditsAheadFolder = 0;
    FolderInfo& info = *CurrentFolder();
    const int folder = info.getClientFolderIdAsInt();
    std::map<int, std::string>::const_iterator anchor = m_ClientAnchors.find(folder);
    const std::string client = anchor == m_ClientAnchors.end() ? std::string() : anchor->second;
    const std::string last = info.getLastSyncAnchor();
    CFhLogger::PrintMessage(2, ("Anchors for id " + std::to_string(folder) + ": client=" + client +
                                ", last=" + last).c_str(), nullptr);

    // The anchors are compared as text. With a last anchor of "A7", a client anchor "A7" gives a
    // fast sync and "A9" a forced fast one. "A5" gives a fast sync if the temp anchor is "A7", and
    // otherwise all-touch. A missing client anchor gives all-touch before the last one is looked
    // at; slow is left for a known client anchor with no last one.
    int type = CFhFolderAdapter::kFastSync;
    bool force = false;
    std::string reason;
    if (client == "<NULL>") {
        reason = "null client ";
        type = CFhFolderAdapter::kAllTouchSync;
    } else if (client.empty()) {
        reason = "empty client ";
        type = CFhFolderAdapter::kAllTouchSync;
    } else if (last.empty()) {
        reason = "empty last ";
        type = CFhFolderAdapter::kSlowSync;
    } else if (client == last) {
        reason = "match";
    } else if (client < last) {
        const std::string temp = ReadTempAnchor(folder);
        if (temp.empty()) {
            reason = "client less, no temp";
            type = CFhFolderAdapter::kAllTouchSync;
        } else if (temp == last) {
            reason = "client less, temp matches";
            // The gateway took what the temp anchor stood for (a push the
            // device answered, or an exchange): it is the client anchor from
            // now on, before this exchange's marks write over the temp one.
            CLtStmt taken(fhms_db(m_MailStore), "UPDATE folders SET clientanchor = ? WHERE id = ?");
            taken.BindText(1, last.c_str());
            taken.BindInt(2, folder);
            taken.Step();
            // Keeps the map in step with the row just updated, so a retry of this folder finds
            // matching anchors.
            m_ClientAnchors[folder] = last;
        } else {
            reason = "client less, temp was " + temp;
            type = CFhFolderAdapter::kAllTouchSync;
        }
    } else {
        reason = "client greater";
        force = true;
    }
    const char* typeName = type == CFhFolderAdapter::kFastSync     ? "fast"
                           : type == CFhFolderAdapter::kAllTouchSync ? "all-touch"
                                                                     : "slow";
    CFhLogger::PrintMessage(3, ("Because of " + reason + " we chose a syncType of " + typeName).c_str(),
                            nullptr);

    CFhDbFolderAdapter& adapter = RequireAdapter(folder);
    // The folder's mails that did not read are tried again now: named
    // again only if they still do not.
    for (auto named = m_UnreadableMail.begin(); named != m_UnreadableMail.end();)
        named = named->second == folder ? m_UnreadableMail.erase(named) : std::next(named);
    adapter.SetServerAnchors(last, info.getNextSyncAnchor());
    bool hasChanges = false;
    // The m_EditsSentAhead test keeps the folder from sending its edits ahead again: once it is in
    // that set, the folder goes on to its records.
    if (type != CFhFolderAdapter::kFastSync && m_EditsSentAhead.count(folder) == 0 &&
        adapter.HasEditsRecordsCannotCarry()) {
        // Deletions and edits the records cannot say reach the server first,
        // under the keys it knows them by; the folder's records follow in
        // this session (FinishFolder), its anchor left unset till then.
        CFhLogger::Print(3, "Sending the folder's deletions and edits ahead of its records");
        m_EditsAheadFolder = folder;
        adapter.PrepareSync(CFhFolderAdapter::kEditsSync, false, hasChanges);
        responseCmd = MakeSendChangesRequest2(true);
        return;
    }
    // A folder that cannot be prepared is passed over, and the sync goes on with the next one.
    if (!adapter.PrepareSync(type, force, hasChanges)) {
        CFhLogger::Print(3, "Failed to prepare folder");
        StartNextFolder(responseCmd);
        return;
    }
    if (type != CFhFolderAdapter::kFastSync) {
        if (type == CFhFolderAdapter::kAllTouchSync) {
            SetSetting("HasSynced", folder, 0);
            // These are the folders of the letters M and S in a sync text. A slow sync skips this
            // block and keeps what is there.
            if (folder == 1 || folder == 5)
                PurgeFolder(folder, true);
        }
        // The records sent stand for every edit, except the user's changes
        // of held items, which wait until the server has taken their keys.
        // The creation of an item the device made stays until the folder's
        // commit: a sync broken off before it must not take the item for
        // the server's (a later whole-folder sync would remove it), and a
        // mail that does not read waits for a later sync.
        sqlite3* db = fhms_db(m_MailStore);
        {
            // Rows of items with a server key stay. Of the others only device-made creations stay,
            // and a NULL ARG1 counts as device-made through coalesce. So for an item without a key
            // a change goes, and so does a creation bearing the server mark, while a creation with
            // an empty ARG1 is kept.
            CLtStmt clear(db, "DELETE from EDITLOG where folder = ? and "
                              "SITEM not in (select SITEM from SERVERKEYS where FOLDER = ?) and "
                              "not (ETYPE = ? and coalesce(ARG1, '') <> ?)");
            clear.BindInt(1, folder);
            clear.BindInt(2, folder);
            clear.BindInt(3, CFhDbFolderAdapter::kItemCreated);
            clear.BindText(4, CFhDbFolderAdapter::kServerMark);
            clear.Step();
        }
        {
            // Runs after the deletion, so the creation rows it finds for items without a server
            // key are the device's own. They are marked as part of this exchange.
            CLtStmt own(db, "update EDITLOG set SYNCHRONIZING = 1 where FOLDER = ? and ETYPE = ? and "
                            "SITEM not in (select SITEM from SERVERKEYS where FOLDER = ?)");
            own.BindInt(1, folder);
            own.BindInt(2, CFhDbFolderAdapter::kItemCreated);
            own.BindInt(3, folder);
            own.Step();
        }
        responseCmd = MakeSendRecordsRequest2(true);
        return;
    }
    // Only a fast sync gets here. The request is sent even when the device has nothing to send, if
    // the server has changes pending for the folder.
    if (hasChanges || info.getPendingChanges()) {
        responseCmd = MakeSendChangesRequest2(true);
        return;
    }
    CFhLogger::Print(3, "No client & server changes");
    StartNextFolder(responseCmd);
}
