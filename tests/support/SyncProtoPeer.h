#ifndef CORVANE_TESTS_SYNCPROTOPEER_H
#define CORVANE_TESTS_SYNCPROTOPEER_H

// The gateway simulator's sync-protocol codec as a peer: requests are JSON
// lines, answers "ok <hex>" (encode), "ok <consumed> <value>" (decode) or
// "error <reason>".
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

inline std::string HexOf(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}

inline std::string BytesOfHex(const std::string& hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// One answer line per request, in order; fewer when the peer failed.
inline std::vector<std::string> RunSyncProto(const std::vector<std::string>& requests)
{
    const char* root = getenv("CORVANED_ROOT");
    std::string path = std::string(root ? root : "/tmp") + "/syncproto-XXXXXX";
    int fd = mkstemp(&path[0]);
    if (fd < 0)
        return {};
    close(fd);
    {
        std::ofstream file(path, std::ios::binary);
        for (const std::string& r : requests)
            file << r << '\n';
    }
    std::vector<std::string> answers;
    std::string command = std::string(CORVANE_PYTHON) + " " CORVANE_SYNCPROTO " batch < " + path;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::string line;
        int c;
        while ((c = fgetc(pipe)) != EOF) {
            if (c == '\n') {
                answers.push_back(line);
                line.clear();
            } else {
                line.push_back(static_cast<char>(c));
            }
        }
        pclose(pipe);
    }
    unlink(path.c_str());
    return answers;
}

#endif
