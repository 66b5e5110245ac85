/*
 * Carries the account setup between its handler and the wizard as sets of keyed values. Outgoing
 * calls take the current state and its record from the running handler, turn them into a set and
 * pass it to the sender. Incoming commands wait in a queue until ProcessQueue dispatches them; a
 * submitted answer is copied into the handler's record before the handler moves on. The handler is
 * asked of the owner anew in each operation, because there may be none. A start has to configure
 * the sender before the setup begins, or its screens would have no address.
 */
#include "OnDeviceSetupUITranslator.h"

#include <stdlib.h>

#include "FWLogger.h"

namespace {

// Says whether the record that a state works with is present; the conversions in both directions
// rely on it before they follow the record's pointer. States not named here use the account
// record, and that includes ODS_NO_SERVICE, which Submit therefore exempts itself.
bool HasRecord(int state, const COnDeviceSetupStateData& data)
{
    switch (state) {
    case ODS_CREATE_SERVICE: return data.m_CreateService != nullptr;
    case ODS_SHOW_TERMS: return data.m_Terms != nullptr;
    case ODS_ADD_EMAIL_ACCOUNT: return data.m_Plain != nullptr;
    case ODS_COMPLETE: return true;
    default: return data.m_Account != nullptr;
    }
}

// The value of a key into a text field, only when the key is there.
void ReadText(const CODSValueSet& set, ODSKeyType key, CAccountSettings& settings,
              void (CAccountSettings::*setter)(const char*))
{
    // A field missing from the answer keeps its value in the record, while a key with an empty
    // text still reaches the setter.
    if (set.Contains(key))
        (settings.*setter)(set.GetString(key).c_str());
}

void ReadFlag(const CODSValueSet& set, ODSKeyType key, CAccountSettings& settings,
              void (CAccountSettings::*setter)(uint8_t))
{
    // Folds the number to 0 or 1, so a 5 from the wizard is stored as 1.
    if (set.Contains(key))
        (settings.*setter)(set.GetInt(key, 1) != 0 ? 1 : 0);
}

}  // namespace

// The owner is an abstract interface, held by reference, so it has to outlive the translator.
COnDeviceSetupUITranslator::COnDeviceSetupUITranslator(COnDeviceSetupOwner& owner, CODSRemoteSender& sender)
    : m_Owner(owner), m_Sender(sender)
{
}

// ---- To the wizard ----

void COnDeviceSetupUITranslator::RequestShow(int request)
{
    CRefPtr<COnDeviceSetupHandlerKTR> handler = m_Owner.GetSetupHandler();
    if (!handler)
        return;
    CODSValueSet set;
    // Only the state and the request number are sent here, with none of the account fields that
    // ConvertAndSend adds.
    set.AddInt(ODSKEY_STATE, handler->GetStateData().m_State);
    set.AddInt(ODSKEY_REQUEST, request);
    // The wizard cannot answer a screen it never received, so a failed send ends in a failure of
    // the setup instead of an endless wait.
    if (!m_Sender.Send(ODS_SHOW, set))
        handler->Fail(ODS_SENDFAILED);
}

void COnDeviceSetupUITranslator::RequestStarted(int request)
{
    RequestShow(request);
}

void COnDeviceSetupUITranslator::RequestStartedNoEnd(int request)
{
    RequestShow(request);
}

// Tells the wizard about a setup that ended with an error. Success sends nothing.
void COnDeviceSetupUITranslator::SetupDone(DSRESULT errorCode)
{
    if (errorCode == 0)
        return;
    CODSValueSet set;
    set.AddInt(ODSKEY_RESULT, errorCode);
    m_Sender.Send(ODS_ABORT, set);
}

// The code passed in is ignored: the handler's own error code and text are sent, so that the two
// belong together.
void COnDeviceSetupUITranslator::ShowError(DSRESULT)
{
    CRefPtr<COnDeviceSetupHandlerKTR> handler = m_Owner.GetSetupHandler();
    if (!handler)
        return;
    CODSValueSet set;
    set.AddInt(ODSKEY_RESULT, handler->GetErrorCode());
    set.Add(ODSKEY_MESSAGE, handler->GetErrorText());
    m_Sender.Send(ODS_SHOW, set);
}

