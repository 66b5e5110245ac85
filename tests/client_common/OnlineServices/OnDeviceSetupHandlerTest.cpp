// The account setup driven screen by screen through Start and Submit, with a
// recording setup UI and the real online-services exchange whose gateway
// sessions the simulator's provisioning service answers, scripted per case.
#include <glib.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CDbAdmin.h"
#include "CLtConn.h"
#include "CQXMSettings.h"
#include "ClientDeploymentSettings.h"
#include "ConnectionSettings.h"
#include "DocumentPeer.h"
#include "FWLogger.h"
#include "GatewayDouble.h"
#include "OnDeviceSetupHandler.h"
#include "Device.h"
#include "DevicePath.h"
#include "Phone.h"
#include "PipeTestSupport.h"
#include "PlatformBus.h"
#include "PlatformDBus.h"
#include "PeerProcess.h"
#include "SqliteCli.h"
#include "StringPtr.h"
#include "Time.h"

namespace {

// Drives the account setup handler as a user would and compares what each collaborator recorded:
// screens and errors at the UI, operations and services at the gateway, and values in the settings
// store. A test scripts the service's replies as JSON, starts the single handler instance, fills
// the record of the current screen and submits it. The handler is created lazily by Handler() and
// keeps its state between calls, so a fresh run needs Release() first. The parameterized suites
// cover dialogs and error codes by table; later fixtures add the platform bus, a provisioning
// simulator and a real database.
std::string Str(const CMGString<char>* text)
{
    // A missing object and a null string both read as "<null>", so a test can compare an unset
    // value as text and tell it from an empty one.
    if (text == nullptr || text->IsNull())
        return "<null>";
    // The CMGStringPtr temporary lives until the returned std::string has been built, so the
    // characters are copied before their holder goes away.
    return CMGStringPtr<char>(*text).GetPointer();
}

// Turns each screen callback into a fixed number that the expected lists compare in order. The
// numbers are set here, so changing one changes the meaning of every list that uses it; {1, 6}
// means ShowEnterAccount followed by ShowAddEmailAccount.
class RecordingUI : public COnDeviceSetupUIKTR {
public:
    void RequestStarted(int request) override { m_Requests.push_back(request); }
    // Stored negated, so one list keeps both kinds in order and a positive entry marks a request
    // that must be followed by RequestEnded. This relies on request numbers being above zero.
    void RequestStartedNoEnd(int request) override { m_Requests.push_back(-request); }
    void RequestEnded() override { ++m_Ended; }
    void SetupDone(DSRESULT code) override { m_Done.push_back(code); }
    void ShowEnterAccount() override { Shown(1); }
    void ShowCreateService() override { Shown(4); }
    void ShowAccountDetails() override { Shown(2); }
    void ShowEnterMSISDN() override { Shown(3); }
    void ShowTerms() override { Shown(5); }
    void ShowComplete() override { Shown(11); }
    void ShowNoService() override { Shown(12); }
    void ShowVerifyPassword() override { Shown(7); }
    void ShowVerifyUser() override { Shown(8); }
    void ShowAddEmailAccount() override { Shown(6); }
    void ShowEnterEmailUser() override { Shown(9); }
    void ShowTooManyAttempts() override { Shown(10); }
    void ShowErrorState() override { Shown(13); }
    void ShowError(DSRESULT code) override { m_Errors.push_back(code); }

    // Repeats are kept, so {1, 1} shows that the first screen was shown again after an error.
    void Shown(int state) { m_Shown.push_back(state); }

    std::vector<int> m_Shown;
    std::vector<int> m_Requests;
    int m_Ended = 0;
    std::vector<DSRESULT> m_Done;
    std::vector<DSRESULT> m_Errors;
};

// The framework's connection: scripted results of the normal connection,
// taken in order.
class ConnectOwner : public OwnerDouble {
public:
    DSRESULT RequestOLSConnect(int mode) override
    {
        // The base runs even when its result is about to be replaced, so whatever it records about
        // the attempt is still there.
        DSRESULT result = OwnerDouble::RequestOLSConnect(mode);
        // Only mode 1 consumes a scripted result. With {3588, 3617} the first such attempt gives
        // 3588, the second 3617, and later ones return the base's own result.
        if (mode == 1 && !m_Results.empty()) {
            result = m_Results.front();
            m_Results.pop_front();
        }
        return result;
    }
    std::deque<DSRESULT> m_Results;
};

// Every log line of the core runtime.
class LogCapture : public CObserver {
public:
    void Update(CObservable*, unsigned long, observer_identity, unsigned long text) override
    {
        // The observer argument carries the address of a C string; it is appended here at once, so
        // the capture doesn't depend on how long the logger keeps its buffer.
        m_Text += reinterpret_cast<const char*>(text);
        m_Text += "\n";
    }
    std::string m_Text;
};

// Builds one reply element as JSON. The attributes are inserted verbatim as quoted pairs, and
// extra follows the attributes object, so it must begin with a comma. Reply("CCDS",
// "\"ResponseCode\": \"212\"") gives {"tag": "CCDS", "attributes": {"ResponseCode": "212"}}.
std::string Reply(const std::string& tag, const std::string& attributes, const std::string& extra = "")
{
    return "{\"tag\": \"" + tag + "\", \"attributes\": {" + attributes + "}" + extra + "}";
}

// A script fragment, an operation name with its array of replies, without outer braces. Fragments
// are joined with ", " and Script adds the braces. Code 210 takes the setup past the address
// check, which is why most cases start with it.
const std::string kAddress210 = "\"ods.provision.ccds.isAddressSupported\": [" +
                                Reply("CCDS", "\"Status\": \"SUCCESS\", \"ResponseCode\": \"210\"") + "]";

// A successful service-codes answer. An empty account leaves the Account element out altogether
// instead of sending one without attributes; more is added inside the array and therefore starts
// with ", ".
std::string ServiceCodes(const std::string& account, const std::string& more = "")
{
    return "\"ods.express.getServiceCodes\": [" + Reply("AccountSettings", "\"Status\": \"SUCCESS\"") +
           (account.empty() ? "" : ", " + Reply("Account", account)) + more + "]";
}

// The reply is marked FAILED, yet with code 550 the setup goes on to connect with the entered
// credentials. Cases using it end on screen 11 or, when the connection is refused with 3588, on
// screen 7.
const std::string kCreate550 = "\"ods.provision.createService\": [" +
                               Reply("AccountSettings", "\"Status\": \"FAILED\", \"ResponseCode\": \"550\"") + "]";

// Wires the handler to the recording UI, the settings of TransportFixture, the gateway double and
// the scripted connection owner. Tests put the script, credentials and connect results in place
// before the step that uses them.
class SetupHandlerTest : public TransportFixture {
protected:
    void SetUp() override
    {
        // The base fixture comes first and the logger is created before the capture is attached to
        // it; TearDown undoes these steps in the reverse order.
        TransportFixture::SetUp();
        CFWLogger::CreateLogger();
        CFWLogger::SetLoggingLevel(5);
        m_Log = new LogCapture();
        CFWLogger::GetLogger()->AddObserver(m_Log.Get());
        // Names of parameterized tests contain a slash, as in
        // ScreensRequestsAndSettings/MsisdnRequired. It becomes an underscore, so that the name
        // stays one directory instead of a nested path whose parent mkdir would not create.
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name)
            if (c == '/')
                c = '_';
        // CORVANED_ROOT must be set by this point, since a std::string can't be built from the
        // null pointer that getenv returns for a missing variable.
        m_Dir = std::string(getenv("CORVANED_ROOT")) + "/ods-" + name;
        mkdir(m_Dir.c_str(), 0700);
        // Writes {"scripted": {}} so that the state file exists before the gateway double is given
        // its path; tests then replace its content.
        Script("");
        m_Gateway.reset(new GatewayDouble(m_Dir + "/state.json"));
        // The owner and the platform process get plain pointers; m_Gateway keeps the ownership.
        // The gateway must therefore outlive both uses, and TearDown unsets the worker before the
        // fixture's members are destroyed.
        m_Owner.m_Record.m_Gateway = m_Gateway.get();
        m_PlugIn.reset(new COnlineServicesPlugin(m_Owner));
        CQXMPlatformProcess::SetWorker(m_Gateway.get());
        // The test time is process-wide, so it has to be cleared in TearDown or it would carry
        // over into later tests.
        CPlatformClock::SetTestTime(PLATFORMTIME{1300000000, 0});
    }
    void TearDown() override
    {
        // The handler holds pointers to this fixture's settings and UI, so it is released before
        // anything else is taken down, also when a test stopped halfway through a setup.
        COnDeviceSetupHandlerKTR::Release();
        m_PlugIn.reset();
        CQXMPlatformProcess::SetWorker(nullptr);
        CPlatformClock::ClearTestTime();
        // The observer is detached while the logger still exists. m_Log keeps its own reference,
        // so the captured text stays readable.
        CFWLogger::GetLogger()->RemoveObserver(m_Log.Get());
        CFWLogger::DeleteLogger();
        TransportFixture::TearDown();
    }

