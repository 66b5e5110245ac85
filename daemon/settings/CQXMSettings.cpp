/*
 * Opens and closes the settings database, fills in default values, takes logging and account data
 * from the configuration file, and holds back change announcements while a batch is open. Loading
 * goes through settings objects, while questions about what is stored go to m_Store, whose answer
 * is present, absent or unknown. Defaults and file values that could replace stored ones are
 * written on a definite "absent", so a locked database does not lose its account.
 * CheckConfiguration examines the file by itself and collects notices in a static list that
 * TakeNotices empties. Transactions should be begun and ended through this class, because the
 * store's own calls do not send the announcements.
 */
#include "CQXMSettings.h"

#include "Assert.h"
#include "CDbAdmin.h"
#include "CFhException.h"
#include "CLtException.h"
#include "CQXMLogger.h"
#include "CQXMSettingsImpl.h"
#include "DaemonHome.h"
#include "DevicePath.h"
#include "IniParser.h"
#include "QXMSettingIDs.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <vector>

#include <exception>

namespace {

const char kIniFile[] = "/etc/corvane.conf";
const char kIniSection[] = "Server";
// The reader's text results hold at most 127 characters and a zero.
const size_t kIniValueSize = 128;

const SettingID kCertificatePath = 0x02000018;
const char kDefaultCertificate[] = "/home/user/.corvaned/kplex_cert.der";
const SettingID kEntityId = 0x2200000E;
const char kDefaultEntityId[] = "entid";
const SettingID kDeploymentService = 0x22000017;

struct IntegerDefault {
    SettingID id;
    uint32_t value;
};

// Timing values and the device type, written at every start.
const IntegerDefault kSystemDefaults[] = {
    {0x01000001, 60}, {0x01000002, 60}, {0x01000003, 60}, {0x01000005, 60},
    {0x01000006, 10}, {0x01000007, 10}, {0x01000008, 10}, {0x0100000A, 14},
};

// The type bits of id decide how ReadIniSetting converts the text, so a new entry needs an integer
// or string identifier.
struct IniKey {
    const char* key;
    SettingID id;
};

// Logging comes from the configuration file alone: 0 unless it says more.
// Each key with the values it takes (a size of 0 stands for the default).
struct LoggingKey {
    // Must be in lower case: CheckConfiguration looks it up among keys it has lowered.
    const char* key;
    SettingID id;
    // Both bounds are inclusive.
    long minimum;
    long maximum;
    // Completes the message "loglevel must be 0 to 3, not 7".
    const char* meaning;
};
// The largest bound has nine digits, the most that IsWholeNumber lets through; a greater maximum
// could not be reached.
const LoggingKey kLoggingKeys[] = {
    {"loglevel", SETTING_SYSTEM_LOG_LEVEL, 0, 3, "0 to 3"},
    {"logout", SETTING_SYSTEM_LOG_STDOUT, 0, 1, "0 or 1"},
    {"logfile", SETTING_SYSTEM_LOG_FILE, 0, 1, "0 or 1"},
    {"logkeep", SETTING_SYSTEM_LOG_KEEP, 0, 999999999, "0 or more archives"},
    {"logsize", SETTING_SYSTEM_LOG_SIZE, 0, 999999999, "bytes, 0 for the default"},
    {"logsql", SETTING_SYSTEM_LOG_SQL, 0, 1, "0 or 1"},
};

// Keys of the section that nothing reads besides those above: the
// gateway's deployment service.
const char* const kOtherKnownKeys[] = {"ccds"};

// What the configuration file tells about the account while the database
// has none.
const IniKey kAccountKeys[] = {
    {"url", SETTING_SERVER_CONNECTION_URL},
    {"username", SETTING_USERSERVER_ACCOUNT_USERNAME},
    {"password", SETTING_USERSERVER_ACCOUNT_PASSWORD},
    {"eid", kEntityId},
};

// Written only where the database holds no value.
const IntegerDefault kUserServerDefaults[] = {
    {0x21000008, 1}, {0x41000019, 1}, {0x41000006, 1}, {0x41000008, 1}, {0x4100000D, 127},
    {0x4100000F, 0}, {0x41000011, 0}, {0x41000012, 0}, {0x41000009, 5}, {0x41000010, 1},
};

void LogFramework(const char* text)
{
    CQXMLogger::Log(CQXMLogger::kFramework, text);
}

// A configuration file is a few lines; anything larger is not one.
const size_t kMaxConfigurationBytes = 64 * 1024;

// Takes off blanks and tabs, no other white space. A text of nothing else gives an empty string.
std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Changes ASCII letters alone and does not depend on the locale, so a key compares the same on
// every system.
std::string Lower(std::string text)
{
    for (char& c : text)
        c = g_ascii_tolower(c);
    return text;
}

// What the daemon's own conversion takes whole: an optional sign and at
// most nine digits.
bool IsWholeNumber(const std::string& text)
{
    // Nine digits give at most 999999999, which fits a 32-bit long, so the later strtol cannot
    // overflow. "-5" passes here and is left to the range check; a lone sign has no digits and is
    // refused.
    size_t at = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    const size_t digits = text.size() - at;
    if (digits == 0 || digits > 9)
        return false;
    for (; at < text.size(); ++at)
        if (text[at] < '0' || text[at] > '9')
            return false;
    return true;
}

}  // namespace

