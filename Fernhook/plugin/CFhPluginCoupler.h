#ifndef CORVANE_FERNHOOK_CFHPLUGINCOUPLER_H
#define CORVANE_FERNHOOK_CFHPLUGINCOUPLER_H

// The two sides of the link between the e-mail plug-in and its sync
// service: the plug-in owns the gateway sessions, the service owns the sync.
#include <stdint.h>

#include "CFhPluginSyncs.h"
#include "MGStreams.h"
#include "Results.h"

// A received message that holds no command the service knows; the sync goes
// on.
constexpr DSRESULT kFhUnknownCommand = 0x2201;
// A message for a sync that is not the one running.
constexpr DSRESULT kFhSyncNotActive = 0x2203;

// What the sync service asks of the plug-in.
class CFhPluginCoupler {
public:
    // An output stream for one message of the sync; out must be empty on
    // entry. newSession ends the session in use and opens another.
    virtual DSRESULT StartOutputStream(FhSyncID id, bool newSession, CMGOutputStream*& out) = 0;
    // Sends the message; endSession sends it as the session's last, which
    // ends the sync. The third argument is not used.
    virtual DSRESULT EndOutputStream(FhSyncID id, CMGOutputStream*& out, bool unused, bool endSession) = 0;
    // Ends the sync from the plug-in's side: its session, then its service.
    virtual DSRESULT EndFhSync(FhSyncID id) = 0;
    // Whether out is still the open stream of the sync's session: a message
    // written over several turns asks before each, since the gateway may
    // end the session (and its stream with it) in between.
    virtual bool HoldsOutputStream(FhSyncID id, const CMGOutputStream* out) = 0;

protected:
    ~CFhPluginCoupler() {}
};

// The sync service as the plug-in drives it; every operation names the sync.
class CFhSyncServiceInterface {
public:
    virtual ~CFhSyncServiceInterface() {}

    // FH_UNKNOWNSYNC while another sync is current; the engine's
    // kServiceLater when the first command waits for the database (the
    // timer's turns send it).
    virtual DSRESULT StartSync(FhSyncID id, uint32_t syncFlags, const char* syncText) = 0;
    // Ends the sync; its failure when it fell short of what it was asked
    // (Fernhook's own codes), else 0.
    virtual DSRESULT FinishSync(FhSyncID id) = 0;
    // One received message; sameSession: the reply may go out on the session
    // the message came in.
    virtual DSRESULT Receive(FhSyncID id, CMGInputStream& in, bool sameSession) = 0;
    // The response timer's turn; the engine's kServiceLater while it waits.
    virtual DSRESULT CheckTimer(FhSyncID id) = 0;
    // The wait for the server's answer, at every turn while the sync runs
    // and its response timer does not; true when the wait ran out and ended
    // the sync.
    virtual bool CheckAnswerWait(FhSyncID id, bool connectionUp) = 0;
    virtual bool IsSyncDone(FhSyncID id) = 0;
    // A gateway error on the sync's session.
    virtual void ExternalError(FhSyncID id, DSRESULT error) = 0;
    // Asked once a sync has ended: whether it stopped at something it has
    // since set aside, so that another sync at once carries the rest.
    virtual bool TakeSyncOwedAtOnce() { return false; }
    // None detaches.
    virtual void SetPluginCoupler(CFhPluginCoupler* coupler) = 0;
};

#endif
