// A cargo spilled to the queue's record store and loaded back, next to plain
// write and read of the same bytes in a file of the same directory (the
// queue's records are scratch for the run and not synced, so the plain side
// is not either). Passes alternate and the best of each is kept; the ratio is
// plain time / queue time, so above 1 the queue is faster.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DevicePath.h"
#include "MemoryLimit.h"
#include "MessageQueue.h"

namespace {

const long kCargo = 64 * 1024;
const int kMessages = 16;   // one MiB per pass
const int kPasses = 20;

double Now()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

CMessage* MakeCargo(SequenceNum sequence, const std::vector<unsigned char>& bytes)
{
    CMessageHeader* header = new CMessageHeader();
    header->m_Sequence = sequence;
    header->m_CargoSize = static_cast<uint32_t>(bytes.size());
    CByteArray* array = new CByteArray(static_cast<long>(bytes.size()));
    for (size_t i = 0; i < bytes.size(); ++i)
        array->SetAt(static_cast<long>(i), bytes[i]);
    CMessageCargo* cargo = new CMessageCargo(array);
    return new CMessage(header, cargo);
}

double QueuePass(CMessageQueue& queue, const std::vector<unsigned char>& bytes)
{
    std::vector<CMessage*> messages;
    for (int i = 0; i < kMessages; ++i)
        messages.push_back(MakeCargo(static_cast<SequenceNum>(i + 1), bytes));
    double start = Now();
    for (CMessage*& msg : messages) {
        if (queue.AddToQueue(msg) != 0)
            abort();
    }
    for (int i = 0; i < kMessages; ++i) {
        CMessage* msg = nullptr;
        if (queue.GetFromQueue(static_cast<SequenceNum>(i + 1), &msg, true) != 0 ||
            msg->GetCargo()->GetByteCount() != kCargo)
            abort();
        queue.ReleaseCargo(msg);
    }
    double elapsed = Now() - start;
    queue.Clear();
    return elapsed;
}

double PlainPass(const std::string& dir, const std::vector<unsigned char>& bytes)
{
    std::vector<unsigned char> back(bytes.size());
    double start = Now();
    for (int i = 0; i < kMessages; ++i) {
        std::string path = dir + "/plain" + std::to_string(i);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            abort();
        close(fd);
    }
    for (int i = 0; i < kMessages; ++i) {
        std::string path = dir + "/plain" + std::to_string(i);
        int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0 || read(fd, back.data(), back.size()) != static_cast<ssize_t>(back.size()))
            abort();
        close(fd);
        unlink(path.c_str());
    }
    return Now() - start;
}

}  // namespace

int main()
{
    char pattern[] = "/tmp/corvane-queue-bench-XXXXXX";
    if (getenv("CORVANED_ROOT") == nullptr) {
        if (mkdtemp(pattern) == nullptr)
            return 1;
        setenv("CORVANED_ROOT", pattern, 1);
    }
    for (const char* path : {"/home", "/home/user", "/home/user/.corvaned"})
        mkdir(DevicePath(path).c_str(), 0700);
    // No memory budget: every cargo goes to a record.
    CMemoryLimit::SetProvider([] { return 0u; });
    CMessageQueue queue("bench", 0);
    if (queue.Open() != 0)
        return 1;

    std::vector<unsigned char> bytes(kCargo);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 131 + 7);
    std::string dir = DevicePath("/home/user/.corvaned");

    double bestQueue = 1e9, bestPlain = 1e9;
    for (int pass = 0; pass < kPasses; ++pass) {
        bestQueue = std::min(bestQueue, QueuePass(queue, bytes));
        bestPlain = std::min(bestPlain, PlainPass(dir, bytes));
    }
    printf("spilled add + load: %.2f ms per MiB\n", bestQueue * 1e3);
    printf("plain write + read: %.2f ms per MiB\n", bestPlain * 1e3);
    printf("ratio (plain / queue, above 1 the queue is faster): %.2f\n", bestPlain / bestQueue);
    return 0;
}