// One list for the whole class, filled by CheckConfiguration and NoteAccountPrecedence.
std::vector<std::string> CQXMSettings::s_Notices;

CQXMSettings::CQXMSettings() : m_Loading(false)
{
}

CQXMSettings::~CQXMSettings()
{
    CloseDatabase();
}

// Failures are logged, not thrown; if nothing could be opened, m_Store stays closed. With recreate
// set, a failed open leads to one new database and a second attempt.
void CQXMSettings::OpenDatabase(bool recreate)
{
    CloseDatabase();
    fhms_ifobj* mailStore = nullptr;
    try {
        mailStore = CDbAdmin::OpenMailStore(nullptr);
    } catch (const CLtException&) {
        g_message("Must reinit db");
    } catch (const CFhException& e) {
        g_message("Settings database not opened: %s", e.what());
    }
    if (mailStore != nullptr)
        m_Store.SetMailStore(mailStore);
    else if (recreate)
        RecreateDatabase();
}

void CQXMSettings::CloseDatabase()
{
    if (!m_Store.IsOpen())
        return;
    // A batch still open is ended by the close, with no observer to hear of
    // it: the settings objects may be gone already.
    m_Announcements.clear();
    // The store lets go of the handle first, because that commits an open batch and needs the
    // connection that CDbAdmin closes next.
    m_Store.SetMailStore(nullptr);
    CDbAdmin::CloseDatabase();
}

void CQXMSettings::RecreateDatabase()
{
    CloseDatabase();
    CDbAdmin::RecreateDatabase(nullptr, nullptr);
    // Passing false ends the recursion: if the new database does not open either, the store stays
    // closed.
    OpenDatabase(false);
}

void CQXMSettings::CreateSettings(CSettingsInterface*& system, CSettingsInterface*& server)
{
    system = new CQXMSettingsImpl(*this);
    server = new CQXMSettingsImpl(*this);
    LoadDefaults(*system, *server);
}

void CQXMSettings::LoadDefaults(CSettingsInterface& system, CSettingsInterface& server)
{
    // Both halves read the configuration file, the first for logging and the second for the
    // account.
    LoadSystemDefaults(system);
    LoadUserServerDefaults(server);
}

void CQXMSettings::LoadSystemDefaults(CSettingsInterface& system)
{
    try {
        system.BeginChanges();
        for (const IntegerDefault& d : kSystemDefaults)
            system.SetSetting(d.id, d.value);
        // An unknown answer does not count as absent, so a path that cannot be read at the moment
        // is not overwritten.
        if (Holds(kCertificatePath) == Presence::Absent) {
            CMGString<char> path(DevicePath(kDefaultCertificate).c_str());
            system.SetSetting(kCertificatePath, &path);
        }
        // Set to zero before the file is read, so a key that was removed from the file does not
        // keep its old value: after "logsql = 1" is deleted, the next load gives 0.
        for (const LoggingKey& k : kLoggingKeys)
            system.SetSetting(k.id, 0u);
        if (IniFileExists()) {
            for (const LoggingKey& k : kLoggingKeys)
                ReadIniSetting(system, k.key, k.id);
        }
    } catch (const std::exception&) {
        g_message("Exception loading system settings");
    }
    // Outside the try block, so the changes begun above are ended after a caught exception too.
    system.EndChanges();
}

