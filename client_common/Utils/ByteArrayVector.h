#ifndef CORVANE_UTILS_BYTEARRAYVECTOR_H
#define CORVANE_UTILS_BYTEARRAYVECTOR_H

#include <stdint.h>

#include "ByteArray.h"
#include "Vector.h"

// Several byte arrays read as one sequence (scatter writes, splitting a
// sequence at a byte offset). The vector owns its arrays: DeleteAll and the
// destructor delete them; RemoveAt and RemoveAll only let go of them.
// A null entry counts as an empty array.
class CByteArrayVector : public CVector<CByteArray*> {
public:
    explicit CByteArrayVector(uint32_t capacity = 0) : CVector<CByteArray*>(capacity) {}
    ~CByteArrayVector() override { DeleteAll(); }

    int Append(CByteArray* array) { return Add(array); }
    // Inserts at index (0 .. count); 0 and nothing inserted for an index past
    // the count, the array then staying with the caller.
    int InsertAt(CByteArray* array, uint32_t index);
    int Insert(CByteArray* array, uint32_t index) { return InsertAt(array, index); }

    // Removes and deletes the arrays one by one, last first.
    void DeleteAllFromEnd();
    // The sum of the lengths of the first n arrays: all for n = -1 or
    // n >= count, 0 for any other n <= 0.
    long GetTotalSize(long n = -1) const;
    // Keeps the first offset bytes of the sequence here and moves the rest, in
    // order and without copying bytes, to the end of second. The array that
    // holds the offset is split into two views on its buffer.
    void SplitAt(long offset, CByteArrayVector& second);
};

#endif