// Fills the set with what the screen of a state shows, and returns 0 or an error code. It sends
// nothing and changes no record; ConvertAndSend decides what an error means.
DSRESULT COnDeviceSetupUITranslator::ConvertFromResponseType(int state, CODSValueSet& set,
                                                             const COnDeviceSetupStateData& data)
{
    // The test relies on the order of the state constants: a screen state added outside these two
    // bounds would be refused here and in Submit.
    if (state < ODS_ENTER_ACCOUNT || state > ODS_NO_SERVICE)
        return ODS_BADSTATE;
    if (!HasRecord(state, data))
        return ODS_MISSINGRECORD;
    switch (state) {
    case ODS_CREATE_SERVICE:
        set.AddInt(ODSKEY_TERMSFLAG, data.m_CreateService->termsFlag);
        return 0;
    case ODS_SHOW_TERMS:
        if (const CTermsMap* terms = data.m_Terms->terms) {
            for (uint32_t i = 0; i < terms->GetCount(); ++i) {
                const CMGString<char>* id = nullptr;
                const CMGString<char>* text = nullptr;
                terms->GetAt(i, id, text);
                // Null and empty texts are skipped. The others go out under one key in the map's
                // order, and their ids are not sent.
                if (text && !text->IsNull() && !text->IsEmpty())
                    set.Add(ODSKEY_TERMS, text);
            }
        }
        return 0;
    case ODS_ADD_EMAIL_ACCOUNT:
    case ODS_COMPLETE:
        return 0;
    // These two screens ask only for the QXM user and password, so they return before the mail
    // server fields are added.
    case ODS_VERIFY_PASSWORD:
    case ODS_VERIFY_USER:
        set.Add(ODSKEY_QXMUSER, data.m_Account->settings.GetQXMUser());
        set.Add(ODSKEY_QXMPWD, data.m_Account->settings.GetQXMPwd());
        return 0;
    default:
        break;
    }
    // The remaining states share one account form. HasRecord has already found the account record
    // for them.
    const CAccountSettings& account = data.m_Account->settings;
    set.Add(ODSKEY_EMAILADDRESS, account.GetEmailAddress());
    set.Add(ODSKEY_EMAILPWD, account.GetEmailPwd());
    set.Add(ODSKEY_EMAILUSER, account.GetEmailUser());
    // A type of 0 is left out, so the wizard sees no type key instead of a zero.
    if (account.GetType() != 0)
        set.AddInt(ODSKEY_TYPE, account.GetType());
    set.Add(ODSKEY_SERVERUSER, account.GetServerUser());
    // Port and SSL mean something only beside a server, so the three are sent together or not at
    // all. The outgoing server below follows the same rule.
    if (account.GetServer()) {
        set.Add(ODSKEY_SERVER, account.GetServer());
        set.Add(ODSKEY_PORT, account.GetPort());
        set.AddInt(ODSKEY_SSL, account.GetSSL());
    }
    set.Add(ODSKEY_SMTPUSER, account.GetSmtpUser());
    if (account.GetSmtpServer()) {
        set.Add(ODSKEY_SMTPSERVER, account.GetSmtpServer());
        set.Add(ODSKEY_SMTPPORT, account.GetSmtpPort());
        set.AddInt(ODSKEY_SMTPSSL, account.GetSmtpSSL());
    }
    set.Add(ODSKEY_MSISDN, account.GetMSISDN());
    set.AddInt(ODSKEY_RESPONSECODE, account.GetResponseCode());
    return 0;
}

// Shows the screen of a state in the wizard. The state asked for must be the one the handler is
// in, since the record is taken from the handler's data.
void COnDeviceSetupUITranslator::ConvertAndSend(int state)
{
    CRefPtr<COnDeviceSetupHandlerKTR> handler = m_Owner.GetSetupHandler();
    if (!handler)
        return;
    const COnDeviceSetupStateData& data = handler->GetStateData();
    // A screen that is not the setup's own, or lacks its record, cannot be
    // shown: the setup ends rather than the process.
    if (data.m_State != state) {
        handler->Fail(ODS_MISSINGRECORD);
        return;
    }
    CODSValueSet set;
    // The wizard has to send this state back with its answer; Submit compares it with the
    // handler's state.
    set.AddInt(ODSKEY_STATE, state);
    DSRESULT result = ConvertFromResponseType(state, set, data);
    // A conversion error drops the set, so a half-filled screen is never sent.
    if (result != 0) {
        handler->Fail(result);
        return;
    }
    if (!m_Sender.Send(ODS_SHOW, set))
        handler->Fail(ODS_SENDFAILED);
}

// ---- From the wizard ----