void CQXMSettings::LoadUserServerDefaults(CSettingsInterface& server)
{
    // A call made while loading is in progress returns at once instead of starting the loading
    // again.
    if (m_Loading)
        return;
    LogFramework("Loading user & server defaults");
    // Cleared however the loading ends, or it would never run again.
    struct LoadingFlag {
        explicit LoadingFlag(bool& flag) : m_Flag(flag) { m_Flag = true; }
        ~LoadingFlag() { m_Flag = false; }
        bool& m_Flag;
    } loading(m_Loading);

    // The file comes first because it may supply the account. With an empty database and both url
    // and username in the file, HoldsAccount can then find the account, and the defaults follow in
    // the same call.
    ReadUserServerIni(server);
    const Presence account = HoldsAccount();
    if (account == Presence::Present) {
        // An "eid" from the file has been handled by now, so the built-in value fills the place
        // only if none is stored.
        if (Holds(kEntityId) == Presence::Absent) {
            CMGString<char> entityId(kDefaultEntityId);
            server.SetSetting(kEntityId, &entityId);
        }
        for (const IntegerDefault& d : kUserServerDefaults)
            SetDefault(server, d.id, d.value);
    } else if (account == Presence::Unknown) {
        LogFramework("settings - the database cannot tell the user or server now: no defaults written");
    } else {
        LogFramework("settings - no user or server");
    }
    LogFramework("Loading user & server defaults DONE");
}

void CQXMSettings::ReadUserServerIni(CSettingsInterface& server)
{
    if (!IniFileExists()) {
        LogFramework("settings - no ini file");
        return;
    }
    const Presence account = HoldsAccount();
    if (account == Presence::Present) {
        LogFramework("settings - has user & server");
        // With an account in place, the file's password is the one account value that may still be
        // taken, and only in the case NoteAccountPrecedence confirms.
        if (NoteAccountPrecedence())
            ReadIniSetting(server, "password", SETTING_USERSERVER_ACCOUNT_PASSWORD);
    } else if (account == Presence::Unknown) {
        // The file's account would take the place of the database's own.
        LogFramework("settings - the database cannot tell the user or server now: the file's account not read");
    } else {
        LogFramework("settings - needs user or server");
        // The order of kAccountKeys matters: the store files a user name under the current server,
        // and a password under the current server and user, so url and username have to come
        // before it.
        for (const IniKey& k : kAccountKeys)
            ReadIniSetting(server, k.key, k.id);
    }
    bool has = false;
    // Asks the settings object instead of the store, and whatever the state of the account. A
    // nonzero result means no answer, and the file's value is then left alone.
    if (server.PrvHasSetting(kDeploymentService, has) == 0 && !has)
        ReadIniSetting(server, "ccds", kDeploymentService);
}

void CQXMSettings::ReadIniSetting(CSettingsInterface& settings, const char* key, SettingID id)
{
    char value[kIniValueSize] = {};
    // A result of 0 or less leaves the setting as it was; there is no fallback value.
    if (IniParser_GetValue(IniFilePath().c_str(), kIniSection, key, value, 0) <= 0)
        return;
    // The type bits choose the conversion. strtoll stops at the first character that does not fit:
    // "12x" gives 12 and "x" gives 0. "-1" becomes 4294967295 in the unsigned setting.
    if (id & SETTINGID_TYPE_INTEGER) {
        // Read in 64 bits on every host; the setting keeps the low 32.
        settings.SetSetting(id, static_cast<uint32_t>(strtoll(value, nullptr, 10)));
    } else if (id & SETTINGID_TYPE_STRING) {
        CMGString<char> text(value);
        settings.SetSetting(id, &text);
    } else {
        CORVANE_CHECK(!"byte arrays are not read from the configuration file");
    }
}

