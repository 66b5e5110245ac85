// Profile replies from the gateway, read into in-memory settings and a
// temporary mail database. An input whose first byte is odd is the settings
// document of one category (the byte picks which), carried in hexadecimal by
// a profile made around it; any other input is the reply as it stands.
#include <ftw.h>
#include <glib.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>

#include <sqlite3.h>

#include "ByteVectorStreams.h"
#include "CDbAdmin.h"
#include "CLtConn.h"
#include "CProfileManager.h"
#include "TestSettings.h"

namespace {

std::string g_root;
CLtConn* g_connection = nullptr;

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

void RemoveRoot()
{
    CDbAdmin::ReleaseMailStore();
    delete g_connection;
    nftw(g_root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void DropLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

const int kCategories[] = {1, 3, 4, 5, 7, 9};

std::string Wrapped(const uint8_t* data, size_t size)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string reply = "<?xml version=\"1.0\"?><Profile><AppSetting ID=\"" +
                        std::to_string(kCategories[(data[0] >> 1) % 6]) + "\"><Data CRC=\"7\">";
    for (size_t i = 1; i < size; ++i) {
        reply += kDigits[data[i] >> 4];
        reply += kDigits[data[i] & 15];
    }
    return reply + "</Data></AppSetting></Profile>";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* tmp = getenv("TMPDIR");
    g_root = std::string(tmp && *tmp ? tmp : "/tmp") + "/corvane-fuzz-XXXXXX";
    if (mkdtemp(&g_root[0]) == nullptr)
        abort();
    setenv("CORVANED_ROOT", g_root.c_str(), 1);
    atexit(RemoveRoot);
    g_log_set_default_handler(DropLog, nullptr);
    CDbAdmin::CreateDirectories();
    CDbAdmin::CreateDatabase(nullptr, CORVANE_EMAIL2_SQL);
    g_connection = new CLtConn(CDbAdmin::DefaultDatabase());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string reply =
        (data[0] & 1) ? Wrapped(data, size) : std::string(reinterpret_cast<const char*>(data), size);
    CTestSettings settings1;
    CTestSettings settings2;
    CProfileManager manager(settings1, settings2);
    CByteVectorInputStream in(reply);
    manager.ReadProfileResponse(in);
    // Keys made up by one input never pile up for the next.
    sqlite3_exec(g_connection->Handle(), "delete from FOLDERSETTINGS", nullptr, nullptr, nullptr);
    return 0;
}
