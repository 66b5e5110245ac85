#ifndef CORVANE_TESTS_XML_MIXEDREADS_H
#define CORVANE_TESTS_XML_MIXEDREADS_H

#include "ByteArray.h"
#include "DataInputStream.h"
#include "String.h"

// One read of the data stream, chosen by kind (any number; taken modulo the
// five kinds): lengths read from the stream itself drive the first two.
inline DSRESULT ReadOneOfEachKind(CDataInputStream& in, unsigned kind)
{
    switch (kind % 5) {
        case 0: {
            CByteArray* array = nullptr;
            DSRESULT result = in.ReadByteArray(&array);
            delete array;
            return result;
        }
        case 1: {
            CMGString<char>* string = nullptr;
            DSRESULT result = in.ReadString(&string);
            delete string;
            return result;
        }
        case 2: {
            long value = 0;
            return in.ReadInt(&value);
        }
        case 3: {
            short value = 0;
            return in.ReadShort(&value);
        }
        default: {
            CByteArray array(3L);
            return in.ReadFully(&array);
        }
    }
}

#endif