namespace {

// The key's value as the reader gives it; empty when the file has none.
std::string IniText(const char* key)
{
    char value[kIniValueSize] = {};
    // A missing key and an empty value look the same to the callers.
    if (IniParser_GetValue(CQXMSettings::IniFilePath().c_str(), kIniSection, key, value, 0) <= 0)
        return std::string();
    return value;
}

}  // namespace

// Answers true in one case: the caller should store the file's password. Otherwise the database's
// account stands, and a file that names a different one leads to a notice.
bool CQXMSettings::NoteAccountPrecedence()
{
    const std::string fileURL = IniText("url");
    const std::string fileUser = IniText("username");
    std::string url, user;
    // Without a url in the file, or without a readable account, there is nothing to compare.
    if (fileURL.empty() || !m_Store.GetSetting(SETTING_SYSTEM_CURRENT_SERVER, url) ||
        !m_Store.GetSetting(SETTING_SYSTEM_CURRENT_USER, user))
        return false;
    // A file that gives no username agrees with whichever user is current at that url.
    if (url == fileURL && (fileUser.empty() || user == fileUser)) {
        // The same account. A start stopped between storing the account and
        // its first sign-on, by a daemon that kept no password, left it
        // without one: the file's completes it.
        if (Holds(SETTING_USERSERVER_ACCOUNT_PASSWORD) != Presence::Absent ||
            Holds(SETTING_ISSUED_CREDENTIAL_FIRST) != Presence::Absent || IniText("password").empty())
            return false;
        // Both lookups answered a definite "absent". An unknown answer has already returned false
        // above, since a password may well be stored.
        LogFramework("settings - the account has no password yet: taken from the configuration file");
        return true;
    }
    // Loading can run more than once; the flag keeps the notice to one per object.
    if (m_PrecedenceTold)
        return false;
    m_PrecedenceTold = true;
    s_Notices.push_back("The account in the database (" + user + " at " + url + ") is used; " + IniFilePath() +
                        " names " + (fileUser.empty() ? std::string("another") : fileUser) + " at " + fileURL +
                        ", which is not read while the database holds an account (Hibernate 0 clears it)");
    return false;
}

