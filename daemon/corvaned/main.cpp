#include "CorvaneEntry.h"

#include <glib.h>

int main(int argc, char** argv)
{
    try {
        return CCorvaneEntry::Run(argc, argv);
    } catch (...) {
        g_warning("Unknown exception, restarting");
        return 1;
    }
}
