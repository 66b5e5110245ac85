/*
 * Supplies the crypto library with C-library callbacks and creates the shared context on the first
 * GetContext call. The constructor works in a fixed order: create the context, fill its provider
 * records, then initialise the module. Failures to create or initialise are logged and not thrown,
 * so callers learn of them through the status of their own crypto calls.
 */
#include "HalvernGlobalContext.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <wrx57/wrx57_context.h>
#include <wrx57/wrx57_fips140.h>
#include <wrx57/wrx57_status.h>

#include "CryptoProviders.h"
#include "FWLogger.h"
#include "PlatformClock.h"

void* MallocFunc(size_t size, void*, CryptoGlobalContext*)
{
    return malloc(size);
}

void FreeFunc(void* block, void*, CryptoGlobalContext*)
{
    if (block != nullptr)
        free(block);
}

// The two blocks must not overlap, as memcpy requires.
void MemCpyFunc(void* dest, const void* src, size_t length, void*)
{
    memcpy(dest, src, length);
}

int MemCmpFunc(const void* a, const void* b, size_t length, void*)
{
    return memcmp(a, b, length);
}

void MemSetFunc(void* dest, int value, size_t length, void*)
{
    memset(dest, value, length);
}

uint32_t TimeFunc(void*, uint32_t, uint32_t, CryptoGlobalContext*)
{
    return CPlatformClock::FromSeconds(CPlatformClock::Time());
}

CHalvernGlobalContext* CHalvernGlobalContext::m_Singleton = nullptr;

namespace {

void LogStatus(const char* what, CryptoStatus status)
{
    // The longest label used here has 30 characters, which makes at most 57 with the fixed text
    // and eight hex digits, so 80 is enough.
    char text[80];
    snprintf(text, sizeof text, "Crypto: %s failed: 0x%04X", what, static_cast<unsigned>(status));
    CFWLogger::Log(text, 0);
}

}  // namespace

CHalvernGlobalContext::CHalvernGlobalContext() : m_Context(nullptr)
{
    CryptoStatus status = CryptoContextCreate(MallocFunc, FreeFunc, MemCpyFunc, MemCmpFunc,
                                              MemSetFunc, TimeFunc, nullptr, &m_Context);
    if (status != WRX57_OK) {
        LogStatus("creating the context", status);
        // The object still becomes the singleton, so later GetContext calls do not try again.
        return;
    }
    RegisterAllProviders(m_Context);
    // Another user of the library in this process may have initialised the
    // module already; that is as good as our own initialisation.
    status = wrx57_FIPS140Initialize(m_Context);
    if (status != WRX57_OK && status != WRX57_E_ALREADY_INITIALIZED)
        LogStatus("the crypto module's self-tests", status);
}

CHalvernGlobalContext::~CHalvernGlobalContext()
{
    if (m_Context != nullptr)
        CryptoContextDestroy(&m_Context);
    // The constructor is public, so another instance may be the one going away; only the singleton
    // itself clears the shared pointer.
    if (m_Singleton == this)
        m_Singleton = nullptr;
}

CryptoGlobalContext* CHalvernGlobalContext::GetContext()
{
    if (m_Singleton == nullptr)
        m_Singleton = new CHalvernGlobalContext();
    return m_Singleton->m_Context;
}
