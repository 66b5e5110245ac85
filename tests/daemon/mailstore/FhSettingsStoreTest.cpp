// Account properties and folder settings, checked with the sqlite3 tool.
#include "GLogCapture.h"
#include "LtTrace.h"
#include "MailStoreFixture.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// Names that break a statement, or change it, when pasted into its text.
const char* const kHostileNames[] = {"o'brien", "x' or '1'='1", "a'); delete from ACCOUNTINFOS; --",
                                     "k') or ('1'='1"};

// A text as an SQL literal for the sqlite3 tool.
std::string Lit(const std::string& text)
{
    // SQL writes a quote inside a literal as two, so o'brien becomes 'o''brien'. This keeps the
    // tool's own statements intact when they carry the hostile names.
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

// Put and Rows go through the sqlite3 tool, not the store, so the readers are tested on rows the
// store's writers did not make and the writers are checked without its readers. Put is a plain
// insert and takes no notice of override locks.
class FhSettingsStoreTest : public MailStoreFixture {
protected:
    fhms_ifobj* H() { return store_.get(); }
    void Put(int folder, const std::string& key, const std::string& value)
    {
        Sql("insert into FOLDERSETTINGS (FOLDER, SKEY, VALUE) values (" + std::to_string(folder) + ", " + Lit(key) +
            ", " + Lit(value) + ")");
    }
    std::string Rows(int folder)
    {
        // Sorting by key gives the expected texts a fixed order, whatever order the rows were
        // written in.
        return Sql("select SKEY || '=' || VALUE from FOLDERSETTINGS where FOLDER = " + std::to_string(folder) +
                   " order by SKEY");
    }
};

TEST_F(FhSettingsStoreTest, HandlesAndMissingArgumentsAreChecked)
{
    std::string text;
    int number = 0;
    struct Case {
        // The name a bad handle is reported under, which is not always the function called:
        // fhms_get_setting_int reports fhms_get_setting.
        const char* handleName;
        std::function<void(fhms_ifobj*)> call;    // with every argument
        std::function<void(fhms_ifobj*)> missing; // with one left out
        // Spelled out in full because it cannot be built from handleName: both property writers
        // report "ems_insert_property". The first number is the folder for setting calls, 7 here,
        // and 0 for property calls, which have no folder.
        std::string missingFailure;
    };
    // fhms_delete_properties has no missing-argument case, since a null account has a meaning
    // there: the global properties.
    const std::vector<Case> cases = {
        {"fhms_insert_property", [](fhms_ifobj* h) { fhms_insert_property(h, "a", "k", "v"); },
         [](fhms_ifobj* h) { fhms_insert_property(h, "a", "k", nullptr); }, "0,3,ems_insert_property: missing info"},
        {"fhms_update_property", [](fhms_ifobj* h) { fhms_update_property(h, "a", "k", "v"); },
         [](fhms_ifobj* h) { fhms_update_property(h, "a", nullptr, "v"); }, "0,3,ems_insert_property: missing info"},
        {"fhms_delete_properties", [](fhms_ifobj* h) { fhms_delete_properties(h, "a", true); }, nullptr, ""},
        {"fhms_get_setting", [](fhms_ifobj* h) { fhms_get_setting(h, "k", 7, "d"); },
         [](fhms_ifobj* h) { fhms_get_setting(h, nullptr, 7, "d"); }, "7,3,fhms_get_setting: missing info"},
        {"fhms_get_setting", [](fhms_ifobj* h) { fhms_get_setting_int(h, "k", 7, 1); },
         [](fhms_ifobj* h) { fhms_get_setting_int(h, nullptr, 7, 1); }, "7,3,fhms_get_setting: missing info"},
        {"fhms_insert_setting", [](fhms_ifobj* h) { fhms_insert_setting(h, "k", "v", 7); },
         [](fhms_ifobj* h) { fhms_insert_setting(h, "k", nullptr, 7); }, "7,3,fhms_insert_setting: missing info"},
        {"fhms_set_setting", [](fhms_ifobj* h) { fhms_set_setting(h, "k", "v", 7); },
         [](fhms_ifobj* h) { fhms_set_setting(h, nullptr, "v", 7); }, "7,3,fhms_set_setting: missing info"},
        {"fhms_set_setting_int", [](fhms_ifobj* h) { fhms_set_setting_int(h, "k", 1, 7); },
         [](fhms_ifobj* h) { fhms_set_setting_int(h, nullptr, 1, 7); }, "7,3,fhms_set_setting_int: missing info"},
        {"fhms_get_overridable_setting",
         [&](fhms_ifobj* h) { fhms_get_overridable_setting(h, "k", 7, &text, &number); },
         [&](fhms_ifobj* h) { fhms_get_overridable_setting(h, "k", 7, nullptr, &number); },
         "7,3,fhms_get_overridable_setting: missing info"},
        {"fhms_get_overridable_setting_int",
         [&](fhms_ifobj* h) { fhms_get_overridable_setting_int(h, "k", 7, &number, &number); },
         [&](fhms_ifobj* h) { fhms_get_overridable_setting_int(h, "k", 7, &number, nullptr); },
         "7,3,fhms_get_overridable_setting_int: missing info"},
    };
    fhms_ifobj empty;
    for (const auto& c : cases) {
        // The id is 0 even for calls that pass folder 7, unlike the missing-argument failures
        // below.
        EXPECT_EQ(FhFailure([&] { c.call(nullptr); }), std::string("0,1,") + c.handleName);
        EXPECT_EQ(FhFailure([&] { c.call(&empty); }), std::string("0,2,") + c.handleName);
        if (c.missing) {
            EXPECT_EQ(FhFailure([&] { c.missing(H()); }), c.missingFailure);
        }
    }
    // Complete calls ran only with bad handles and good handles only with an argument missing, so
    // nothing may have been written.
    EXPECT_EQ(Sql("select (select count(*) from ACCOUNTINFOS) + (select count(*) from FOLDERSETTINGS)"), "0");

    // The property reader never throws: a failure reads as no value.
    GLogCapture log;
    EXPECT_EQ(fhms_get_property(nullptr, "a", "k"), "");
    EXPECT_EQ(fhms_get_property(H(), "a", nullptr), "");
    // The one warning names k and so comes from the call with the null handle; the null key leaves
    // none.
    EXPECT_EQ(log.At(G_LOG_LEVEL_WARNING), std::vector<std::string>{"property k doesn't exist"});
}

// With every trace on, values reach the log neither through the statements
// nor through the folder-setting reads; keys do.
TEST_F(FhSettingsStoreTest, ValuesStayOutOfTheLog)
{
    const std::string secret = "s3cret-value";
    GLogCapture log;
    // The trace stays on for writing and reading alike, so values bound in either direction would
    // show up.
    LtSqlTrace = true;
    fhms_insert_property(H(), "account", "password", secret.c_str());
    EXPECT_EQ(fhms_get_property(H(), "account", "password"), secret);
    Put(7, "auth", secret);
    // The client text contains the secret as its beginning, so the single search below finds
    // either value.
    Put(7, "auth.Client", secret + "-client");
    std::string value;
    int serverOverride = -1;
    fhms_get_overridable_setting(H(), "auth", 7, &value, &serverOverride);
    LtSqlTrace = false;
    // The client value is not taken, because no Override.Client row allows it.
    EXPECT_EQ(value, secret);

    const auto messages = log.At(G_LOG_LEVEL_MESSAGE);
    bool tracedInsert = false;
    for (const std::string& line : messages) {
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
        // rfind with position 0 matches only at the start of the line.
        tracedInsert = tracedInsert || line.rfind("SQL:insert into ACCOUNTINFOS", 0) == 0;
    }
    // Without this the loop above would also pass when nothing was traced at all.
    EXPECT_TRUE(tracedInsert);
    // ServerOverride is 1 although no authOverride row exists: a missing server flag counts as
    // set.
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Setting auth ServerOverride 1 ClientOverridden 0"),
              messages.end());
}