    // The provisioning state's fixed answers per operation.
    void Script(const std::string& scripted)
    {
        // Each call replaces the whole script instead of adding to it. The temporary stream is
        // closed at the end of the statement, so the file is complete before the next request.
        std::ofstream(m_Dir + "/state.json") << "{\"scripted\": {" + scripted + "}}";
    }
    void GivePipeCredentials()
    {
        // What matters to the tests is that a credential exists, not its bytes. With one, code 210
        // leads to the add-account screen over service 5141; without one, the setup asks for the
        // service codes over 6165.
        unsigned char bytes[] = {1, 2, 3};
        CByteArray credential(bytes, 3, true);
        m_Server.SetSetting(COnDeviceSetupHandlerKTR::kPipeCredentialSetting, &credential);
    }
    COnDeviceSetupHandlerKTR& Handler()
    {
        // Creates the instance on first use and again after Release(). A test that needs other
        // settings must call Create itself before its first call of Handler(), because an existing
        // instance is returned as it is.
        if (!COnDeviceSetupHandlerKTR::GetInstance()) {
            CUserValidation validation;
            EXPECT_EQ(COnDeviceSetupHandlerKTR::Create(validation, &m_Server, &m_System, &m_UI), 0);
        }
        return *COnDeviceSetupHandlerKTR::GetInstance();
    }
    // Answers the current screen with the action; the entered fields go
    // into an account answer.
    DSRESULT Answer(uint16_t action, const char* address = nullptr, const char* user = nullptr,
                    const char* password = nullptr)
    {
        const COnDeviceSetupStateData& data = Handler().GetStateData();
        // Which records exist depends on the current screen, so each is checked before use and the
        // action goes into those that are present.
        if (data.m_Account) {
            data.m_Account->action = action;
            // A null argument leaves the field as the handler filled it or as an earlier answer
            // left it, which is how a later step can change only the password.
            if (address)
                data.m_Account->settings.SetEmailAddress(address);
            if (user)
                data.m_Account->settings.SetEmailUser(user);
            if (password) {
                // The one password argument fills both the mailbox password and the service
                // password, so the same helper serves the first screen and the verification
                // screens.
                data.m_Account->settings.SetEmailPwd(password);
                data.m_Account->settings.SetQXMPwd(password);
            }
        }
        if (data.m_CreateService)
            data.m_CreateService->action = action;
        if (data.m_Terms)
            data.m_Terms->action = action;
        if (data.m_Plain)
            data.m_Plain->action = action;
        // Zero does not mean that the screen was accepted: an error shown on a staying screen and
        // a cancel also return 0. A nonzero result comes with a setup that ended in failure.
        return Handler().Submit();
    }
    // The operations the simulator was sent, in order.
    std::vector<std::string> Operations()
    {
        std::vector<std::string> ops;
        // Each sent document is decoded into lines by a peer, with the operation name before the
        // first tab. A line without a tab is kept whole, since find then returns npos and substr
        // takes everything.
        for (const std::string& document : m_Gateway->m_Documents)
            for (const std::string& line : ReadRequestWithPeer(document))
                ops.push_back(line.substr(0, line.find('\t')));
        return ops;
    }
    std::string Setting(SettingID id)
    {
        // Starting from null makes an unset value come out as "<null>", with the result code left
        // aside. The caller owns the returned string, and deleting null is harmless.
        CMGString<char>* value = nullptr;
        m_Server.GetSetting(id, value);
        std::string text = Str(value);
        delete value;
        return text;
    }
    uint32_t Integer(SettingID id)
    {
        // An unset setting reads as 0 here, the same as one stored as 0; the tables use that for a
        // setup that has not completed.
        uint32_t value = 0;
        m_Server.GetSetting(id, value);
        return value;
    }

    std::string m_Dir;
    RecordingUI m_UI;
    CRefPtr<LogCapture> m_Log;
    std::unique_ptr<GatewayDouble> m_Gateway;
    ConnectOwner m_Owner;
    // Built over m_Owner and declared after it, so member destruction would also remove the
    // plug-in first.
    std::unique_ptr<COnlineServicesPlugin> m_PlugIn;
};

// ---- The screens and their answers against the simulator ----

struct Step {
    // The defaults let a step name just its action, as in {ODSACTION_ACCEPT}; fields left null are
    // not written into the record.
    uint16_t action;
    const char* address = nullptr;
    const char* user = nullptr;
    const char* password = nullptr;
};

// One row of the dialog table: what the service and the connection answer, what the user does, and
// everything that must have been recorded afterwards.
struct DialogCase {
    const char* name;
    std::string script;
    bool pipeCredentials;
    // Results of successive mode 1 connections. An empty list leaves the owner's default result in
    // force.
    std::vector<DSRESULT> connects;
    std::vector<Step> steps;
    // Begins with 1 in each row, because Start shows the first screen before any step is answered.
    std::vector<int> shown;
    std::vector<DSRESULT> errors;
    std::vector<std::string> operations;
    // Compared only when not empty, so an empty list means that the services are left unchecked,
    // not that none were used.
    std::vector<MGServiceID> services;
    uint32_t setUp;
    // The stored user name. It can be set while setUp is still 0, because the credentials are
    // stored before the connection is tried.
    std::string user;
};

// Googletest finds this overload by argument type and prints the case name in messages instead of
// the bytes of the structure.
void PrintTo(const DialogCase& c, std::ostream* os)
{
    *os << c.name;
}

class SetupDialogTest : public SetupHandlerTest, public testing::WithParamInterface<DialogCase> {};