// A missing file is accepted. On false, problem describes the first fault found; matters that do
// not prevent a start go to the notices. A null urlProblem skips the check of the url.
bool CQXMSettings::CheckConfiguration(std::string& problem, std::string (*urlProblem)(const char* url))
{
    // Drops notices not yet taken, including one from NoteAccountPrecedence, so the check belongs
    // before the loading.
    s_Notices.clear();
    const std::string path = IniFilePath();
    std::string text;
    // Cleared so that, after a refusal, 0 can be told from a system error: it means the file was
    // refused for its kind or its size.
    errno = 0;
    if (!DaemonHome::ReadRegularFile(path, kMaxConfigurationBytes, text)) {
        if (errno == ENOENT)
            return true;
        // Opened, and refused for what it is.
        struct stat info;
        // stat tells the two remaining reasons apart: a regular file must have been too large,
        // anything else was the wrong kind.
        if (errno == 0)
            problem = path + (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? ": larger than 64 KiB"
                                                                                       : ": not a regular file");
        else
            problem = path + ": " + strerror(errno);
        return false;
    }

    // The line of each key of the section the daemon reads, the last one
    // counting as the reader's does; lines the reader would take otherwise
    // than a person means are refused.
    std::map<std::string, int> keyLines;
    // Every line of each key of the section, and the header a key line
    // outside it comes under (empty before the first).
    std::map<std::string, std::vector<int>> repeatedKeys;
    std::string header;
    IniParser_Lines(text, kIniSection, [&](const IniLineInfo& line) {
        // The walk cannot be stopped from in here, so once a problem is set the remaining lines
        // are passed over and the first one is kept.
        if (!problem.empty() || line.kind == IniLineInfo::kBlank || line.kind == IniLineInfo::kComment)
            return;
        const std::string where = path + " line " + std::to_string(line.number) + ": ";
        const std::string trimmed = Trim(line.text);
        // Tested first, whatever the kind of line. In the header test that follows, "[a]" is the
        // shortest form accepted; "[]", "[a]b" and "[a]]" are refused.
        if (line.text.find('\0') != std::string::npos) {
            problem = where + "holds a NUL byte";
        } else if (line.kind == IniLineInfo::kHeader) {
            // What follows the ']' would be part of the section's name.
            if (line.header.size() < 3 || line.header.back() != ']' ||
                line.header.find(']') != line.header.size() - 1 || line.cut)
                problem = where + "not a section header \"[name]\": " + trimmed;
            // Kept with its brackets, as the notice about a misplaced key prints it.
            header = line.header;
        } else if (!line.hasEquals && !line.cut) {
            // A line that was cut does not come here: its '=' may lie beyond the cut, so it is
            // reported as too long instead.
            problem = where + "not a \"key = value\" line: " + trimmed;
        } else if (line.hasEquals && line.key.empty()) {
            problem = where + "no key before '='";
        } else if (line.cut) {
            problem = where + "longer than " + std::to_string(kIniMaxLineCharacters) + " characters";
        } else if (line.inSection) {
            keyLines[Lower(line.key)] = line.number;
            repeatedKeys[Lower(line.key)].push_back(line.number);
        } else {
            // The daemon reads [Server] alone: a key put elsewhere would
            // seem set and be without effect.
            s_Notices.push_back("Warning: " + where + "key '" + line.key + "' is " +
                                (header.empty() ? std::string("before any section header") : "in " + header) +
                                ", not in [" + kIniSection + "]: not read");
        }
    });
    if (!problem.empty())
        return false;

    for (const LoggingKey& k : kLoggingKeys) {
        auto found = keyLines.find(k.key);
        if (found == keyLines.end())
            continue;
        // Fetched through the same reader that the loading uses, so the check judges the value
        // that will be applied and not its own reading of the line.
        const std::string value = Trim(IniText(k.key));
        const std::string where = path + " line " + std::to_string(found->second) + ": ";
        if (!IsWholeNumber(value)) {
            problem = where + k.key + " must be a whole number, not '" + value + "'";
            return false;
        }
        const long number = strtol(value.c_str(), nullptr, 10);
        // For "loglevel = 7", 7 is greater than 3, and the message reads "loglevel must be 0 to 3,
        // not 7".
        if (number < k.minimum || number > k.maximum) {
            problem = where + k.key + " must be " + k.meaning + ", not " + value;
            return false;
        }
    }
    // A key of a newer file, or a misspelt one: told, and left in the file.
    for (const auto& key : keyLines) {
        // A key is known if one of the three tables has it. The comparison is with the lowered
        // key, so "LogLevel" is not reported.
        bool known = std::any_of(std::begin(kLoggingKeys), std::end(kLoggingKeys),
                                 [&](const LoggingKey& k) { return key.first == k.key; }) ||
                     std::any_of(std::begin(kAccountKeys), std::end(kAccountKeys),
                                 [&](const IniKey& k) { return key.first == k.key; }) ||
                     std::any_of(std::begin(kOtherKnownKeys), std::end(kOtherKnownKeys),
                                 [&](const char* k) { return key.first == k; });
        if (!known)
            s_Notices.push_back(path + " line " + std::to_string(key.second) + ": unknown key '" + key.first +
                                "' in [" + kIniSection + "], not read");
    }
    for (const auto& key : repeatedKeys) {
        // A single line is the normal case. Two or more are joined for the notice, for example as
        // "4, 9".
        if (key.second.size() < 2)
            continue;
        std::string lines;
        for (int number : key.second)
            lines += (lines.empty() ? "" : ", ") + std::to_string(number);
        s_Notices.push_back("Warning: " + path + ": key '" + key.first + "' is given " +
                            std::to_string(key.second.size()) + " times in [" + kIniSection + "] (lines " + lines +
                            "): the last, line " + std::to_string(key.second.back()) + ", is taken");
    }
    auto url = keyLines.find("url");
    if (url != keyLines.end() && urlProblem != nullptr) {
        // An empty answer means that the url is acceptable.
        const std::string why = urlProblem(IniText("url").c_str());
        if (!why.empty()) {
            problem = path + " line " + std::to_string(url->second) + ": " + why;
            return false;
        }
    }
    // Only a password that is really given matters. The mask 077 picks the rights of group and
    // others: 0644 leaves 044 and is reported, 0600 leaves 0.
    struct stat info;
    if (keyLines.count("password") != 0 && !IniText("password").empty() && stat(path.c_str(), &info) == 0 &&
        (info.st_mode & 077) != 0) {
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", static_cast<unsigned int>(info.st_mode & 07777));
        s_Notices.push_back("Warning: " + path + " holds a password and other users may read it (mode " + mode +
                            "); make it 0600");
    }
    return true;
}

