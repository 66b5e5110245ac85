#ifndef CORVANE_UTILS_BYTES_H
#define CORVANE_UTILS_BYTES_H

#include <stdint.h>

// A plain owned byte buffer for raw values that are never shared (keys,
// nonces): copies are deep, and the array is wiped and freed whenever it is
// replaced.
// Arrays handed in by Adopt and handed out by Detach and Copy are allocated
// with new[] and released with delete[].
//
// Sizes must lie in 0..INT32_MAX and a non-empty buffer needs a source: a
// call that breaks this throws std::length_error or std::invalid_argument
// and leaves the object as it was.
class CBytes {
public:
    CBytes();
    CBytes(const unsigned char* src, long size);
    CBytes(const CBytes& other);
    CBytes& operator=(const CBytes& other);
    ~CBytes();

    void Set(long size, const unsigned char* src);
    void Adopt(long size, unsigned char* data);

    unsigned char* GetData() const { return m_data; }
    long GetSize() const { return m_size; }

    // The caller takes the array; the size stays readable so that it can be
    // asked for after the hand-over.
    unsigned char* Detach();
    // A new array owned by the caller, or null when there is no data.
    unsigned char* Copy() const;
    void Clear();

private:
    unsigned char* m_data;
    int32_t m_size;
};

#endif