TEST_F(FhSettingsStoreTest, PropertiesKeepHostileNamesAsData)
{
    // Each name serves once as account, key and value together, and once as a key under a harmless
    // account, which makes 8 rows for the 4 names.
    for (const char* name : kHostileNames) {
        fhms_insert_property(H(), name, name, name);
        fhms_insert_property(H(), "other", name, "o");
    }
    // A null account and an empty one are both stored under 'global', bringing the total to 10
    // rows.
    fhms_insert_property(H(), nullptr, "g", "1");
    fhms_insert_property(H(), "", "g2", "2");
    EXPECT_EQ(Sql("select count(*) from ACCOUNTINFOS where ACCOUNT = 'global'"), "2");

    for (const char* name : kHostileNames) {
        EXPECT_EQ(fhms_get_property(H(), name, name), name);
        // Read once more with the tool, as a writer and a reader that garbled the name in the same
        // way would still agree with each other.
        EXPECT_EQ(Sql("select VALUE from ACCOUNTINFOS where ACCOUNT = " + Lit(name) + " and PKEY = " + Lit(name)),
                  name);
    }
    // Crossed on purpose: the property stored under null is read with "" and the other way round.
    EXPECT_EQ(fhms_get_property(H(), "", "g"), "1");
    EXPECT_EQ(fhms_get_property(H(), nullptr, "g2"), "2");
    EXPECT_EQ(fhms_get_property(H(), "other", "missing"), "");

    int inserted = -1;
    // Pasted into a statement, this name would turn the condition into one that matches every row.
    // The output tells an update, 0, from an insert, 1.
    fhms_update_property(H(), kHostileNames[1], kHostileNames[1], "changed", &inserted);
    EXPECT_EQ(inserted, 0);
    fhms_update_property(H(), kHostileNames[1], "new'key", "v", &inserted);
    EXPECT_EQ(inserted, 1);
    EXPECT_EQ(Sql("select PKEY || '=' || VALUE from ACCOUNTINFOS where ACCOUNT = " + Lit(kHostileNames[1]) +
                  " order by PKEY"),
              "new'key=v\nx' or '1'='1=changed");
    // Exactly one changed row shows that the update did not spread to other accounts.
    EXPECT_EQ(Sql("select count(*) from ACCOUNTINFOS where VALUE = 'changed'"), "1");

    // Only the named account goes; a name that reads as a condition is a name.
    EXPECT_EQ(fhms_delete_properties(H(), kHostileNames[1], true), 0);
    EXPECT_EQ(Sql("select count(*) from ACCOUNTINFOS where ACCOUNT = " + Lit(kHostileNames[1])), "0");
    // There were 10 rows, the update added new'key to make 11, and this account held 2 of them, so
    // 9 remain.
    EXPECT_EQ(Sql("select count(*) from ACCOUNTINFOS"), "9");
    // Everyone but the account.
    EXPECT_EQ(fhms_delete_properties(H(), kHostileNames[2], false), 0);
    EXPECT_EQ(Sql("select distinct ACCOUNT from ACCOUNTINFOS"), kHostileNames[2]);
}

