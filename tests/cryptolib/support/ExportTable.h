// Every export listed in cryptolib/exports/*.txt, with its address and a call
// that passes null/zero for every argument but the context.
#ifndef CORVANE_TESTS_CRYPTOLIB_EXPORTTABLE_H
#define CORVANE_TESTS_CRYPTOLIB_EXPORTTABLE_H

#include <wrx57/wrx57.h>

#include <string>
#include <vector>

struct ExportEntry {
    const char* name;
    unsigned argCount;  // arguments before the context
    CryptoSlotFn address;
    CryptoStatus (*callWithNullArgs)(CryptoGlobalContext* ctx);
};

const std::vector<ExportEntry>& AllExports();
// Null when the name is not listed.
const ExportEntry* FindExport(const std::string& name);

#endif