std::vector<std::string> CQXMSettings::TakeNotices()
{
    std::vector<std::string> notices;
    // The swap hands the list over and leaves the static one empty, so each notice is delivered
    // once.
    notices.swap(s_Notices);
    return notices;
}

std::string CQXMSettings::IniFilePath()
{
    return DevicePath(kIniFile);
}

bool CQXMSettings::IniFileExists()
{
    // Existing means that it can be opened for reading; a file this process may not read counts as
    // missing.
    FILE* file = fopen(IniFilePath().c_str(), "r");
    if (file == nullptr)
        return false;
    fclose(file);
    return true;
}

CQXMSettings::Presence CQXMSettings::Holds(SettingID id)
{
    bool has = false;
    if (m_Store.HasSetting(id, has))
        return has ? Presence::Present : Presence::Absent;
    // A closed store, or an identifier the database does not keep, is reported as absent; only a
    // read that could not tell gives Unknown.
    return m_Store.ReadUnknown() ? Presence::Unknown : Presence::Absent;
}

// Folds Unknown into false. Code that writes when something is missing has to use Holds instead.
bool CQXMSettings::HasSetting(SettingID id)
{
    return Holds(id) == Presence::Present;
}

CQXMSettings::Presence CQXMSettings::HoldsAccount()
{
    const Presence server = Holds(SETTING_SYSTEM_CURRENT_SERVER);
    const Presence user = Holds(SETTING_SYSTEM_CURRENT_USER);
    // One unknown half makes the whole unknown, even when the other is known to be absent.
    // Otherwise a lock could pass for a missing account, and the file's account would be read in
    // its place.
    if (server == Presence::Unknown || user == Presence::Unknown)
        return Presence::Unknown;
    return server == Presence::Present && user == Presence::Present ? Presence::Present : Presence::Absent;
}

bool CQXMSettings::HoldsUnstored(CSettingsInterface& settings, SettingID id)
{
    CQXMSettingsImpl* layers = dynamic_cast<CQXMSettingsImpl*>(&settings);
    // The cast gives null for another implementation of the interface, which then counts as
    // holding nothing unstored.
    return layers != nullptr && layers->HoldsUnstored(id);
}

void CQXMSettings::SetDefault(CSettingsInterface& settings, SettingID id, uint32_t value)
{
    // Unknown is no reason to write: the default might replace a value the user has chosen.
    if (Holds(id) == Presence::Absent)
        settings.SetSetting(id, value);
}

void CQXMSettings::BeginTransaction()
{
    // Ended here and not left to the store, whose own call would commit the previous batch without
    // announcing its changes.
    EndTransaction();
    m_Store.BeginTransaction();
}

void CQXMSettings::EndTransaction()
{
    std::vector<Announcement> announcements;
    // Taken out before the commit. If that throws, the list goes with this call and the
    // rolled-back changes are not announced. It also keeps the loop below apart from
    // m_Announcements, which an observer's own changes may extend.
    announcements.swap(m_Announcements);
    m_Store.EndTransaction();
    for (const Announcement& change : announcements)
        change.settings->NotifySettingChanged(change.id);
}

// Outside a batch the change is final and is told at once. Inside one it waits for EndTransaction,
// since it may still be undone.
void CQXMSettings::Announce(CSettingsInterface& settings, SettingID id)
{
    if (!m_Store.InBatch()) {
        settings.NotifySettingChanged(id);
        return;
    }
    // Several changes of one setting through the same object are told once, at the place of the
    // first.
    for (const Announcement& change : m_Announcements)
        if (change.settings == &settings && change.id == id)
            return;
    // Keeps the object's address and does not own it, so the object has to live until the batch is
    // ended by EndTransaction.
    m_Announcements.push_back({&settings, id});
}