int COnDeviceSetupUITranslator::Receive(int command, const CODSValueSet& values)
{
    // ODS_SHOW only goes out to the wizard, so it is not queued when it comes in. The return value
    // is 1 for a queued command and 0 for one that was not taken.
    if (command == ODS_SHOW)
        return 0;
    m_Queue.emplace_back(command, values);
    return 1;
}

// With drain set, runs and removes the queued commands. Without it, the queue is only searched for
// aborts, so that a request in progress can be cancelled early; the entries stay, and a later
// drain handles the abort in full.
void COnDeviceSetupUITranslator::ProcessQueue(int drain)
{
    if (drain) {
        // In arrival order: a start and an answer queued in one turn run as
        // the wizard sent them.
        while (!m_Queue.empty()) {
            // The entry is moved out and erased before it is dispatched, so a command that arrives
            // during the dispatch can grow the queue without harming the entry in use. The loop
            // then runs that command in the same drain.
            std::pair<int, CODSValueSet> entry = std::move(m_Queue.front());
            m_Queue.erase(m_Queue.begin());
            Dispatch(entry.first, entry.second);
        }
        return;
    }
    for (const auto& entry : m_Queue) {
        if (entry.first != ODS_ABORT)
            continue;
        if (CRefPtr<COnDeviceSetupHandlerKTR> handler = m_Owner.GetSetupHandler())
            handler->CancelRequest(entry.second.GetInt(ODSKEY_RESULT, ODS_NOABORTREASON));
    }
}

// Tells the wizard that a command was not carried out. The handler is not touched, so a running
// setup goes on.
void COnDeviceSetupUITranslator::Refuse(DSRESULT code)
{
    CODSValueSet set;
    set.AddInt(ODSKEY_RESULT, code);
    m_Sender.Send(ODS_ABORT, set);
}

// Runs one command. Only a start and a submit leave a result for the refusal at the end; the other
// commands do their own answering and return early.
void COnDeviceSetupUITranslator::Dispatch(int command, const CODSValueSet& set)
{
    DSRESULT result = 0;
    switch (command) {
    case ODS_START:
        result = Start(set);
        break;
    case ODS_SUBMIT:
        result = Submit(set);
        break;
    case ODS_DONE:
        // Closing the wizard on one of the two final screens counts as confirming it, and on
        // another screen as the user cancelling. Without a setup there is nothing to do.
        if (CRefPtr<COnDeviceSetupHandlerKTR> handler = m_Owner.GetSetupHandler()) {
            const int state = handler->GetStateData().m_State;
            if (state == ODS_COMPLETE || state == ODS_NO_SERVICE)
                handler->Submit();
            else
                handler->Fail(ODS_USERCANCEL);
        }
        return;
    case ODS_ABORT:
        Abort(set);
        return;
    case ODS_QUERY:
        Query(set);
        return;
    default:
        return;
    }
    if (result != 0)
        Refuse(result);
}

DSRESULT COnDeviceSetupUITranslator::Start(const CODSValueSet& set)
{
    // The sender takes the wizard's address from the start command. This comes first because the
    // setup's first screen may already need it, and without an address no setup is started.
    if (!m_Sender.Configure(set))
        return ODS_NOWIZARDADDRESS;
    return m_Owner.StartODS(CUserValidation());
}