const char kOps15[] = "ods.provision.ccds.isAddressSupported";
const char kOps24[] = "ods.express.getServiceCodes";
const char kOps23[] = "ods.provision.createService";

// Replays a row and compares all records at the end. Steps use EXPECT, so one bad result doesn't
// stop the remaining steps and the lists still show how far the dialog came.
TEST_P(SetupDialogTest, ScreensRequestsAndSettings)
{
    const DialogCase& c = GetParam();
    Script(c.script);
    if (c.pipeCredentials)
        GivePipeCredentials();
    // Set before Start, since the connection is requested from inside Submit and takes its result
    // from this queue.
    m_Owner.m_Results.assign(c.connects.begin(), c.connects.end());
    ASSERT_EQ(Handler().Start(), 0);
    for (const Step& step : c.steps)
        EXPECT_EQ(Answer(step.action, step.address, step.user, step.password), 0);
    EXPECT_EQ(m_UI.m_Shown, c.shown);
    EXPECT_EQ(m_UI.m_Errors, c.errors);
    EXPECT_EQ(Operations(), c.operations);
    if (!c.services.empty()) {
        EXPECT_EQ(m_Gateway->m_Services, c.services);
    }
    EXPECT_EQ(Integer(COnDeviceSetupHandlerKTR::kSetUpSetting), c.setUp);
    EXPECT_EQ(Setting(COnDeviceSetupHandlerKTR::kUserNameSetting), c.user);
    // This holds for screens 11, 12 and 10 too: reaching a closing screen does not end the setup,
    // which needs one more answer.
    EXPECT_FALSE(Handler().IsDone());
    // Every request with an end notice ended.
    int started = 0;
    // Counts the positive entries only; the negated ones were announced without an end. For
    // requests {3, -4, 5} two end notices would be expected.
    for (int request : m_UI.m_Requests)
        started += request > 0;
    EXPECT_EQ(m_UI.m_Ended, started);
}

// Gives no user name, so cases that store one expect the address in its place.
const Step kSubmitA{ODSACTION_SUBMIT, "a@example.com", nullptr, "mailpw"};

// Screen lists show repeated visits. In Create564FourTimes each accept sends createService and
// gets 564; the first three return to screen 2, and submitting there asks for the service codes
// again and leads back to 4. The fourth ends on 10. The address is unchanged and so is checked
// once, giving 1 + 4 * 2 = 9 operations. In the terms case the text "t1,,t2" yields two fetches,
// one for each nonempty id, and reading the terms a second time sends nothing.
INSTANTIATE_TEST_SUITE_P(
    Screens, SetupDialogTest,
    testing::Values(
        DialogCase{"SetUpDevice210GoesToAddAccount", kAddress210, true, {}, {kSubmitA}, {1, 6}, {}, {kOps15}, {5141},
                   0, "<null>"},
        DialogCase{"SetUpDevice212GoesToDetails",
                   "\"ods.provision.ccds.isAddressSupported\": [" + Reply("CCDS", "\"ResponseCode\": \"212\"") + "]",
                   true, {}, {kSubmitA}, {1, 2}, {}, {kOps15}, {5141}, 0, "<null>"},
        DialogCase{"SetUpDeviceOtherCodeIsShownAndStays",
                   "\"ods.provision.ccds.isAddressSupported\": [" + Reply("CCDS", "\"ResponseCode\": \"213\"") + "]",
                   true, {}, {kSubmitA}, {1, 1}, {6915}, {kOps15}, {5141}, 0, "<null>"},
        DialogCase{"SameAddressAgainSendsNothing",
                   "\"ods.provision.ccds.isAddressSupported\": [" + Reply("CCDS", "\"ResponseCode\": \"212\"") + "]",
                   true, {}, {kSubmitA, kSubmitA}, {1, 2, 6}, {}, {kOps15}, {5141}, 0, "<null>"},
        DialogCase{"MsisdnRequired",
                   kAddress210 + ", \"ods.express.getServiceCodes\": [" +
                       Reply("AccountSettings", "\"Status\": \"FAILED\", \"Error\": \"MSISDN Required\"") + "]",
                   false, {}, {kSubmitA}, {1, 3}, {}, {kOps15, kOps24}, {6165}, 0, "<null>"},
        DialogCase{"Status552VerifiesTheUser", kAddress210 + ", " + ServiceCodes("\"status\": \"552\""), false, {},
                   {kSubmitA}, {1, 8}, {}, {kOps15, kOps24}, {6165}, 0, "<null>"},
        DialogCase{"Status550CreatesConnectsAndCompletes",
                   kAddress210 + ", " + ServiceCodes("\"status\": \"550\"") + ", " + kCreate550, false, {},
                   {kSubmitA}, {1, 11}, {}, {kOps15, kOps24, kOps23}, {}, 1, "a@example.com"},
        DialogCase{"Status550RejectedPasswordVerifiesIt",
                   kAddress210 + ", " + ServiceCodes("\"status\": \"550\"") + ", " + kCreate550, false, {3588},
                   {kSubmitA}, {1, 7}, {}, {kOps15, kOps24, kOps23}, {}, 0, "a@example.com"},
        DialogCase{"CreateFlagZeroHasNoService", kAddress210 + ", " + ServiceCodes("\"create\": \"no\""), false, {},
                   {kSubmitA}, {1, 12}, {}, {kOps15, kOps24}, {}, 0, "<null>"},
        DialogCase{"OtherStatusOffersTheService", kAddress210 + ", " + ServiceCodes("\"status\": \"1\""), false, {},
                   {kSubmitA}, {1, 4}, {}, {kOps15, kOps24}, {}, 0, "<null>"},
        DialogCase{"Create564FourTimes",
                   kAddress210 + ", " + ServiceCodes("") + ", \"ods.provision.createService\": [" +
                       Reply("AccountSettings", "\"Status\": \"FAILED\", \"ResponseCode\": \"564\"") + "]",
                   false, {},
                   {kSubmitA, {ODSACTION_ACCEPT}, kSubmitA, {ODSACTION_ACCEPT}, kSubmitA, {ODSACTION_ACCEPT}, kSubmitA,
                    {ODSACTION_ACCEPT}},
                   {1, 4, 2, 4, 2, 4, 2, 4, 10}, {},
                   {kOps15, kOps24, kOps23, kOps24, kOps23, kOps24, kOps23, kOps24, kOps23}, {}, 0, "<null>"},
        DialogCase{"CreateUnknownCodeIsShownAndStays",
                   kAddress210 + ", " + ServiceCodes("") + ", \"ods.provision.createService\": [" +
                       Reply("AccountSettings", "\"Status\": \"FAILED\", \"ResponseCode\": \"599\"") + "]",
                   false, {}, {kSubmitA, {ODSACTION_ACCEPT}}, {1, 4, 4}, {6915}, {kOps15, kOps24, kOps23}, {}, 0,
                   "<null>"},
        DialogCase{"CreateAcceptedCompletes",
                   kAddress210 + ", " + ServiceCodes("") + ", \"ods.provision.createService\": [" +
                       Reply("AccountSettings", "\"Status\": \"SUCCESS\"") + "]",
                   false, {}, {kSubmitA, {ODSACTION_ACCEPT}}, {1, 4, 11}, {}, {kOps15, kOps24, kOps23}, {}, 1,
                   "a@example.com"},
        DialogCase{"DeclinedServiceHasNone", kAddress210 + ", " + ServiceCodes(""), false, {},
                   {kSubmitA, {ODSACTION_DECLINE}}, {1, 4, 12}, {}, {kOps15, kOps24}, {}, 0, "<null>"},
        DialogCase{"TermsAreFetchedOnceAndEmptyIdsSkipped",
                   kAddress210 + ", " +
                       ServiceCodes("", ", " + Reply("Terms", "", ", \"text\": \"t1,,t2\"")) +
                       ", \"GetTermsConditions\": [" +
                       Reply("TermsConditions", "\"Status\": \"SUCCESS\"", ", \"text\": \"VGVybXM=\"") + "]",
                   false, {},
                   {kSubmitA, {ODSACTION_READTERMS}, {ODSACTION_SUBMIT}, {ODSACTION_READTERMS}},
                   {1, 4, 5, 4, 5}, {}, {kOps15, kOps24, "GetTermsConditions", "GetTermsConditions"}, {}, 0, "<null>"},
        DialogCase{"TermsFailureIs6924",
                   kAddress210 + ", " + ServiceCodes("", ", " + Reply("Terms", "", ", \"text\": \"t1\"")) +
                       ", \"GetTermsConditions\": [" + Reply("TermsConditions", "\"Status\": \"FAILED\"") + "]",
                   false, {}, {kSubmitA, {ODSACTION_READTERMS}}, {1, 4, 4}, {6924},
                   {kOps15, kOps24, "GetTermsConditions"}, {}, 0, "<null>"},
        DialogCase{"AddAccount568KeepsTheEnteredUser",
                   kAddress210 + ", \"AddEmailAcct\": [" +
                       Reply("EmailAccount", "\"Status\": \"FAILED\", \"ResponseCode\": \"568\", \"EmailUser\": \"s\"") +
                       "]",
                   true, {}, {{ODSACTION_SUBMIT, "a@example.com", "mine", "pw"}, {ODSACTION_ACCEPT}}, {1, 6, 9}, {},
                   {kOps15, "AddEmailAcct"}, {5141}, 0, "<null>"},
        DialogCase{"AddAccountAcceptedCompletes", kAddress210, true, {}, {kSubmitA, {ODSACTION_SUBMIT}}, {1, 6, 11},
                   {}, {kOps15, "AddEmailAcct"}, {5141}, 0, "<null>"},
        DialogCase{"AddAccountRefusedWithTextStartsOver",
                   kAddress210 + ", \"AddEmailAcct\": [" +
                       Reply("EmailAccount", "\"Status\": \"FAILED\", \"ResponseCode\": \"580\", \"Error\": \"No\"") +
                       "]",
                   true, {}, {kSubmitA, {ODSACTION_SUBMIT}}, {1, 6, 1}, {6942}, {kOps15, "AddEmailAcct"}, {5141}, 0,
                   "<null>"},
        DialogCase{"PasswordVerification3617",
                   kAddress210 + ", " + ServiceCodes("\"status\": \"550\"") + ", " + kCreate550, false, {3588, 3617},
                   {kSubmitA, {ODSACTION_SUBMIT, nullptr, nullptr, "svcpw"}}, {1, 7, 10}, {},
                   {kOps15, kOps24, kOps23}, {}, 0, "a@example.com"},
        DialogCase{"UserVerificationConnects", kAddress210 + ", " + ServiceCodes("\"status\": \"552\""), false, {},
                   {kSubmitA, {ODSACTION_SUBMIT, nullptr, nullptr, "svcpw"}}, {1, 8, 11}, {}, {kOps15, kOps24}, {}, 1,
                   "<null>"}),
    [](const testing::TestParamInfo<DialogCase>& info) { return std::string(info.param.name); });


