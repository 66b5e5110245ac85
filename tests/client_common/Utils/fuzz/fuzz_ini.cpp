// Configuration files of any content: the reader must end every lookup in a
// result, and a rewrite of one key must leave every other key as readable as
// it was. The first byte picks the key that is set, the rest is the file.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "IniParser.h"

namespace {

const size_t kMaxProbes = 32;

struct Probe {
    std::string section;
    std::string key;
};

// A scratch file of its own, removed when the run ends.
const std::string& ScratchFile()
{
    static std::string path;
    if (path.empty()) {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/corvane-ini-fuzz-XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr)
            abort();
        path = pattern + "/corvane.conf";
        static std::string directory = pattern;
        atexit([] {
            unlink(path.c_str());
            rmdir(directory.c_str());
        });
    }
    return path;
}

std::string TrimBlanks(const std::string& text)
{
    size_t start = 0, end = text.size();
    while (start < end && isspace(static_cast<unsigned char>(text[start])))
        ++start;
    while (end > start && isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(start, end - start);
}

// Sections and keys as a simple reading of the text names them, each key
// with the section it stands in; the reader decides what they really are.
std::vector<Probe> Probes(const std::string& text)
{
    std::vector<Probe> probes;
    std::string section;
    size_t start = 0;
    while (start < text.size() && probes.size() < kMaxProbes) {
        size_t end = text.find('\n', start);
        std::string line = TrimBlanks(text.substr(start, end == std::string::npos ? end : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
        if (line.find('\0') != std::string::npos || line.empty())
            continue;
        if (line[0] == '[') {
            if (line.back() == ']')
                section = line.substr(1, line.size() - 2);
            continue;
        }
        size_t equals = line.find('=');
        std::string key = TrimBlanks(line.substr(0, equals));
        if (!key.empty())
            probes.push_back({section, key});
    }
    return probes;
}

// The count and text value of a key; {0, ""} when it is not there.
std::pair<int, std::string> Lookup(const Probe& probe)
{
    char value[128] = {};
    int count = IniParser_GetValue(ScratchFile().c_str(), probe.section.c_str(), probe.key.c_str(), value, 0);
    if (count < 0 || value[127] != '\0')
        abort();
    return {count, count > 0 ? std::string(value) : std::string()};
}

bool SameKey(const Probe& a, const Probe& b)
{
    return a.section.size() == b.section.size() && strcasecmp(a.section.c_str(), b.section.c_str()) == 0 &&
           a.key.size() == b.key.size() && strcasecmp(a.key.c_str(), b.key.c_str()) == 0;
}

std::string FileText()
{
    std::string text;
    FILE* file = fopen(ScratchFile().c_str(), "rb");
    if (file == nullptr)
        abort();
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    fclose(file);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    FILE* file = fopen(ScratchFile().c_str(), "wb");
    if (file == nullptr || fwrite(text.data(), 1, text.size(), file) != text.size() || fclose(file) != 0)
        abort();

    std::vector<Probe> probes = Probes(text);
    std::vector<std::pair<int, std::string>> before;
    for (const Probe& probe : probes)
        before.push_back(Lookup(probe));

    // One of the keys found, or a new key in the first section found.
    Probe target = {probes.empty() ? std::string() : probes[0].section, "fuzzkey"};
    if (!probes.empty() && data[0] % 2 == 0)
        target = probes[data[0] / 2 % probes.size()];
    const char* value = "set by the fuzzer";
    int result = IniParser_SetValue(ScratchFile().c_str(), target.section.c_str(), target.key.c_str(), value);
    if (result != 0) {
        // A refused rewrite leaves the file as it was.
        if (result != -1 || FileText() != text)
            abort();
        return 0;
    }
    if (Lookup(target).second != value)
        abort();
    for (size_t i = 0; i < probes.size(); ++i) {
        if (before[i].first > 0 && !SameKey(probes[i], target) && Lookup(probes[i]) != before[i])
            abort();
    }
    return 0;
}
