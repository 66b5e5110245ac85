#ifndef CORVANE_ONLINESERVICES_CLIENTDEPLOYMENTIMPLEMENTOR_H
#define CORVANE_ONLINESERVICES_CLIENTDEPLOYMENTIMPLEMENTOR_H

#include "ClientDeploymentElements.h"
#include "InputStream.h"
#include "StackImplementor.h"

// Builds the element tree of a client-deployment reply: each start or empty
// tag makes its element on the tree's stack; each completed tag fills the
// element on top (it must be the same element) and closes it into its
// parent.
class CClientDeploymentImplementor : public CStackImplementor {
public:
    // The tree stays the caller's.
    explicit CClientDeploymentImplementor(CClientDeploymentTree& tree);
    ~CClientDeploymentImplementor() override;

    DSRESULT StartElement(CDTDImplementor* dtd, int32_t tag, CAttributes* attributes) override;
    DSRESULT EmptyElement(CDTDImplementor* dtd, int32_t tag, CAttributes* attributes) override;
    DSRESULT Process(CStack<CTag*>& stack, CTag* tag, bool* done) override;

private:
    DSRESULT Open(int32_t tag);
    DSRESULT Complete(const CTag& tag);

    CClientDeploymentTree& m_Tree;
    CClientDeploymentDTDImplementor* m_DTD;
};

// Parses a whole reply from in (read through a 2048-byte buffer and a bound
// of 1 MiB) into the tree. Returns 0 or the first error.
DSRESULT ReadClientDeploymentReply(CInputStream* in, CClientDeploymentTree& tree);

#endif