TEST_F(FhSettingsStoreTest, GlobalPropertiesAreDeletedByNullAccountOnly)
{
    fhms_insert_property(H(), nullptr, "g", "1");
    fhms_insert_property(H(), "acct", "a", "2");
    // Here "" is not another word for global, unlike in the insert and read calls. No account has
    // that name, so nothing goes, and the call still returns 0.
    EXPECT_EQ(fhms_delete_properties(H(), "", true), 0);   // the account named ""
    EXPECT_EQ(Sql("select count(*) from ACCOUNTINFOS"), "2");
    // A null account with false keeps the global properties and deletes the rest.
    EXPECT_EQ(fhms_delete_properties(H(), nullptr, false), 0);
    EXPECT_EQ(Sql("select ACCOUNT from ACCOUNTINFOS"), "global");
    EXPECT_EQ(fhms_delete_properties(H(), nullptr, true), 0);
    EXPECT_EQ(Sql("select count(*) from ACCOUNTINFOS"), "0");
}

TEST_F(FhSettingsStoreTest, FolderSettingsReadWriteAndLock)
{
    const std::string key = kHostileNames[3];
    EXPECT_EQ(fhms_get_setting(H(), key.c_str(), 5, "dflt"), "dflt");
    // A null default reads as an empty text.
    EXPECT_EQ(fhms_get_setting(H(), key.c_str(), 5, nullptr), "");
    EXPECT_EQ(fhms_get_setting_int(H(), key.c_str(), 5, 42), 42);

    EXPECT_EQ(fhms_set_setting(H(), key.c_str(), "a'b", 5), 0);
    // The second write replaces the value, so Rows shows one row for the key and not two.
    EXPECT_EQ(fhms_set_setting(H(), key.c_str(), "-17x", 5), 0);
    EXPECT_EQ(Rows(5), key + "=-17x");
    EXPECT_EQ(fhms_get_setting(H(), key.c_str(), 5, "dflt"), "-17x");
    // Leading digits count and the rest is dropped, so "-17x" reads as -17.
    EXPECT_EQ(fhms_get_setting_int(H(), key.c_str(), 5, 42), -17);
    EXPECT_EQ(fhms_set_setting_int(H(), key.c_str(), 9, 5), 0);
    EXPECT_EQ(fhms_get_setting_int(H(), key.c_str(), 5, 42), 9);

    // A lock of 2 keeps the value; the lock itself stays writable.
    EXPECT_EQ(fhms_set_setting(H(), (key + "Override").c_str(), "2", 5), 0);
    // A write refused by the lock still returns 0, so a caller learns of it only by reading the
    // value back.
    EXPECT_EQ(fhms_set_setting(H(), key.c_str(), "new", 5), 0);
    EXPECT_EQ(fhms_get_setting(H(), key.c_str(), 5, ""), "9");
    // Only the value 2 locks: with the override at 1 the next write goes through.
    EXPECT_EQ(fhms_set_setting(H(), (key + "Override").c_str(), "1", 5), 0);
    EXPECT_EQ(fhms_set_setting(H(), key.c_str(), "new", 5), 0);
    EXPECT_EQ(Rows(5), key + "=new\n" + key + "Override=1");

    // A locked key is still written the first time.
    Put(6, "lockedOverride", "2");
    // The lock protects a stored value, and there is none yet, so "first" is inserted; "second"
    // then meets both the value and the lock.
    EXPECT_EQ(fhms_set_setting(H(), "locked", "first", 6), 0);
    EXPECT_EQ(fhms_set_setting(H(), "locked", "second", 6), 0);
    EXPECT_EQ(Rows(6), "locked=first\nlockedOverride=2");

    // An empty stored text reads as the default of the integer reader.
    Put(6, "empty", "");
    EXPECT_EQ(fhms_get_setting_int(H(), "empty", 6, 8), 8);
    // Written directly, because Put can only store a text and not NULL.
    Sql("insert into FOLDERSETTINGS (FOLDER, SKEY, VALUE) values (6, 'null', NULL)");
    EXPECT_EQ(fhms_get_setting(H(), "null", 6, "d"), "d");

    // Folder 0 stands for no folder: nothing is read or written.
    Put(0, "k", "5");
    // For folder 0 the integer reader answers 1 and not the caller's default, while the text
    // reader does return its default.
    EXPECT_EQ(fhms_get_setting_int(H(), "k", 0, 42), 1);
    EXPECT_EQ(fhms_get_setting(H(), "k", 0, "d"), "d");
    // The writers report the refused folder with 1, where a normal write returns 0.
    EXPECT_EQ(fhms_set_setting(H(), "k", "6", 0), 1);
    EXPECT_EQ(fhms_insert_setting(H(), "k", "6", 0), 1);
    EXPECT_EQ(Rows(0), "k=5");
}

