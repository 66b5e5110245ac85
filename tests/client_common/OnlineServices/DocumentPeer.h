#ifndef CORVANE_TESTS_ONLINESERVICES_DOCUMENTPEER_H
#define CORVANE_TESTS_ONLINESERVICES_DOCUMENTPEER_H

// The gateway simulator's provisioning reader as the peer of the request
// writer, and the reply fixtures its writer made (make_replies.py).
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// One line per operation: Op, body element or <empty>, name=value ...,
// tab-separated; empty when the reader refused the document.
inline std::vector<std::string> ReadRequestWithPeer(const std::string& document)
{
    const char* root = getenv("CORVANED_ROOT");
    std::string path = std::string(root ? root : "/tmp") + "/request-XXXXXX";
    int fd = mkstemp(&path[0]);
    if (fd < 0)
        return {};
    close(fd);
    std::ofstream(path, std::ios::binary) << document;
    std::vector<std::string> lines;
    std::string command = std::string(CORVANE_PYTHON) + " " CORVANE_GATEWAYSIM " provisioning read-request --lines < " + path;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::string line;
        int c;
        while ((c = fgetc(pipe)) != EOF) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line.push_back(static_cast<char>(c));
            }
        }
        if (pclose(pipe) != 0)
            lines.clear();
    }
    unlink(path.c_str());
    return lines;
}

inline std::string ReplyFixture(const std::string& folder, const std::string& name)
{
    std::ifstream file(std::string(CORVANE_FIXTURES) + "/" + folder + "/" + name + ".xml", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

#endif