// ---- What the table leaves out: records, flags and the end ----

TEST_F(SetupHandlerTest, AddAccount568KeepsAFilledUserAndTakesTheSuggestionOtherwise)
{
    // The 568 reply carries a user name of its own, so the two runs can show which of the two
    // names wins.
    Script(kAddress210 + ", \"AddEmailAcct\": [" +
           Reply("EmailAccount", "\"Status\": \"FAILED\", \"ResponseCode\": \"568\", \"EmailUser\": \"suggested\"") +
           "]");
    GivePipeCredentials();
    ASSERT_EQ(Handler().Start(), 0);
    ASSERT_EQ(Answer(ODSACTION_SUBMIT, "a@example.com", "mine", "pw"), 0);
    ASSERT_EQ(Answer(ODSACTION_ACCEPT), 0);
    EXPECT_EQ(Handler().GetStateData().m_State, ODS_ENTER_EMAIL_USER);
    // "mine" was entered on the first screen and survives the reply, although the reply suggests
    // another name.
    EXPECT_EQ(Str(Handler().GetAccountSettings()->GetEmailUser()), "mine");
    // Back on the first screen with no user: the service's suggestion is taken.
    COnDeviceSetupHandlerKTR::Release();
    // Handler() builds a new instance here, so "mine" is gone, while the script and the pipe
    // credentials still stand because the fixture holds them.
    ASSERT_EQ(Handler().Start(), 0);
    ASSERT_EQ(Answer(ODSACTION_SUBMIT, "a@example.com", nullptr, "pw"), 0);
    ASSERT_EQ(Answer(ODSACTION_ACCEPT), 0);
    EXPECT_EQ(Str(Handler().GetAccountSettings()->GetEmailUser()), "suggested");
}

TEST_F(SetupHandlerTest, PasswordVerificationLockedOutClearsTheResponseCode)
{
    Script(kAddress210 + ", " + ServiceCodes("\"status\": \"550\"") + ", " + kCreate550);
    // The first result refuses the connection made right after the create step and leads to the
    // password screen; the second answers the password entered there.
    m_Owner.m_Results = {3588, 3617};
    ASSERT_EQ(Handler().Start(), 0);
    ASSERT_EQ(Answer(ODSACTION_SUBMIT, "a@example.com", nullptr, "pw"), 0);
    // The next answer writes into the account record of the password screen, so the test stops
    // here if another screen came up.
    ASSERT_EQ(Handler().GetStateData().m_State, ODS_VERIFY_PASSWORD);
    ASSERT_EQ(Answer(ODSACTION_SUBMIT, nullptr, nullptr, "svcpw"), 0);
    EXPECT_EQ(Handler().GetStateData().m_State, ODS_TOO_MANY_ATTEMPTS);
    EXPECT_EQ(Handler().GetAccountSettings()->GetResponseCode(), -1);
    // Both the handler's account and the copy in the screen's record must read -1, so the 550 from
    // the create reply is carried on by neither.
    EXPECT_EQ(Handler().GetStateData().m_Account->settings.GetResponseCode(), -1);
}

struct TermsFlagCase {
    // A raw JSON value, quotes and escapes included, that is pasted after "text": in the Feature
    // reply.
    const char* email;
    // The expected termsFlag: 0 when the text is an affirmative in quotation marks, 1 otherwise.
    int flag;
};

void PrintTo(const TermsFlagCase& c, std::ostream* os)
{
    *os << c.email;
}

class TermsFlagTest : public SetupHandlerTest, public testing::WithParamInterface<TermsFlagCase> {};

