#include "CorvaneEntry.h"

#include <glib.h>
#include <stdio.h>

#include <exception>

int main(int argc, char** argv)
{
    try {
        return CCorvaneEntry::Run(argc, argv);
    } catch (const std::exception& failure) {
        g_warning("Unknown exception, ending");
        fprintf(stderr, "corvaned: start-up failed: %s\n", failure.what());
        return 1;
    } catch (...) {
        g_warning("Unknown exception, ending");
        fputs("corvaned: start-up failed: an unknown exception\n", stderr);
        return 1;
    }
}
