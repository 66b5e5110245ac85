#include "MessageCargo.h"

DSRESULT CMessageCargo::Write(CDataOutputStream& out, void*)
{
    return out.WriteByteArray(m_Bytes.get());
}

DSRESULT CMessageCargo::Read(unsigned char, CDataInputStream& in)
{
    CByteArray* bytes = nullptr;
    DSRESULT result = in.ReadByteArray(&bytes);
    if (result != 0) {
        delete bytes;
        return result;
    }
    m_Bytes.reset(bytes);
    return 0;
}

long CMessageCargo::GetWriteSize()
{
    return CDataOutputStream::GetByteArraySize(m_Bytes.get());
}