TEST_P(TermsFlagTest, OnlyTheQuotedYesEnablesTheService)
{
    Script(kAddress210 + ", " +
           ServiceCodes("", ", " + Reply("Feature", "\"name\": \"EMAIL\"",
                                         std::string(", \"text\": ") + GetParam().email)));
    ASSERT_EQ(Handler().Start(), 0);
    ASSERT_EQ(Answer(ODSACTION_SUBMIT, "a@example.com"), 0);
    // The flag is read through m_CreateService next, so the test must stop unless the screen that
    // has this record is showing.
    ASSERT_EQ(Handler().GetStateData().m_State, ODS_CREATE_SERVICE);
    EXPECT_EQ(Handler().GetStateData().m_CreateService->termsFlag, GetParam().flag);
}

// The first case is the JSON string "\"Y\"", whose text is Y with quotation marks around it, and
// gives 0. The third is plain "Y" without marks in the text and gives 1, as does the quoted N. The
// marks are thus part of what is compared.
INSTANTIATE_TEST_SUITE_P(Codes, TermsFlagTest,
                         testing::Values(TermsFlagCase{"\"\\\"Y\\\"\"", 0}, TermsFlagCase{"\"\\\"YES\\\"\"", 0},
                                         TermsFlagCase{"\"Y\"", 1}, TermsFlagCase{"\"\\\"N\\\"\"", 1}));

TEST_F(SetupHandlerTest, ServiceCodesRefusedForAnotherReasonEndTheSetup)
{
    Script(kAddress210 + ", \"ods.express.getServiceCodes\": [" +
           Reply("AccountSettings", "\"Status\": \"FAILED\", \"Error\": \"Not here\"") + "]");
    ASSERT_EQ(Handler().Start(), 0);
    // The same FAILED reply with the error text "MSISDN Required" leads to screen 3 in the dialog
    // table. With other text Submit returns the refusal and the UI gets the same code once.
    EXPECT_EQ(Answer(ODSACTION_SUBMIT, "a@example.com"), ODS_SERVICECODESREFUSED);
    EXPECT_TRUE(Handler().IsDone());
    EXPECT_EQ(Handler().GetDoneCode(), ODSDONE_FAILED);
    EXPECT_EQ(m_UI.m_Done, (std::vector<DSRESULT>{ODS_SERVICECODESREFUSED}));
}

TEST_F(SetupHandlerTest, AReplyLackingItsStatusFailsTheRequest)
{
    Script(kAddress210 + ", \"ods.express.getServiceCodes\": [" + Reply("AccountSettings", "\"Error\": \"x\"") + "]");
    ASSERT_EQ(Handler().Start(), 0);
    DSRESULT result = Answer(ODSACTION_SUBMIT, "a@example.com");
    // The exact code is left open; what counts is that the request fails, the setup ends and the
    // UI is told the very code that Submit returned.
    EXPECT_NE(result, 0);
    EXPECT_TRUE(Handler().IsDone());
    EXPECT_EQ(m_UI.m_Done, (std::vector<DSRESULT>{result}));
}

TEST_F(SetupHandlerTest, UnknownCodesAreLogged)
{
    Script(kAddress210 + ", " + ServiceCodes("") + ", \"ods.provision.createService\": [" +
           Reply("AccountSettings", "\"Status\": \"FAILED\", \"ResponseCode\": \"599\"") + "]");
    ASSERT_EQ(Handler().Start(), 0);
    ASSERT_EQ(Answer(ODSACTION_SUBMIT, "a@example.com"), 0);
    ASSERT_EQ(Answer(ODSACTION_ACCEPT), 0);
    // The UI shows 6915 for such a reply, so the log is where the service's own number, 599, can
    // be found.
    EXPECT_NE(m_Log->m_Text.find("Unhandled server response code = 599"), std::string::npos) << m_Log->m_Text;
}

// The user name and the password this setup stored are taken back unless it
// finished; the password is kept as cipher text and never logged.
TEST_F(SetupHandlerTest, CredentialsStayOnlyWithAFinishedSetup)
{
    Script(kAddress210 + ", " + ServiceCodes("\"status\": \"550\"") + ", " + kCreate550);
    // A refused connection holds the setup on the password screen, after the credentials have been
    // stored and before it has finished.
    m_Owner.m_Results = {3588};
    ASSERT_EQ(Handler().Start(), 0);
    ASSERT_EQ(Answer(ODSACTION_SUBMIT, "a@example.com", nullptr, "mailbox-secret"), 0);
    ASSERT_EQ(Handler().GetStateData().m_State, ODS_VERIFY_PASSWORD);
    EXPECT_EQ(Setting(COnDeviceSetupHandlerKTR::kUserNameSetting), "a@example.com");
    EXPECT_EQ(Setting(COnDeviceSetupHandlerKTR::kPasswordSetting), "mailbox-secret");
    // The store holds cipher text only.
    CByteArray* stored = nullptr;
    // PrvGetSetting hands out the stored bytes, while GetSetting above returned the readable
    // password. The array belongs to the caller and is deleted below.
    ASSERT_EQ(m_Server.PrvGetSetting(COnDeviceSetupHandlerKTR::kPasswordSetting, stored), 0);
    ASSERT_NE(stored, nullptr);
    // The length is passed explicitly because the stored bytes may contain zeros, at which a C
    // string would end.
    std::string raw(reinterpret_cast<const char*>(stored->GetData()), static_cast<size_t>(stored->GetLength()));
    EXPECT_EQ(raw.find("mailbox-secret"), std::string::npos) << raw;
    // The password has 14 characters, so at least 28 bytes are expected in the store.
    EXPECT_GE(raw.size(), 2 * std::string("mailbox-secret").size());
    delete stored;
    // The user cancels on the password screen.
    ASSERT_EQ(Answer(2), 0);
    EXPECT_EQ(Handler().GetDoneCode(), ODSDONE_CANCELLED);
    EXPECT_EQ(m_UI.m_Done, (std::vector<DSRESULT>{ODS_USERCANCEL}));
    // Both values were readable a few lines earlier, so this shows that cancelling removed them
    // and not that they were never written.
    EXPECT_EQ(Setting(COnDeviceSetupHandlerKTR::kUserNameSetting), "<null>");
    EXPECT_EQ(Setting(COnDeviceSetupHandlerKTR::kPasswordSetting), "<null>");
    EXPECT_NE(m_Log->m_Text.find("ResetQXMUser"), std::string::npos);
    EXPECT_EQ(m_Log->m_Text.find("mailbox-secret"), std::string::npos) << m_Log->m_Text;
}

TEST_F(SetupHandlerTest, AFinishedSetupKeepsItsCredentials)
{
    Script(kAddress210 + ", " + ServiceCodes("\"status\": \"550\"") + ", " + kCreate550);
    ASSERT_EQ(Handler().Start(), 0);
    ASSERT_EQ(Answer(ODSACTION_SUBMIT, "a@example.com", nullptr, "mailbox-secret"), 0);
    ASSERT_EQ(Handler().GetStateData().m_State, ODS_COMPLETE);
    // The connection received the address as user name, since none was entered, joined to the
    // mailbox password by a colon.
    EXPECT_EQ(Str(m_Owner.m_Credentials.Get()), "a@example.com:mailbox-secret");
    // The complete screen still has to be answered; only this submit sets the done code and
    // reports to the UI.
    ASSERT_EQ(Answer(ODSACTION_SUBMIT), 0);
    EXPECT_EQ(Handler().GetDoneCode(), ODSDONE_FINISHED);
    EXPECT_EQ(Handler().GetOutcome(), 1);
    EXPECT_EQ(m_UI.m_Done, (std::vector<DSRESULT>{0}));
    EXPECT_EQ(Setting(COnDeviceSetupHandlerKTR::kUserNameSetting), "a@example.com");
    EXPECT_EQ(Setting(COnDeviceSetupHandlerKTR::kPasswordSetting), "mailbox-secret");
    EXPECT_EQ(m_Log->m_Text.find("mailbox-secret"), std::string::npos) << m_Log->m_Text;
}

