#ifndef CORVANE_FERNHOOK_NEEDMOREINFORESPONSE_H
#define CORVANE_FERNHOOK_NEEDMOREINFORESPONSE_H

// The folder being sent needs a full resynchronisation. The command has no
// body, and only the server sends it.
#include <string>

#include "FHCommand.h"

class NeedMoreInfoResponse : public FHBasicCommand {
public:
    static const Guid CLASS_ID;

    // The client never sends this command: writing one is a programming
    // error, reported as std::logic_error rather than ending the daemon.
    void write(CMGOutputStream& out) const override;
    void read(CMGInputStream&) override {}
    const Guid& getClassID() const override { return CLASS_ID; }
    std::string toString() const override { return "[ NeedMoreInfoResponse /]"; }
};

#endif
