/*
 * Turns a pipe adapter type into a new adapter, wired to the host framework that will own it.
 */
#include "PipeFactory.h"

#include "DualPipeAdapter.h"
#include "FWLogger.h"
#include "IPPipe.h"

CPipeAdapter* CPipeAdapterFactory::CreatePipeAdapter(PipeAdapterType type, CPipeAdapterHost& framework)
{
    switch (type) {
    case PIPEADAPTER_IPPIPE:
        return new CIPPipe(framework.GetPipeSettings(), framework.GetPipeSystemSettings(),
                           framework.GetPipeSecurity());
    case PIPEADAPTER_DUAL:
        return new CDualPipeAdapter(&framework);
    }
    // Reached only by values outside the enum, since each case returns.
    CFWLogger::LogErrorNumber("CPipeAdapterFactory: unknown pipe adapter type ", static_cast<long>(type));
    return nullptr;
}