DSRESULT COnDeviceSetupUITranslator::Submit(const CODSValueSet& set)
{
    CRefPtr<COnDeviceSetupHandlerKTR> handler = m_Owner.GetSetupHandler();
    if (!handler)
        return ODS_NOSETUP;
    const COnDeviceSetupStateData& data = handler->GetStateData();
    const int state = data.m_State;
    // An answer to a screen the setup has since left is refused, so it cannot overwrite the record
    // of the current one. An answer without a state reads as 0.
    if (set.GetInt(ODSKEY_STATE, 0) != state)
        return ODS_WRONGSTATE;
    if (state < ODS_ENTER_ACCOUNT || state > ODS_NO_SERVICE)
        return ODS_SUBMITOUTOFRANGE;
    // ODS_NO_SERVICE is let through without a record because its case below writes nothing.
    if (state != ODS_NO_SERVICE && !HasRecord(state, data))
        return ODS_MISSINGRECORD;
    const uint16_t action = static_cast<uint16_t>(set.GetInt(ODSKEY_ACTION, 0));
    switch (state) {
    case ODS_CREATE_SERVICE:
        // The state data is const, but its records are reached through pointers, so these writes
        // change the handler's own records.
        data.m_CreateService->action = action;
        break;
    case ODS_SHOW_TERMS:
        data.m_Terms->action = action;
        break;
    case ODS_ADD_EMAIL_ACCOUNT:
        data.m_Plain->action = action;
        break;
    case ODS_VERIFY_PASSWORD:
    case ODS_VERIFY_USER:
        data.m_Account->action = action;
        ReadText(set, ODSKEY_QXMUSER, data.m_Account->settings, &CAccountSettings::SetQXMUser);
        ReadText(set, ODSKEY_QXMPWD, data.m_Account->settings, &CAccountSettings::SetQXMPwd);
        break;
    case ODS_COMPLETE:
    case ODS_NO_SERVICE:
        break;
    // The counterpart of the account form in ConvertFromResponseType: a field added to one usually
    // belongs in the other as well.
    default: {
        data.m_Account->action = action;
        CAccountSettings& account = data.m_Account->settings;
        ReadText(set, ODSKEY_EMAILADDRESS, account, &CAccountSettings::SetEmailAddress);
        ReadText(set, ODSKEY_EMAILPWD, account, &CAccountSettings::SetEmailPwd);
        ReadText(set, ODSKEY_EMAILUSER, account, &CAccountSettings::SetEmailUser);
        if (set.Contains(ODSKEY_TYPE))
            account.SetType(set.GetInt(ODSKEY_TYPE, 0));
        ReadText(set, ODSKEY_SERVER, account, &CAccountSettings::SetServer);
        ReadText(set, ODSKEY_PORT, account, &CAccountSettings::SetPort);
        ReadText(set, ODSKEY_SERVERUSER, account, &CAccountSettings::SetServerUser);
        ReadFlag(set, ODSKEY_SSL, account, &CAccountSettings::SetSSL);
        ReadText(set, ODSKEY_SMTPSERVER, account, &CAccountSettings::SetSmtpServer);
        ReadText(set, ODSKEY_SMTPPORT, account, &CAccountSettings::SetSmtpPort);
        ReadText(set, ODSKEY_SMTPUSER, account, &CAccountSettings::SetSmtpUser);
        ReadFlag(set, ODSKEY_SMTPSSL, account, &CAccountSettings::SetSmtpSSL);
        ReadText(set, ODSKEY_MSISDN, account, &CAccountSettings::SetMSISDN);
        break;
    }
    }
    // The handler goes on from the record, so this must follow the copying above. A nonzero result
    // goes back to Dispatch, which refuses the answer.
    return handler->Submit();
}

// Cancels the request in progress and, unless the reason is ODS_ABORT_CANCELREQUEST, ends the
// setup too. With that reason the setup stays and only the request is given up.
void COnDeviceSetupUITranslator::Abort(const CODSValueSet& set)
{
    const int reason = set.GetInt(ODSKEY_RESULT, ODS_NOABORTREASON);
    if (CRefPtr<COnDeviceSetupHandlerKTR> handler = m_Owner.GetSetupHandler()) {
        handler->CancelRequest(reason);
        if (reason != ODS_ABORT_CANCELREQUEST)
            handler->Abort(reason);
        return;
    }
    // No setup is left to hold the daemon awake, so hibernation is released here. Only a cancel
    // request is answered, with ODS_NOSETUP; other aborts already have what they asked for.
    m_Owner.UpdateHibernation(0);
    if (reason == ODS_ABORT_CANCELREQUEST)
        Refuse(ODS_NOSETUP);
}

void COnDeviceSetupUITranslator::Query(const CODSValueSet& set)
{
    // Without somewhere to send the reply, the owner is not asked at all.
    if (!m_Sender.HasTarget(set))
        return;
    CODSValueSet reply;
    DSRESULT result = m_Owner.Query(set, reply);
    // The kind from the request is echoed unless the owner has set one itself.
    if (!reply.Contains(ODSKEY_QUERYKIND))
        reply.AddInt(ODSKEY_QUERYKIND, set.GetInt(ODSKEY_QUERYKIND, 0));
    if (result != 0)
        reply.AddInt(ODSKEY_RESULT, result);
    // Queries and replies share the command ODS_QUERY, so this key marks the set as a reply, and
    // the tag lets the asker match it to its request.
    reply.AddInt(ODSKEY_QUERYREPLY, 1);
    reply.Add(ODSKEY_QUERYTAG, set.GetString(ODSKEY_QUERYTAG));
    // The reply goes to the target named in the query, not through the sender's configured
    // address, so a query needs no earlier start. A failed delivery is only logged and leaves a
    // running setup alone.
    if (!m_Sender.SendTo(set, ODS_QUERY, reply))
        CFWLogger::Log("ODS query reply not delivered", 0);
}
