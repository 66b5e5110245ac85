/*
 * Declares the request that names a session and a folder and adds one reserved number of its own.
 * The ids come from FHBasicCommand, and write and read put them ahead of that number.
 */
#ifndef CORVANE_FERNHOOK_RECEIVECHANGESREQUEST_H
#define CORVANE_FERNHOOK_RECEIVECHANGESREQUEST_H

// Asks the server for its changes of one folder.
#include <string>

#include "FHCommand.h"

class ReceiveChangesRequest : public FHBasicCommand {
public:
    static const Guid CLASS_ID;

    ReceiveChangesRequest();

    int getReserved() const { return m_reserved.getValue(); }
    void setReserved(int reserved) { m_reserved.setValue(reserved); }

    void write(CMGOutputStream& out) const override;
    void read(CMGInputStream& in) override;
    const Guid& getClassID() const override { return CLASS_ID; }
    std::string toString() const override;

private:
    TVariant<int> m_reserved;
};

#endif