TEST_F(SetupHandlerTest, AbortCancelAndASecondHandler)
{
    ASSERT_EQ(Handler().Start(), 0);
    CUserValidation validation;
    // The refused second Create leaves the first instance in place, as the Abort on it shows.
    EXPECT_EQ(COnDeviceSetupHandlerKTR::Create(validation, &m_Server, &m_System, &m_UI), ODS_HANDLEREXISTS);
    Handler().Abort(0);
    EXPECT_EQ(Handler().GetDoneCode(), ODSDONE_ABORTED);
    EXPECT_EQ(Handler().GetErrorCode(), 0);
    // Abort with 0 ends the setup without a SetupDone notice, unlike Cancel and Fail below.
    EXPECT_TRUE(m_UI.m_Done.empty());
    COnDeviceSetupHandlerKTR::Release();
    EXPECT_FALSE(COnDeviceSetupHandlerKTR::GetInstance());
    ASSERT_EQ(Handler().Start(), 0);
    Handler().Cancel();
    EXPECT_EQ(m_UI.m_Done, (std::vector<DSRESULT>{ODS_USERCANCEL}));
    COnDeviceSetupHandlerKTR::Release();
    ASSERT_EQ(Handler().Start(), 0);
    Handler().Fail(6937);
    // The UI belongs to the fixture and outlives the released handlers, so the list holds the
    // cancel of the second one and the failure of the third.
    EXPECT_EQ(m_UI.m_Done, (std::vector<DSRESULT>{ODS_USERCANCEL, 6937}));
}

TEST_F(SetupHandlerTest, ScreensWithoutTheirRecordFailWithoutEndingTheSetup)
{
    // The user verification screen, its record gone.
    Script(kAddress210 + ", " + ServiceCodes("\"status\": \"552\""));
    ASSERT_EQ(Handler().Start(), 0);
    ASSERT_EQ(Answer(ODSACTION_SUBMIT, "a@example.com"), 0);
    ASSERT_EQ(Handler().GetStateData().m_State, ODS_VERIFY_USER);
    // The state data is handed out as const; the cast lets the test take away the record that this
    // screen normally has.
    COnDeviceSetupStateData& data = const_cast<COnDeviceSetupStateData&>(Handler().GetStateData());
    delete data.m_Account;
    // The pointer is cleared after the delete so that the handler finds no record instead of
    // freeing or reading the old one.
    data.m_Account = nullptr;
    EXPECT_EQ(Handler().Submit(), 0);
    EXPECT_EQ(m_UI.m_Errors, (std::vector<DSRESULT>{ODS_GENERALFAILURE}));
    EXPECT_FALSE(Handler().IsDone());
    // Showing the screen again has built a new account record, so the user can still answer it.
    EXPECT_NE(Handler().GetStateData().m_Account, nullptr);
}

TEST_F(SetupHandlerTest, RouteTwoFollowsThePipeCredentials)
{
    // Without pipe credentials the gateway route becomes the restricted one. The other two routes
    // checked here pass through unchanged, even the one that names credentials.
    EXPECT_EQ(Handler().ResolveRoute(OSROUTE_GATEWAY), OSROUTE_RESTRICTED);
    EXPECT_EQ(Handler().ResolveRoute(OSROUTE_DIRECT), OSROUTE_DIRECT);
    EXPECT_EQ(Handler().ResolveRoute(OSROUTE_GATEWAY_CREDENTIALS), OSROUTE_GATEWAY_CREDENTIALS);
    GivePipeCredentials();
    // The same handler now gives another result, so the credentials are looked up on each call and
    // not remembered from creation.
    EXPECT_EQ(Handler().ResolveRoute(OSROUTE_GATEWAY), OSROUTE_GATEWAY_CREDENTIALS);
}

struct FatalCase {
    DSRESULT code;
    // Whether the code ends the setup once a screen has been shown.
    bool fatal;
};

void PrintTo(const FatalCase& c, std::ostream* os)
{
    *os << c.code;
}

class FatalErrorTest : public SetupHandlerTest, public testing::WithParamInterface<FatalCase> {};

TEST_P(FatalErrorTest, InTheOrderOfTheRules)
{
    // Start must come first: until a screen is up, nonzero codes count as fatal and the table's
    // false rows would not hold.
    ASSERT_EQ(Handler().Start(), 0);
    EXPECT_EQ(Handler().IsFatalError(GetParam().code), GetParam().fatal);
}

// The upper byte of a code does not settle the outcome. 7182 is 0x1C0E and not fatal, while 0x1C01
// is; 3588 and 3617 are 0x0E04 and 0x0E21 and not fatal, while 3678 and 3680, 0x0E5E and 0x0E60,
// are.
INSTANTIATE_TEST_SUITE_P(
    Codes, FatalErrorTest,
    testing::Values(FatalCase{0, false}, FatalCase{6939, true}, FatalCase{6927, true}, FatalCase{6915, false},
                    FatalCase{6924, false}, FatalCase{0x0105, false}, FatalCase{0x1603, false},
                    FatalCase{3680, true}, FatalCase{3678, true}, FatalCase{3588, false}, FatalCase{3617, false},
                    FatalCase{7939, false}, FatalCase{7182, false}, FatalCase{3843, false}, FatalCase{3840, false},
                    FatalCase{8198, false}, FatalCase{0x1401, false}, FatalCase{0x0305, true},
                    FatalCase{0x1C01, true}));

TEST_F(SetupHandlerTest, BeforeTheFirstScreenEveryErrorIsFatal)
{
    // Handler() creates the instance but Start is not called. The same 0x0105 is not fatal in the
    // table, where a screen to return to exists.
    EXPECT_TRUE(Handler().IsFatalError(0x0105));
    EXPECT_FALSE(Handler().IsFatalError(0));
}

TEST_F(SetupHandlerTest, ANonFatalErrorIsShownAndTheScreenStays)
{
    // A socket error from the gateway's session.
    Script(kAddress210);
    m_Gateway->m_StartResult = 0x0105;
    ASSERT_EQ(Handler().Start(), 0);
    EXPECT_EQ(Answer(ODSACTION_SUBMIT, "a@example.com"), 0);
    // The first screen is shown a second time, and Submit has returned 0 although its request
    // failed.
    EXPECT_EQ(m_UI.m_Shown, (std::vector<int>{1, 1}));
    ASSERT_EQ(m_UI.m_Errors.size(), 1u);
    EXPECT_FALSE(Handler().IsDone());
    // An error that is only shown is not kept as the setup's own error code.
    EXPECT_EQ(Handler().GetErrorCode(), 0);
}

// ---- The device's own values ----