TEST_F(FhSettingsStoreTest, OverridableSettingsFollowServerAndClientFlags)
{
    struct Case {
        std::vector<std::pair<std::string, std::string>> rows;   // key suffix, value
        std::string value;
        int serverOverride;
    };
    // The client value wins only if its own flag is 1 and the server flag is not 0. The second
    // case gives "a" despite the client flag, the third gives "a" because that flag is 0, and the
    // fourth gives "b" because a missing server flag counts as 1. Without any rows the value
    // becomes empty.
    const std::vector<Case> cases = {
        {{{"", "a"}, {"Override", "1"}, {".Client", "b"}, {"Override.Client", "1"}}, "b", 1},
        {{{"", "a"}, {"Override", "0"}, {".Client", "b"}, {"Override.Client", "1"}}, "a", 0},
        {{{"", "a"}, {"Override", "1"}, {".Client", "b"}, {"Override.Client", "0"}}, "a", 1},
        {{{"", "a"}, {".Client", "b"}, {"Override.Client", "1"}}, "b", 1},
        {{}, "", 1},
    };
    const std::string key = kHostileNames[3];
    int folder = 100;
    for (const Case& c : cases) {
        // Each case has a folder of its own, 101 to 105, so rows of earlier cases cannot mix in.
        ++folder;
        for (const auto& row : c.rows)
            Put(folder, key + row.first, row.second);
        // Rows of other keys and other folders are not taken.
        Put(folder, "k", "wrong");
        // The decoy folders, 151 to 155, do not meet the case folders. The decoy key "k" is what
        // the hostile key would shrink to if its quote ended the literal.
        Put(folder + 50, key, "wrong");

        GLogCapture log;
        // Neither starting value is a valid result, so both outputs must have been written, even
        // when there are no rows.
        std::string value = "untouched";
        int serverOverride = -1;
        fhms_get_overridable_setting(H(), key.c_str(), folder, &value, &serverOverride);
        EXPECT_EQ(value, c.value) << folder;
        EXPECT_EQ(serverOverride, c.serverOverride) << folder;
        const auto messages = log.At(G_LOG_LEVEL_MESSAGE);
        ASSERT_EQ(messages.size(), 2u);
        // The logged text shows the four key variants with their quotes doubled: the k') at the
        // start of the key appears as 'k'').
        EXPECT_EQ(messages[0], "Query fhms_get_overridable_setting>> select SKEY, value from FOLDERSETTINGS where "
                               "FOLDER=" + std::to_string(folder) + " and SKEY in ('k'') or (''1''=''1', "
                               "'k'') or (''1''=''1Override', 'k'') or (''1''=''1.Client', "
                               "'k'') or (''1''=''1Override.Client')");
    }

    Put(200, "n", "12");
    Put(200, "nOverride", "1");
    int number = 5, serverOverride = -1;
    fhms_get_overridable_setting_int(H(), "n", 200, &number, &serverOverride);
    EXPECT_EQ(number, 12);
    // Set back to 5 to show that an absent key leaves the number as the caller passed it, so it
    // acts as the default. The text version stores an empty text instead.
    number = 5;
    fhms_get_overridable_setting_int(H(), "absent", 200, &number, &serverOverride);
    EXPECT_EQ(number, 5);
    EXPECT_EQ(serverOverride, 1);

    // Folder 0 leaves the outputs alone.
    std::string value = "untouched";
    // Folder 0 differs from a folder without rows: there the flag is set to 1, here it must stay
    // at -1.
    serverOverride = -1;
    fhms_get_overridable_setting(H(), "n", 0, &value, &serverOverride);
    fhms_get_overridable_setting_int(H(), "n", 0, &number, &serverOverride);
    EXPECT_EQ(value, "untouched");
    EXPECT_EQ(serverOverride, -1);
}

}  // namespace
