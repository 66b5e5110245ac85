#include "CFhDbFolderAdapter.h"

#include "CFhException.h"

void CFhDbFolderAdapter::CommitChanges(const LiteArray<Change>&, CChangeCache&)
{
    throw CFhException(m_FolderId, 3, "CommitChanges: not available");
}
