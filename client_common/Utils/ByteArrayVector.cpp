#include "ByteArrayVector.h"

namespace {

CByteArray* At(const CByteArrayVector& vector, uint32_t index)
{
    CByteArray* array = nullptr;
    vector.GetAt(index, array);
    return array;
}

long LengthOf(const CByteArray* array)
{
    return array ? array->GetLength() : 0;
}

}  // namespace

int CByteArrayVector::InsertAt(CByteArray* array, uint32_t index)
{
    if (index > GetCount())
        return 0;
    return CVector<CByteArray*>::InsertAt(array, index);
}

void CByteArrayVector::DeleteAllFromEnd()
{
    while (GetCount() > 0) {
        uint32_t last = GetCount() - 1;
        CByteArray* array = At(*this, last);
        RemoveAt(last);
        delete array;
    }
}

long CByteArrayVector::GetTotalSize(long n) const
{
    uint32_t count = GetCount();
    if (n != -1) {
        if (n <= 0)
            return 0;
        if (static_cast<unsigned long>(n) < count)
            count = static_cast<uint32_t>(n);
    }
    long total = 0;
    for (uint32_t i = 0; i < count; ++i)
        total += LengthOf(At(*this, i));
    return total;
}

void CByteArrayVector::SplitAt(long offset, CByteArrayVector& second)
{
    if (&second == this)
        return;
    int64_t sum = 0;  // bytes of the arrays before the current one
    uint32_t i = 0;
    while (i < GetCount()) {
        CByteArray* array = At(*this, i);
        long length = LengthOf(array);
        if (sum > offset) {
            RemoveAt(i);
            second.Add(array);
        } else {
            if (offset < sum + length) {
                long head = static_cast<long>(offset - sum);
                CByteArray* tail = new CByteArray();
                tail->AssignRange(*array, head, length - head);
                second.Add(tail);
                array->Trim(head);
            }
            ++i;
        }
        sum += length;
    }
}
