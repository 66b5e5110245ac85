// Text documents as the network delivers them: the parser must end every
// input in a result code, one token per call, with nothing leaked.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../../io/SourceStream.h"
#include "../RecordingHandler.h"
#include "ByteArrayInputStream.h"
#include "MarkedInputStream.h"
#include "XMLParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string document(reinterpret_cast<const char*>(data), size);
    TestDTDs dtds;
    {
        CRecordingHandler handler(&dtds.main, &dtds.other);
        CByteArray array = ArrayOf(document);
        CByteArrayInputStream in(&array);
        CXMLParser parser(&in, &handler);
        size_t steps = 0;
        while (!parser.IsFinished() && parser.Parse(0) == 0)
            if (++steps > size + 1)
                abort();
    }
    {
        // The same bytes through a plain stream made markable.
        CRecordingHandler handler(&dtds.main, &dtds.other);
        CSourceStream source(document);
        CMarkedInputStream marked(&source);
        CXMLParser(&marked, &handler).ParseAll();
    }
    return 0;
}