class DeviceSettingsTest : public SetupHandlerTest {
protected:
    // The bus must be running before the time and phone singletons are created, as the phone's
    // values are read over it.
    void SetUp() override
    {
        SetupHandlerTest::SetUp();
        ASSERT_TRUE(m_Bus.Start());
        // A static shared by the whole process; TearDown puts the default back.
        CPlatformDBus::m_CallTimeoutMs = kOutcomeDeadlineMs;
        CTime::CreateInstance();
        CPhone::CreateInstance();
    }
    void TearDown() override
    {
        // Released ahead of the base TearDown, so that no handler is left when the phone and time
        // singletons are destroyed. The second release made by the base then finds none.
        COnDeviceSetupHandlerKTR::Release();
        CPhone::DestroyInstance();
        CTime::DestroyInstance();
        CPlatformDBus::m_CallTimeoutMs = CPlatformDBus::kDefaultCallTimeoutMs;
        m_Bus.Stop();
        // Environment variables outlive a test, and the unset-values test depends on the product
        // name being absent.
        unsetenv("LC_MESSAGES");
        unsetenv("VUMO_PRODUCT_NAME");
        unsetenv("VUMO_PRODUCT_RELEASE_NAME");
        SetupHandlerTest::TearDown();
    }
    PlatformBus m_Bus;
};

TEST_F(DeviceSettingsTest, TheAccountStartsFromThePhoneAndThePlatform)
{
    setenv("LC_MESSAGES", "fi_FI.UTF-8", 1);
    setenv("VUMO_PRODUCT_NAME", "TestPhone", 1);
    setenv("VUMO_PRODUCT_RELEASE_NAME", "Release-7", 1);
    // BuildDeviceSettings returns a new object that the caller owns, and it can be called without
    // starting the setup.
    std::unique_ptr<CAccountSettings> settings(Handler().BuildDeviceSettings());
    // The language is reduced to two capital letters, while the locale keeps the variable's full
    // text.
    EXPECT_EQ(Str(settings->GetLang()), "FI");
    EXPECT_EQ(Str(settings->GetLocale()), "fi_FI.UTF-8");
    EXPECT_EQ(settings->GetType(), ACCOUNTTYPE_INTERNET);
    EXPECT_EQ(Str(settings->GetIMEI()), "490154203237518");
    EXPECT_EQ(Str(settings->GetIMSI()), "234100123456789");
    // Both codes are cut from the IMSI: 234100123456789 gives 234 from the first three digits and
    // 10 from the next two.
    EXPECT_EQ(Str(settings->GetMCC()), "234");
    EXPECT_EQ(Str(settings->GetMNC()), "10");
    EXPECT_EQ(Str(settings->GetMSISDN()), "447700900123");
    EXPECT_EQ(Str(settings->GetDeviceModelNum()), "TestPhone");
    EXPECT_EQ(Str(settings->GetPlatform_Version()), "Release-7");
    EXPECT_EQ(Str(settings->GetClient_Name()), "Bellwhist");
    EXPECT_EQ(Str(settings->GetClient_Version()), "5.0.0.390");
    uint32_t address = 0;
    // A machine without a usable network address gives none, so the field is compared only when
    // the lookup succeeds. The dotted text is an array owned by the caller, hence delete[].
    if (CDevice::GetLocalIPAddress(address, nullptr)) {
        char* dotted = CSettingsInterface::IPAddressToString(address);
        EXPECT_EQ(Str(settings->GetIPAddr()), dotted);
        delete[] dotted;
    }
}

TEST_F(DeviceSettingsTest, ValuesTheDeviceDoesNotGiveStayUnset)
{
    unsetenv("LC_MESSAGES");
    // The bus answers these two calls with an error, which must leave the fields null without
    // failing the whole build.
    ASSERT_TRUE(m_Bus.SetError("Phone.Sim.Security.get_imei", "com.velmar.Error.NoSIM"));
    ASSERT_TRUE(m_Bus.SetError("Phone.Sim.get_imsi", "com.velmar.Error.NoSIM"));
    std::unique_ptr<CAccountSettings> settings(Handler().BuildDeviceSettings());
    EXPECT_EQ(Str(settings->GetIMEI()), "<null>");
    EXPECT_EQ(Str(settings->GetIMSI()), "<null>");
    EXPECT_EQ(Str(settings->GetLang()), "<null>");
    EXPECT_EQ(Str(settings->GetLocale()), "<null>");
    EXPECT_EQ(Str(settings->GetDeviceModelNum()), "<null>");
    // The client's name does not come from the device, so it is present even here.
    EXPECT_EQ(Str(settings->GetClient_Name()), "Bellwhist");
}

// ---- The provider look-up at the client-deployment service ----

CMGString<char>* TestDeviceID(CSettingsInterface*)
{
    // A fixed id makes the requests independent of the device that the test runs on; each call
    // returns a new heap string.
    return new CMGString<char>("device-1");
}

std::string FileText(const std::string& path)
{
    // A missing file gives an empty string, so a search for text that must be absent proves
    // something only beside one for text that must be present.
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class ProviderLookupTest : public SetupHandlerTest {
protected:
    void SetUp() override
    {
        SetupHandlerTest::SetUp();
        CConnectionSettings::SetDeviceIDSource(&TestDeviceID);
        m_SimLog = m_Dir + "/ccds.json";
        // Written before the simulator starts, as it gets this path on its command line.
        // example.com has one provider with different names for the account and the incoming
        // server; two.example has two providers.
        std::ofstream(m_Dir + "/tables.json") << R"({"providers": {
          "example.com": [{"tag": "provider", "children": [
            {"tag": "account", "attributes": {"username": "alice"}},
            {"tag": "incoming", "attributes": {"protocol": "pop", "server": "pop.example.com", "port": "995",
                                                  "username": "alice-in"},
             "children": [{"tag": "security", "attributes": {"ssl": "1"}}]},
            {"tag": "outgoing", "attributes": {"protocol": "smtp", "server": "smtp.example.com", "port": "587"}}]}],
          "two.example": [{"tag": "provider", "children": [{"tag": "account", "attributes": {"username": "x"}}]},
                          {"tag": "provider", "children": [{"tag": "account", "attributes": {"username": "y"}}]}]}})";
        ASSERT_TRUE(m_Sim.Start({CORVANE_PYTHON, CORVANE_GATEWAYSIM, "provisioning", "https", "--tables",
                                 m_Dir + "/tables.json", "--cert-dir", m_Dir, "--log", m_SimLog, "--time-limit",
                                 std::to_string(kPeerLifetimeSeconds)}));
        // The simulator picks its port and reports it in the ready line. The searched text is 8
        // characters long, so at + 8 is the first digit and atoi stops after the last one.
        size_t at = m_Sim.ReadyLine().find("\"port\": ");
        ASSERT_NE(at, std::string::npos);
        CMGString<char> base(("127.0.0.1:" + std::to_string(atoi(m_Sim.ReadyLine().c_str() + at + 8)) + "/svc").c_str());
        m_Server.SetSetting(CClientDeploymentSettings::kServiceBase, &base);
        // ca.der lies in the directory given as --cert-dir, so the client is pointed at the
        // certificate of this very simulator run.
        CMGString<char> anchor((m_Dir + "/ca.der").c_str());
        m_System.SetSetting(0x2000018, &anchor);
        m_System.SetSetting(0x1000001, 5u);
        m_System.SetSetting(0x1000002, 5u);
        m_System.SetSetting(0x1000003, 5u);
        // The address is supported but no service may be created: the
        // no-service screen shows the looked-up settings.
        Script(kAddress210 + ", " + ServiceCodes("\"create\": \"no\""));
    }
    void TearDown() override
    {
        m_Sim.Stop();
        // The device id source is static and points at a function of this test, so it is cleared
        // for the tests that follow.
        CConnectionSettings::SetDeviceIDSource(nullptr);
        SetupHandlerTest::TearDown();
    }
    // The no-service screen after entering the address.
    const CAccountSettings& Details(const char* address, const char* user)
    {
        EXPECT_EQ(Handler().Start(), 0);
        EXPECT_EQ(Answer(ODSACTION_SUBMIT, address, user, "pw"), 0);
        EXPECT_EQ(Handler().GetStateData().m_State, ODS_NO_SERVICE);
        // The reference points into the handler's state data and is valid only until the record is
        // replaced or the handler is released.
        return Handler().GetStateData().m_Account->settings;
    }

    PeerProcess m_Sim;
    std::string m_SimLog;
};

