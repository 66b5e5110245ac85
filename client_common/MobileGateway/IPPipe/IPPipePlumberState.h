/*
 * Declares a state machine that decides how a connection reacts to events: setting changes, phone
 * flags, timers, disconnects and reconnects. An event arrives as a virtual call on a state, with
 * the plumber passed by reference, because the state objects are shared and the plumber holds what
 * differs between connections. The base class supplies a default for every event, and intermediate
 * classes gather what the connected, suspended and retry states have in common. Concrete states
 * get their name and shared instance from one macro. Enter and Leave bracket a state's time in a
 * plumber, and Enter is also told which state came before.
 */
#ifndef CORVANE_IPPIPE_IPPIPEPLUMBERSTATE_H
#define CORVANE_IPPIPE_IPPIPEPLUMBERSTATE_H

#include <stdint.h>

#include "RefPtr.h"
#include "ReferenceCount.h"
#include "Results.h"
#include "SettingsInterface.h"
#include "StringBuffer.h"

// A forward declaration is enough because the states take the plumber only by reference, so this
// header does not depend on the plumber's own.
class CIPPipePlumber;

// Phone flags the states watch and test.
enum PlumberPhoneFlag : uint32_t {
    // Each flag is a single bit, so one call can report several at once and they must be tested
    // with &, not ==. For example, 0x14 carries both PHONE_ON and PHONE_COVERAGE_BACK, and
    // comparing it with either value would miss both.
    PHONE_ON = 0x04,
    PHONE_OFF = 0x08,
    PHONE_COVERAGE_BACK = 0x10,
    PHONE_COVERAGE_LOST = 0x20,
    PHONE_CALL_STARTED = 0x40,
    PHONE_CALL_ENDED = 0x80,
};

// Disconnect codes that choose a state.
enum PlumberCode : DSRESULT {
    // DSRESULT as the underlying type lets these values be compared directly with the code passed
    // to HandleDisconnectCode or IPPipeDisconnected.
    PLUMBER_VOICECALL = 305,
    PLUMBER_RADIOOFF = 309,
    PLUMBER_OUTOFCOVERAGE = 318,
    PLUMBER_VOICECALL_NOCONNECTION = 340,
    PLUMBER_RETRY_DISENGAGE = 277,
};

// One state of the plumber. The states hold no data: one shared instance of
// each serves every plumber, and the plumber keeps what they need.
class CIPPipePlumberState : public CReferenceCount {
public:
    // The destructor is virtual, so dropping the last reference through a base pointer still
    // destroys the concrete state.
    ~CIPPipePlumberState() override {}

    // The events from here on have default bodies rather than being pure, so a state overrides
    // only those it treats specially. Changing a default therefore changes every state that does
    // not override it, directly or through an intermediate class.
    virtual DSRESULT SettingChange(CIPPipePlumber& plumber, const SettingNotification* sn);
    virtual DSRESULT ConnectionActivity(CIPPipePlumber& plumber);
    virtual DSRESULT MessageSent(CIPPipePlumber& plumber);
    virtual DSRESULT PhoneStateChanged(CIPPipePlumber& plumber, unsigned long flags);
    virtual DSRESULT Timer(CIPPipePlumber& plumber, int id, bool rescheduled);
    // The previous state lets an entry depend on where the plumber came from, which a shared
    // object could not remember by itself.
    virtual DSRESULT Enter(CIPPipePlumber& plumber, CIPPipePlumberState* previous);
    virtual DSRESULT Leave(CIPPipePlumber& plumber);
    // The code is passed by non-const reference, so an override can replace it and the caller goes
    // on with the new value.
    virtual DSRESULT HandleDisconnectCode(CIPPipePlumber& plumber, DSRESULT& code);
    virtual DSRESULT DataConnectionOpened(CIPPipePlumber& plumber);
    virtual DSRESULT DataConnectionClosed(CIPPipePlumber& plumber);
    virtual DSRESULT IPPipeDisconnected(CIPPipePlumber& plumber, DSRESULT code);
    // This is the one pure function here, so a class stays abstract until it names itself, which
    // the singleton macro does.
    virtual void GetName(CStringBuffer<char>& name) = 0;
    // No plumber is passed, so the answer depends on which state is asked and not on the
    // connection. The two no-coverage and the two voice-call states outside the connected family
    // override it; the others keep the base answer.
    virtual DSRESULT GetConnectBlocker();
    virtual DSRESULT Reconnect(CIPPipePlumber& plumber);
    virtual DSRESULT PipeDisconnected(CIPPipePlumber& plumber, DSRESULT code);
    // The heartbeat woke the device: a ping keeps a connection that is up
    // alive; elsewhere there is nothing to ping.
    virtual DSRESULT HeartbeatDue(CIPPipePlumber& plumber);
    // The pipe's partial reconnect was closed before its sign-on and the
    // pipe falls back to the full one.
    virtual DSRESULT FullSignOnOwed(CIPPipePlumber& plumber);

    // The connected state for the bearer of the last data connection.
    static CIPPipePlumberState* ChooseConnectedState(CIPPipePlumber& plumber);
    // Lets every shared instance go; a state still current in a plumber
    // lives on until the plumber leaves it.
    static void ReleaseInstances();

protected:
    // Logs the state's name and the text at level 0.
    void LogName(CIPPipePlumber& plumber, const char* text);
    // It is static and takes no plumber, so it can be called where none is at hand, as in
    // GetConnectBlocker.
    static DSRESULT Report(DSRESULT code, const char* name);
};

// Put this first in a concrete state's body. It leaves the access at public, so the overrides that
// follow are public too, and it ends in its own semicolon. #Class turns the argument into text, so
// the reported name follows a renamed class. GetInstance and m_Instance are only declared here: a
// new state also needs a definition of both in a source file. The pointer is held per class, so
// states never share an instance with each other.
#define CORVANE_PLUMBER_SINGLETON(Class)                 \
public:                                                  \
    static CIPPipePlumberState* GetInstance();            \
    void GetName(CStringBuffer<char>& name) override     \
    {                                                    \
        name.Append(#Class);                             \
    }                                                    \
    static CRefPtr<CIPPipePlumberState> m_Instance;

// Phone flags, timers and data connection events are not overridden here, so they take the base
// defaults.
class CIPPipePlumberDisconnectedState : public CIPPipePlumberState {
    CORVANE_PLUMBER_SINGLETON(CIPPipePlumberDisconnectedState)
    DSRESULT SettingChange(CIPPipePlumber& plumber, const SettingNotification* sn) override;
    DSRESULT Enter(CIPPipePlumber& plumber, CIPPipePlumberState* previous) override;
    DSRESULT Leave(CIPPipePlumber& plumber) override;
    DSRESULT HandleDisconnectCode(CIPPipePlumber& plumber, DSRESULT& code) override;
    DSRESULT PipeDisconnected(CIPPipePlumber& plumber, DSRESULT code) override;
    DSRESULT Reconnect(CIPPipePlumber& plumber) override;
};

// Common behaviour of the connected states. It has no GetName, so it stays abstract and cannot be
// a plumber's current state itself; a subclass for a bearer is needed.
class CIPPipePlumberConnectedState : public CIPPipePlumberState {
public:
    DSRESULT SettingChange(CIPPipePlumber& plumber, const SettingNotification* sn) override;
    DSRESULT ConnectionActivity(CIPPipePlumber& plumber) override;
    DSRESULT MessageSent(CIPPipePlumber& plumber) override;
    DSRESULT Timer(CIPPipePlumber& plumber, int id, bool rescheduled) override;
    DSRESULT Enter(CIPPipePlumber& plumber, CIPPipePlumberState* previous) override;
    DSRESULT Leave(CIPPipePlumber& plumber) override;
    DSRESULT HandleDisconnectCode(CIPPipePlumber& plumber, DSRESULT& code) override;
    DSRESULT DataConnectionClosed(CIPPipePlumber& plumber) override;
    DSRESULT IPPipeDisconnected(CIPPipePlumber& plumber, DSRESULT code) override;
    DSRESULT Reconnect(CIPPipePlumber& plumber) override;
    DSRESULT PipeDisconnected(CIPPipePlumber& plumber, DSRESULT code) override;
    DSRESULT HeartbeatDue(CIPPipePlumber& plumber) override;
};

// Adds only a name and an instance: its behaviour is exactly that of the connected base, as it is
// for the cradle state below.
class CIPPipePlumberConnectedViaNetworkState : public CIPPipePlumberConnectedState {
    CORVANE_PLUMBER_SINGLETON(CIPPipePlumberConnectedViaNetworkState)
};

class CIPPipePlumberConnectedViaCradleState : public CIPPipePlumberConnectedState {
    CORVANE_PLUMBER_SINGLETON(CIPPipePlumberConnectedViaCradleState)
};

// Unlike the network and cradle states, this one reacts to phone flags. Its Enter, Leave and
// HandleDisconnectCode replace the connected versions, whose work happens only if these call them.
class CIPPipePlumberConnectedViaPhoneState : public CIPPipePlumberConnectedState {
    CORVANE_PLUMBER_SINGLETON(CIPPipePlumberConnectedViaPhoneState)
    DSRESULT PhoneStateChanged(CIPPipePlumber& plumber, unsigned long flags) override;
    DSRESULT Enter(CIPPipePlumber& plumber, CIPPipePlumberState* previous) override;
    DSRESULT Leave(CIPPipePlumber& plumber) override;
    DSRESULT HandleDisconnectCode(CIPPipePlumber& plumber, DSRESULT& code) override;
};

// The connection stays while the phone cannot carry it for a moment.
class CIPPipePlumberSuspendedConnectionViaPhone : public CIPPipePlumberConnectedState {
public:
    // Activity and timers are swallowed with 0 so that the connected handling does not run while
    // the connection is held. MessageSent, SettingChange and DataConnectionClosed are not replaced
    // and still run the connected versions.
    DSRESULT ConnectionActivity(CIPPipePlumber&) override { return 0; }
    DSRESULT Timer(CIPPipePlumber&, int, bool) override { return 0; }
    // A connection held without coverage or through a call is not pinged.
    DSRESULT HeartbeatDue(CIPPipePlumber&) override { return 0; }
    // Overridden once here, so both suspended states share a reconnect that differs from the
    // ordinary connected one.
    DSRESULT Reconnect(CIPPipePlumber& plumber) override;
};

// It still derives from the connected family, unlike the no-coverage states further down, which
// derive straight from the base and do not inherit connected handling.
class CIPPipePlumberConnectedViaPhoneWithNoCoverageState : public CIPPipePlumberSuspendedConnectionViaPhone {
    CORVANE_PLUMBER_SINGLETON(CIPPipePlumberConnectedViaPhoneWithNoCoverageState)
    DSRESULT PhoneStateChanged(CIPPipePlumber& plumber, unsigned long flags) override;
    DSRESULT Enter(CIPPipePlumber& plumber, CIPPipePlumberState* previous) override;
    DSRESULT Leave(CIPPipePlumber& plumber) override;
    DSRESULT HandleDisconnectCode(CIPPipePlumber& plumber, DSRESULT& code) override;
    DSRESULT IPPipeDisconnected(CIPPipePlumber& plumber, DSRESULT code) override;
};

// Overrides the same events as the no-coverage variant above, so a change to how one suspended
// state is entered, left or disconnected probably needs a look at the other.
class CIPPipePlumberConnectedViaPhoneWithVoiceCallState : public CIPPipePlumberSuspendedConnectionViaPhone {
    CORVANE_PLUMBER_SINGLETON(CIPPipePlumberConnectedViaPhoneWithVoiceCallState)
    DSRESULT PhoneStateChanged(CIPPipePlumber& plumber, unsigned long flags) override;
    DSRESULT Enter(CIPPipePlumber& plumber, CIPPipePlumberState* previous) override;
    DSRESULT Leave(CIPPipePlumber& plumber) override;
    DSRESULT HandleDisconnectCode(CIPPipePlumber& plumber, DSRESULT& code) override;
    DSRESULT IPPipeDisconnected(CIPPipePlumber& plumber, DSRESULT code) override;
};

// Shared handling for both retry strategies. Events are dealt with here, while the two pure
// functions leave the choice of the next attempt and its timing to the subclass.
class CIPPipePlumberRetryState : public CIPPipePlumberState {
public:
    DSRESULT Timer(CIPPipePlumber& plumber, int id, bool rescheduled) override;
    DSRESULT Leave(CIPPipePlumber& plumber) override;
    DSRESULT HandleDisconnectCode(CIPPipePlumber& plumber, DSRESULT& code) override;
    DSRESULT DataConnectionOpened(CIPPipePlumber& plumber) override;
    DSRESULT DataConnectionClosed(CIPPipePlumber& plumber) override;
    DSRESULT IPPipeDisconnected(CIPPipePlumber& plumber, DSRESULT code) override;
    DSRESULT PipeDisconnected(CIPPipePlumber& plumber, DSRESULT code) override;
    DSRESULT Reconnect(CIPPipePlumber& plumber) override;
    // The retry states are the only ones to override this; elsewhere the base default answers.
    DSRESULT FullSignOnOwed(CIPPipePlumber& plumber) override;
    // The flag tells the strategy whether the data connection should be given up before the next
    // attempt or kept for it.
    virtual DSRESULT PrepareNextRetry(CIPPipePlumber& plumber, bool dropDataConnection) = 0;
    virtual DSRESULT ScheduleRetry(CIPPipePlumber& plumber) = 0;
};

class CIPPipePlumberQuickRetryState : public CIPPipePlumberRetryState {
    CORVANE_PLUMBER_SINGLETON(CIPPipePlumberQuickRetryState)
    DSRESULT Enter(CIPPipePlumber& plumber, CIPPipePlumberState* previous) override;
    // Replaces the shared retry version for this strategy only; the incremental state keeps the
    // inherited one.
    DSRESULT DataConnectionClosed(CIPPipePlumber& plumber) override;
    DSRESULT PrepareNextRetry(CIPPipePlumber& plumber, bool dropDataConnection) override;
    DSRESULT ScheduleRetry(CIPPipePlumber& plumber) override;
};

class CIPPipePlumberIncrementalRetryState : public CIPPipePlumberRetryState {
    CORVANE_PLUMBER_SINGLETON(CIPPipePlumberIncrementalRetryState)
    DSRESULT SettingChange(CIPPipePlumber& plumber, const SettingNotification* sn) override;
    DSRESULT Enter(CIPPipePlumber& plumber, CIPPipePlumberState* previous) override;
    DSRESULT Leave(CIPPipePlumber& plumber) override;
    DSRESULT PrepareNextRetry(CIPPipePlumber& plumber, bool dropDataConnection) override;
    DSRESULT ScheduleRetry(CIPPipePlumber& plumber) override;
};

// Losing the pipe is ignored with 0 here, but the data connection closing is handled, since that
// ends the condition that sets this state apart from the next one.
class CIPPipePlumberNoCoverageWithDataConnectionState : public CIPPipePlumberState {
    CORVANE_PLUMBER_SINGLETON(CIPPipePlumberNoCoverageWithDataConnectionState)
    DSRESULT PhoneStateChanged(CIPPipePlumber& plumber, unsigned long flags) override;
    DSRESULT Enter(CIPPipePlumber& plumber, CIPPipePlumberState* previous) override;
    DSRESULT Leave(CIPPipePlumber& plumber) override;
    DSRESULT HandleDisconnectCode(CIPPipePlumber& plumber, DSRESULT& code) override;
    DSRESULT DataConnectionClosed(CIPPipePlumber& plumber) override;
    DSRESULT IPPipeDisconnected(CIPPipePlumber&, DSRESULT) override { return 0; }
    DSRESULT GetConnectBlocker() override;
};

class CIPPipePlumberNoCoverageWithNoDataConnectionState : public CIPPipePlumberState {
    CORVANE_PLUMBER_SINGLETON(CIPPipePlumberNoCoverageWithNoDataConnectionState)
    DSRESULT PhoneStateChanged(CIPPipePlumber& plumber, unsigned long flags) override;
    DSRESULT Enter(CIPPipePlumber& plumber, CIPPipePlumberState* previous) override;
    DSRESULT Leave(CIPPipePlumber& plumber) override;
    // The code is left as it was, so the caller sees the same value after the call. The data
    // connection and pipe events below are likewise ignored, as this state already assumes there
    // is no data connection.
    DSRESULT HandleDisconnectCode(CIPPipePlumber&, DSRESULT&) override { return 0; }
    DSRESULT DataConnectionClosed(CIPPipePlumber&) override { return 0; }
    DSRESULT IPPipeDisconnected(CIPPipePlumber&, DSRESULT) override { return 0; }
    DSRESULT GetConnectBlocker() override;
};

// Outside the connected and retry families, this is the only state that overrides Timer, and it
// also handles a data connection being opened. Disconnect events change nothing here.
// GetConnectBlocker is not overridden, so the base answer applies.
class CIPPipePlumberPhoneOffState : public CIPPipePlumberState {
    CORVANE_PLUMBER_SINGLETON(CIPPipePlumberPhoneOffState)
    DSRESULT PhoneStateChanged(CIPPipePlumber& plumber, unsigned long flags) override;
    DSRESULT Timer(CIPPipePlumber& plumber, int id, bool rescheduled) override;
    DSRESULT Enter(CIPPipePlumber& plumber, CIPPipePlumberState* previous) override;
    DSRESULT Leave(CIPPipePlumber& plumber) override;
    DSRESULT DataConnectionOpened(CIPPipePlumber& plumber) override;
    DSRESULT HandleDisconnectCode(CIPPipePlumber&, DSRESULT&) override { return 0; }
    DSRESULT DataConnectionClosed(CIPPipePlumber&) override { return 0; }
    DSRESULT IPPipeDisconnected(CIPPipePlumber&, DSRESULT) override { return 0; }
};

// HandleDisconnectCode is not overridden, unlike in the matching no-coverage state, so a
// disconnect code takes the base handling.
class CIPPipePlumberVoiceCallWithDataConnectionState : public CIPPipePlumberState {
    CORVANE_PLUMBER_SINGLETON(CIPPipePlumberVoiceCallWithDataConnectionState)
    DSRESULT PhoneStateChanged(CIPPipePlumber& plumber, unsigned long flags) override;
    DSRESULT Enter(CIPPipePlumber& plumber, CIPPipePlumberState* previous) override;
    DSRESULT Leave(CIPPipePlumber& plumber) override;
    DSRESULT DataConnectionClosed(CIPPipePlumber& plumber) override;
    DSRESULT IPPipeDisconnected(CIPPipePlumber&, DSRESULT) override { return 0; }
    DSRESULT GetConnectBlocker() override;
};

// Disconnect events are not silenced here as they are in the no-coverage counterpart; they reach
// the base defaults, so a change to those defaults affects this state.
class CIPPipePlumberVoiceCallWithNoDataConnectionState : public CIPPipePlumberState {
    CORVANE_PLUMBER_SINGLETON(CIPPipePlumberVoiceCallWithNoDataConnectionState)
    DSRESULT PhoneStateChanged(CIPPipePlumber& plumber, unsigned long flags) override;
    DSRESULT Enter(CIPPipePlumber& plumber, CIPPipePlumberState* previous) override;
    DSRESULT Leave(CIPPipePlumber& plumber) override;
    DSRESULT GetConnectBlocker() override;
};

#undef CORVANE_PLUMBER_SINGLETON

#endif