TEST_F(ProviderLookupTest, OneProviderFillsTheServerFields)
{
    const CAccountSettings& shown = Details("bob@example.com", nullptr);
    // The user name comes from the account element, while the server user below comes from the
    // incoming element's own username.
    EXPECT_EQ(Str(shown.GetEmailUser()), "alice");
    EXPECT_EQ(shown.GetType(), ACCOUNTTYPE_POP3);
    EXPECT_EQ(Str(shown.GetServer()), "pop.example.com");
    EXPECT_EQ(Str(shown.GetPort()), "995");
    EXPECT_EQ(Str(shown.GetServerUser()), "alice-in");
    EXPECT_EQ(shown.GetSSL(), 1);
    EXPECT_EQ(Str(shown.GetSmtpServer()), "smtp.example.com");
    EXPECT_EQ(Str(shown.GetSmtpPort()), "587");
    // The outgoing element has no security child, which reads as 0, unlike the incoming one with
    // ssl set to 1.
    EXPECT_EQ(shown.GetSmtpSSL(), 0);
    std::string log = FileText(m_SimLog);
    EXPECT_NE(log.find("\"operation=ccds.provider.determineAccount"), std::string::npos) << log;
    EXPECT_NE(log.find("\"applicationCode=email\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"address=bob@example.com\""), std::string::npos) << log;
    // "pw" was entered on the screen, but the look-up sends the parameter empty.
    EXPECT_NE(log.find("\"password=\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"test=none\""), std::string::npos) << log;
    // No user was entered, so the parameter is left out entirely. The finds above have already
    // shown that the log is filled.
    EXPECT_EQ(log.find("username="), std::string::npos) << log;
}

TEST_F(ProviderLookupTest, AKnownUserIsSentAlong)
{
    Details("bob@example.com", "bobby");
    EXPECT_NE(FileText(m_SimLog).find("\"username=bobby\""), std::string::npos);
}

TEST_F(ProviderLookupTest, TwoProvidersOrNoneFillNothing)
{
    // What the user entered stays.
    const CAccountSettings& two = Details("bob@two.example", "bobby");
    EXPECT_EQ(Str(two.GetServer()), "<null>");
    EXPECT_EQ(Str(two.GetEmailUser()), "bobby");
    // Even the account type keeps its starting value, so none of the two candidates is applied in
    // part.
    EXPECT_EQ(two.GetType(), ACCOUNTTYPE_INTERNET);
    // After this call the reference "two" is no longer valid. The next look-up starts from a new
    // handler and a domain that the tables don't list.
    COnDeviceSetupHandlerKTR::Release();
    const CAccountSettings& none = Details("bob@nowhere.example", nullptr);
    EXPECT_EQ(Str(none.GetServer()), "<null>");
}

// ---- The settings store of the daemon ----

// A setup that stores the credentials in the daemon's settings over the mail
// database: the password reads back, but neither password reaches the
// database.
TEST_F(SetupHandlerTest, PasswordsNeverReachTheMailDatabase)
{
    const std::string db = CDbAdmin::DefaultDatabase();
    g_mkdir_with_parents(DevicePath("/home/user/.corvaned").c_str(), 0700);
    g_mkdir_with_parents(DevicePath("/etc").c_str(), 0700);
    // A database left from an earlier run would spoil the search of the dump; unlink simply fails
    // when there is none.
    unlink(db.c_str());
    // The path macro is a string literal that the compiler joins to ".read ", so sqlite creates
    // the tables from that script.
    SqliteCliResult created = RunSqliteCli(db, {".read " CORVANE_EMAIL2_SQL});
    ASSERT_TRUE(created.ok) << created.errors;
    std::string dump;
    {
        std::unique_ptr<CLtConn> connection(new CLtConn(db));
        std::unique_ptr<CQXMSettings> store(new CQXMSettings());
        store->OpenDatabase(true);
        CSettingsInterface* system = nullptr;
        CSettingsInterface* server = nullptr;
        store->CreateSettings(system, server);
        // CreateSettings hands back two raw pointers; owning them here frees both even when an
        // ASSERT leaves the block early.
        std::unique_ptr<CSettingsInterface> systemSettings(system);
        std::unique_ptr<CSettingsInterface> serverSettings(server);
        Script(kAddress210 + ", " + ServiceCodes("\"status\": \"550\"") + ", " + kCreate550);
        CUserValidation validation;
        // Must come before the first Handler() call, which would otherwise create an instance over
        // the fixture's settings instead of the daemon's.
        ASSERT_EQ(COnDeviceSetupHandlerKTR::Create(validation, server, system, &m_UI), 0);
        ASSERT_EQ(Handler().Start(), 0);
        const COnDeviceSetupStateData& data = Handler().GetStateData();
        data.m_Account->action = ODSACTION_SUBMIT;
        data.m_Account->settings.SetEmailAddress("a@example.com");
        // Only the mailbox password is entered, yet the stored service password reads back as the
        // same text further down.
        data.m_Account->settings.SetEmailPwd("mailbox-secret");
        ASSERT_EQ(Handler().Submit(), 0);
        ASSERT_EQ(Handler().GetStateData().m_State, ODS_COMPLETE);
        // The handler uses the server and system settings, so it goes before they are destroyed.
        COnDeviceSetupHandlerKTR::Release();
        CMGString<char>* password = nullptr;
        ASSERT_EQ(server->GetSetting(COnDeviceSetupHandlerKTR::kPasswordSetting, password), 0);
        EXPECT_EQ(Str(password), "mailbox-secret");
        delete password;
        // Both settings objects go before the store that made them, and the mail store is released
        // last, so that the database is no longer in use when it is dumped.
        serverSettings.reset();
        systemSettings.reset();
        store.reset();
        CDbAdmin::ReleaseMailStore();
    }
    dump = RunSqliteCli(db, {".dump"}).output;
    // The user name is in the dump, which proves that the setup wrote to this database and that
    // the absence checked next is not due to an empty dump.
    EXPECT_NE(dump.find("a@example.com"), std::string::npos);
    EXPECT_EQ(dump.find("mailbox-secret"), std::string::npos);
    EXPECT_EQ(m_Log->m_Text.find("mailbox-secret"), std::string::npos);
}

}  // namespace
