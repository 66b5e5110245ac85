// The two-channel front dripping or stalling a receive response's head: the
// connection takes the head as it arrives, returns between its bytes, and
// ends as a read time-out once one deadline from the head's first byte has
// passed on the settable clock. A transmit body the front does not read
// waits without holding the caller, and goes whole once the front reads. The
// front is a thread of the test that lets the receive stream out, and reads
// the transmit body, only as far as the test says.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ClockedHTTPTest.h"
#include "ConnectionRecorder.h"
#include "HTTPConnection.h"
#include "IncrementalReader.h"
#include "LoopbackPeer.h"
#include "PlatformClock.h"
#include "PlatformTransport.h"
#include "Time.h"

namespace {

// Answers the health-check probe, keeps the transmit request open, and
// answers receive requests with the given responses in turn, their bytes let
// out one by one as the test allows. An answer that does not say keep-alive
// ends its connection, as an HTTP/1.0 server's does.
class GatedFront {
public:
    // With a probe answer, the probe gets it let out as the receive
    // responses are.
    // closeTransmits: the first transmit requests that many connections
    // carry are not heard: the front ends each connection (both ways)
    // once closeAfter bytes of the body have come.
    explicit GatedFront(std::vector<std::string> responses, bool holdTransmit = false, std::string probe = "",
                        int closeTransmits = 0, size_t closeAfter = 0)
        : m_Responses(std::move(responses)), m_HoldTransmit(holdTransmit), m_Probe(std::move(probe)),
          m_CloseTransmits(closeTransmits), m_CloseAfter(closeAfter)
    {
        m_Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (holdTransmit) {
            // A small window: what the front does not read soon fills it.
            int small = 4096;
            setsockopt(m_Listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_Listener, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
        listen(m_Listener, 4);
        socklen_t size = sizeof address;
        getsockname(m_Listener, reinterpret_cast<struct sockaddr*>(&address), &size);
        m_Port = ntohs(address.sin_port);
        m_Threads.emplace_back([this] { Accept(); });
    }
    ~GatedFront()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Stop = true;
        }
        m_Changed.notify_all();
        for (int socket : m_Sockets)
            shutdown(socket, SHUT_RDWR);
        for (std::thread& thread : m_Threads)
            thread.join();
        for (int socket : m_Sockets)
            close(socket);
        close(m_Listener);
    }

    int Port() const { return m_Port; }
    // Lets n more bytes of the receive stream out.
    void Allow(size_t n)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Allowed += n;
        }
        m_Changed.notify_all();
    }
    // The front reads the transmit body from now on.
    void ReleaseTransmit()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_HoldTransmit = false;
        }
        m_Changed.notify_all();
    }
    // The transmit body's bytes the front has read.
    std::string Transmitted()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Transmitted;
    }
    bool ProbeAsked()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_ProbeAsked;
    }
    // Connections the front has taken.
    int Accepted()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Accepted;
    }
    // Waits (a minute at most, for a hang) for the transmit request; then
    // the front answers it with these bytes while it goes on reading the
    // body.
    bool AnswerTransmit(const std::string& bytes)
    {
        int socket = TransmitSocket();
        return socket >= 0 && send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // ... or closes its end of the transmit connection, still reading.
    bool CloseTransmit()
    {
        int socket = TransmitSocket();
        return socket >= 0 && shutdown(socket, SHUT_WR) == 0;
    }
    int ReceiveAsked()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_ReceiveAsked;
    }
    // The value of a request header in each request of a kind ("GET",
    // "PipeReceive", "PipeTransmit") in the order they came.
    std::vector<std::string> HeaderOf(const std::string& kind, const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<std::string> values;
        for (const std::string& head : m_Heads) {
            if (head.find(kind) > head.find("\r\n"))
                continue;
            size_t at = head.find("\r\n" + name + ": ");
            size_t from = at == std::string::npos ? at : at + name.size() + 4;
            values.push_back(at == std::string::npos ? "" : head.substr(from, head.find("\r\n", from) - from));
        }
        return values;
    }
    // Transmit requests that have come, the closed ones among them.
    int TransmitAsked()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_TransmitAsked;
    }
    // Waits (a minute at most, for a hang) until all that is allowed is out.
    bool AllSent()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::minutes(1), [this] { return m_Sent == m_Allowed || m_Stop; });
    }

private:
    void Accept()
    {
        while (!Stopping()) {
            struct pollfd ready = {m_Listener, POLLIN, 0};
            if (poll(&ready, 1, 50) != 1)
                continue;
            int connection = accept(m_Listener, nullptr, nullptr);
            if (connection < 0)
                continue;
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Sockets.push_back(connection);
            ++m_Accepted;
            m_Threads.emplace_back([this, connection] { Serve(connection); });
        }
    }
    bool Stopping()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Stop;
    }
    int TransmitSocket()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Changed.wait_for(lock, std::chrono::minutes(1), [this] { return m_Transmit >= 0 || m_Stop; });
        return m_Transmit;
    }
    // An HTTP/1.0 answer keeps its connection only when it says so.
    static bool Kept(const std::string& answer)
    {
        return answer.find("\r\nConnection: keep-alive\r\n") != std::string::npos;
    }
    void Serve(int connection)
    {
        std::string buffer;
        for (;;) {
            size_t end;
            while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
                char piece[4096];
                ssize_t got = recv(connection, piece, sizeof piece, 0);
                if (got <= 0)
                    return;
                buffer.append(piece, static_cast<size_t>(got));
            }
            std::string line = buffer.substr(0, buffer.find("\r\n"));
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                m_Heads.push_back(buffer.substr(0, end + 2));
            }
            buffer.erase(0, end + 4);
            if (line.compare(0, 4, "GET ") == 0) {
                {
                    std::lock_guard<std::mutex> lock(m_Mutex);
                    m_ProbeAsked = true;
                }
                if (!m_Probe.empty()) {
                    if (!SendGated(connection, m_Probe))
                        return;
                    if (!Kept(m_Probe)) {
                        shutdown(connection, SHUT_RDWR);
                        return;
                    }
                    continue;
                }
                const char answer[] = "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n";
                send(connection, answer, sizeof answer - 1, MSG_NOSIGNAL);
            } else if (line.find("PipeReceive") != std::string::npos) {
                {
                    std::lock_guard<std::mutex> lock(m_Mutex);
                    ++m_ReceiveAsked;
                }
                if (!SendResponse(connection))
                    return;
            } else {
                bool closing = false;
                {
                    std::lock_guard<std::mutex> lock(m_Mutex);
                    ++m_TransmitAsked;
                    closing = m_CloseTransmits > 0;
                    if (closing)
                        --m_CloseTransmits;
                }
                if (closing) {
                    while (buffer.size() < m_CloseAfter) {
                        char piece[4096];
                        ssize_t got = recv(connection, piece, sizeof piece, 0);
                        if (got <= 0)
                            return;
                        buffer.append(piece, static_cast<size_t>(got));
                    }
                    shutdown(connection, SHUT_RDWR);
                    return;
                }
                // The transmit body: heard until the end, once the test lets
                // the front read it.
                std::unique_lock<std::mutex> lock(m_Mutex);
                m_Transmit = connection;
                m_Changed.notify_all();
                m_Changed.wait(lock, [this] { return !m_HoldTransmit || m_Stop; });
                m_Transmitted += buffer;
                lock.unlock();
                char piece[4096];
                ssize_t got;
                while ((got = recv(connection, piece, sizeof piece, 0)) > 0) {
                    std::lock_guard<std::mutex> hold(m_Mutex);
                    m_Transmitted.append(piece, static_cast<size_t>(got));
                }
                return;
            }
        }
    }
    bool SendResponse(int connection)
    {
        std::string response;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_Next >= m_Responses.size())
                return true;
            response = m_Responses[m_Next++];
        }
        if (!SendGated(connection, response))
            return false;
        if (Kept(response))
            return true;
        shutdown(connection, SHUT_RDWR);
        return false;
    }
    // Sends the bytes one by one as they are allowed.
    bool SendGated(int connection, const std::string& bytes)
    {
        for (char byte : bytes) {
            std::unique_lock<std::mutex> lock(m_Mutex);
            m_Changed.wait(lock, [this] { return m_Sent < m_Allowed || m_Stop; });
            if (m_Stop)
                return false;
            // A connection the device has left takes none of what is allowed.
            char peek;
            if (recv(connection, &peek, 1, MSG_PEEK | MSG_DONTWAIT) == 0)
                return false;
            if (send(connection, &byte, 1, MSG_NOSIGNAL) != 1)
                return false;
            ++m_Sent;
            lock.unlock();
            m_Changed.notify_all();
        }
        return true;
    }

    std::vector<std::string> m_Responses;
    bool m_HoldTransmit;
    std::string m_Probe;
    bool m_ProbeAsked = false;
    int m_Accepted = 0;
    int m_Transmit = -1;
    int m_ReceiveAsked = 0;
    int m_CloseTransmits;
    const size_t m_CloseAfter;
    int m_TransmitAsked = 0;
    std::string m_Transmitted;
    std::vector<std::string> m_Heads;
    int m_Listener = -1;
    int m_Port = 0;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    size_t m_Allowed = 0;
    size_t m_Sent = 0;
    size_t m_Next = 0;
    bool m_Stop = false;
    std::vector<int> m_Sockets;
    std::vector<std::thread> m_Threads;
};

const std::string kFirst = "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 6\r\n\r\n<3>abc";
const std::string kSecond = "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 6\r\n\r\n<3>xyz";
// A probe answer that keeps its connection.
const std::string kKeptProbe = "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nOK";

class MG2DripTest : public ClockedHTTPTest {
protected:
    void TearDown() override
    {
        ClockedHTTPTest::TearDown();
        m_Front.reset();
    }

    // A probe answer given is let out as the responses are, and the connect
    // then runs in the background, as the daemon's does.
    DSRESULT Connect(std::vector<std::string> responses, size_t allowed, bool holdTransmit = false,
                     std::string probe = "", int closeTransmits = 0, size_t closeAfter = 0)
    {
        bool background = !probe.empty();
        m_Front.reset(new GatedFront(std::move(responses), holdTransmit, std::move(probe), closeTransmits, closeAfter));
        m_Front->Allow(allowed);
        m_Settings.reset(new LoopbackSettings("http://127.0.0.1:" + std::to_string(m_Front->Port())));
        const std::pair<uint32_t, const char*> pages[] = {{0x22000004, "sgdiag/healthcheck.html"},
                                                          {0x22000009, "PipeReceive.html"},
                                                          {0x2200000A, "PipeTransmit.html"},
                                                          {0x2200000B, "POST"}};
        for (const auto& page : pages) {
            CMGString<char> text(page.second);
            m_Settings->m_Server.SetSetting(page.first, &text);
        }
        m_Connection = new CPlatformHTTPConnection();
        m_Connection->AddStateObserver(m_Recorder.Get(), -1);
        CConnectionSettings& settings = m_Settings->Ready();
        settings.SetConnectInBackground(background);
        return m_Connection->Connect(settings);
    }
    // The connection is announced, and the first response's bytes come.
    void ExpectUpWithFirstBytes()
    {
        PollUntil([&] { return m_Recorder->Count(CONNECTION_CONNECTED) != 0 || Ended() != 0; });
        EXPECT_EQ(m_Recorder->Count(CONNECTION_CONNECTED), 1);
        EXPECT_EQ(Ended(), 0);
        std::string bytes;
        ASSERT_EQ(Receive(3, bytes), 0);
        EXPECT_EQ(bytes, "abc");
    }
    int Ended() const
    {
        return m_Recorder->Count(CONNECTION_ERROR) + m_Recorder->Count(CONNECTION_DISCONNECTED);
    }
    // Lets n bytes out and runs the socket poll until they have come in and
    // been announced: the poll returns, so the loop around it goes on.
    void Deliver(size_t n)
    {
        m_Front->Allow(n);
        ASSERT_TRUE(m_Front->AllSent());
        for (int i = 0; i < 3; ++i)
            CPlatformTransport::Poll();
    }
    // Runs the socket poll until done holds; the deadline is for a hang
    // only, however slow the machine.
    static bool PollUntil(const std::function<bool()>& done)
    {
        gint64 end = g_get_monotonic_time() + static_cast<gint64>(kOutcomeDeadlineMs) * 1000;
        while (!done() && g_get_monotonic_time() < end)
            CPlatformTransport::Poll();
        return done();
    }
    // Takes what has arrived, polling until there are length bytes or a
    // failure; the deadline is for a hang only.
    DSRESULT Receive(uint32_t length, std::string& bytes)
    {
        bytes.assign(length, '\0');
        uint32_t have = 0;
        gint64 end = g_get_monotonic_time() + static_cast<gint64>(kOutcomeDeadlineMs) * 1000;
        while (have < length && g_get_monotonic_time() < end) {
            uint32_t count = 0;
            DSRESULT result = TakeOnce(length - have, &bytes[have], count);
            have += count;
            if (result != 0)
                return result;
            if (have < length)
                CPlatformTransport::Poll();
        }
        bytes.resize(have);
        return 0;
    }
    // One read of what has arrived.
    DSRESULT TakeOnce(uint32_t length, char* buffer, uint32_t& count)
    {
        return m_Connection->ReadAvailable(cs(), reinterpret_cast<unsigned char*>(buffer), length, count);
    }
    static size_t HeadLength(const std::string& response) { return response.find("\r\n\r\n") + 4; }
    // Writes bytes as the pipe does: one chunk on the transmit body.
    DSRESULT Send(const std::string& data)
    {
        DSRESULT result = m_Connection->BeginWrite(cs(), static_cast<uint32_t>(data.size()));
        if (result == 0)
            result = m_Connection->Write(cs(), reinterpret_cast<const unsigned char*>(data.data()),
                                         static_cast<uint32_t>(data.size()));
        DSRESULT ended = m_Connection->EndWrite(cs());
        return result != 0 ? result : ended;
    }
    // Runs passes of the socket poll until done holds. A pass that finds
    // nothing waits for the poll's while, so the bound is for a hang only;
    // a socket announced at every pass uses the passes up at once.
    static bool PollPasses(const std::function<bool()>& done)
    {
        for (int pass = 0; pass < 600 && !done(); ++pass)
            CPlatformTransport::Poll();
        return done();
    }
    // Whether the socket poll has fallen quiet: several passes in a row
    // with nothing to announce. A socket left readable at its end would be
    // announced at every pass, the loop never idle.
    static bool PollIsQuiet()
    {
        for (int pass = 0; pass < 5; ++pass)
            if (CPlatformTransport::Poll())
                return false;
        return true;
    }

    std::unique_ptr<GatedFront> m_Front;
};

// Before, the connect itself waited for the first receive head, a read time-out
// at a time, with the front never let on.
TEST_F(MG2DripTest, AReceiveHeadDrippedByteByByteConnectsOnceWhole)
{
    ASSERT_EQ(Connect({kFirst}, 0), 0);
    const size_t head = HeadLength(kFirst);
    for (size_t i = 0; i < head; ++i) {
        Deliver(1);
        ASSERT_EQ(m_Recorder->Count(CONNECTION_CONNECTED), i + 1 == head ? 1 : 0) << "byte " << i;
    }
    EXPECT_EQ(m_Recorder->Count(CONNECTION_DISCONNECTED), 0);
    Deliver(kFirst.size() - head);
    std::string bytes;
    ASSERT_EQ(Receive(3, bytes), 0);
    EXPECT_EQ(bytes, "abc");
}

// A later receive head stalls: the connection reports a read time-out once
// the deadline from its first byte has passed on the clock, not before.
TEST_F(MG2DripTest, AStalledReceiveHeadEndsAsAReadTimeOutAtItsDeadline)
{
    ASSERT_EQ(Connect({kFirst, kSecond}, kFirst.size() + 10), 0);
    PollUntil([&] { return m_Recorder->Count(CONNECTION_CONNECTED) != 0; });
    ASSERT_EQ(m_Recorder->Count(CONNECTION_CONNECTED), 1);
    std::string bytes;
    ASSERT_EQ(Receive(3, bytes), 0);
    EXPECT_EQ(bytes, "abc");
    // The body is used up: the next receive request goes out and ten bytes
    // of its head come.
    char byte = 0;
    uint32_t count = 0;
    ASSERT_EQ(TakeOnce(1, &byte, count), 0);
    ASSERT_TRUE(m_Front->AllSent());
    for (int i = 0; i < 3; ++i) {
        CPlatformTransport::Poll();
        ASSERT_EQ(TakeOnce(1, &byte, count), 0);
        EXPECT_EQ(count, 0u);
    }
    PassTime(59000);
    CPlatformTransport::Poll();
    EXPECT_FALSE(m_Recorder->HasError(SOCKET_TIMEOUT));
    EXPECT_EQ(m_Recorder->Count(CONNECTION_DISCONNECTED), 0);

    PassTime((CIncrementalReader::kUnitDeadlineSeconds - 59 + 1) * 1000);
    EXPECT_TRUE(m_Recorder->HasError(SOCKET_TIMEOUT));
    // A read now fails as well and ends the connection.
    EXPECT_EQ(TakeOnce(1, &byte, count), SOCKET_TIMEOUT);
    EXPECT_GE(m_Recorder->Count(CONNECTION_DISCONNECTED), 1);
}

// The first receive head stalls while the connection comes up: it ends
// there, as a read time-out.
TEST_F(MG2DripTest, AStalledFirstReceiveHeadEndsTheConnectAtItsDeadline)
{
    ASSERT_EQ(Connect({kFirst}, 5), 0);
    ASSERT_TRUE(m_Front->AllSent());
    CPlatformTransport::Poll();
    PassTime(59000);
    EXPECT_FALSE(m_Recorder->HasError(SOCKET_TIMEOUT));
    PassTime((CIncrementalReader::kUnitDeadlineSeconds - 59 + 1) * 1000);
    EXPECT_TRUE(m_Recorder->HasError(SOCKET_TIMEOUT));
    EXPECT_EQ(m_Recorder->Count(CONNECTION_CONNECTED), 0);
}

// Before, the write held its caller until the front read the body or the
// write time-out passed. The device's sockets to the front get a small send
// buffer, so the body cannot go until the front reads.
TEST_F(MG2DripTest, ATransmitBodyTheFrontDoesNotReadWaitsThenGoesWhole)
{
    ASSERT_EQ(Connect({kFirst}, kFirst.size(), true), 0);
    PollUntil([&] { return m_Recorder->Count(CONNECTION_CONNECTED) != 0; });
    ASSERT_EQ(m_Recorder->Count(CONNECTION_CONNECTED), 1);
    int shrunk = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        struct sockaddr_in peer;
        socklen_t size = sizeof peer;
        int small = 4096;
        if (getpeername(fd, reinterpret_cast<struct sockaddr*>(&peer), &size) == 0 && size == sizeof peer &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == m_Front->Port() &&
            CPlatformTransport::FindConnection(fd) != nullptr)
            shrunk += setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small) == 0;
    }
    ASSERT_GE(shrunk, 1);

    std::string data;
    for (size_t i = 0; i < 1024 * 1024; ++i)
        data += static_cast<char>((i * 7919) >> 5 ^ i);
    ASSERT_EQ(Send(data), 0);
    const std::string expected = "<" + std::to_string(data.size()) + ">" + data;
    EXPECT_LT(m_Front->Transmitted().size(), expected.size());

    m_Front->ReleaseTransmit();
    PollUntil([&] { return m_Front->Transmitted().size() >= expected.size(); });
    EXPECT_TRUE(m_Front->Transmitted() == expected) << m_Front->Transmitted().size() << " of " << expected.size();
    EXPECT_EQ(m_Recorder->Count(CONNECTION_DISCONNECTED), 0);
}

// The transmit channel's probe answer drips while the connection comes up
// in the background: each byte is taken as it arrives and the socket poll
// returns between them; the transmit request and the receive channel
// follow once the answer is whole. Before, the first transmit request read
// the answer inside the poll, a blocking read per byte: the front lets the
// next byte out only once the poll has returned, so that read waited out its
// time-out, and on the frozen clock it never ends.
TEST_F(MG2DripTest, ADrippedProbeAnswerIsTakenAsItArrives)
{
    const std::string& probe = kKeptProbe;
    ASSERT_EQ(Connect({kFirst}, 0, false, probe), 0);
    PollUntil([&] { return m_Front->ProbeAsked(); });
    ASSERT_TRUE(m_Front->ProbeAsked());
    for (size_t i = 0; i < probe.size(); ++i) {
        Deliver(1);
        ASSERT_EQ(Ended(), 0) << "byte " << i;
        ASSERT_EQ(m_Recorder->Count(CONNECTION_CONNECTED), 0) << "byte " << i;
        if (i + 1 < probe.size()) {
            ASSERT_EQ(m_Front->ReceiveAsked(), 0) << "byte " << i;
        }
    }
    m_Front->Allow(kFirst.size());
    ExpectUpWithFirstBytes();
}

// A front that says it closes the transmit channel's connection with its
// probe answer, and does: the transmit request goes over a new connection,
// started once, the receive channel follows and the stream comes. Before,
// the request went on the closed connection and the connect failed.
TEST_F(MG2DripTest, AProbeAnswerThatClosesIsFollowedByANewTransmitConnection)
{
    const std::string probe = "HTTP/1.0 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nOK";
    ASSERT_EQ(Connect({kFirst}, probe.size() + kFirst.size(), false, probe), 0);
    ExpectUpWithFirstBytes();
    EXPECT_EQ(m_Front->ReceiveAsked(), 1);
    const std::string data = "up";
    ASSERT_EQ(Send(data), 0);
    PollUntil([&] { return m_Front->Transmitted().size() >= 4 || Ended() != 0; });
    EXPECT_EQ(m_Front->Transmitted(), "<2>up");
    EXPECT_EQ(Ended(), 0);
}

// A receive answer in chunks whose size lies, endless bytes behind it: the
// connect fails, and the connection that ended inside its own notification
// is not touched again. Before, the poll's notification went on over the
// freed receive connection.
TEST_F(MG2DripTest, ALyingChunkedReceiveAnswerFailsTheConnect)
{
    const std::string lie =
        "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFF\r\n" + std::string(4096, 'x');
    // Let out only once the connect has returned: let out before, the lie
    // could end the connect inside it on a fast machine, and the ending
    // inside the poll's notification would go untried.
    ASSERT_EQ(Connect({lie}, 0), 0);
    m_Front->Allow(lie.size());
    PollUntil([&] { return Ended() != 0; });
    EXPECT_GE(Ended(), 1);
    EXPECT_EQ(m_Recorder->Count(CONNECTION_CONNECTED), 0);
}

struct TransmitAnswerCase {
    const char* name;
    std::string answer;  // given while the body goes on; none when empty
    bool closes;         // the front then closes its end
    DSRESULT error;      // told as an error, 0 for none
    DSRESULT reason;     // of the connection's end
};

class TransmitAnswerTest : public MG2DripTest, public testing::WithParamInterface<TransmitAnswerCase> {};

// The front answers the transmit request before its body has ended, or
// closes its end, while the connection is up. What it sent is taken and the
// end acted on once: a refusal is named as an error and ends the
// connection (a redirection, as the probe's, is not followed); a plain
// answer leaves the body going until the front's close, which ends the
// connection. Then the socket poll falls quiet. Before,
// nothing read the transmit channel: its socket was announced at every pass
// of the poll, and the connection never ended.
TEST_P(TransmitAnswerTest, IsTakenAndTheEndActedOnOnce)
{
    const TransmitAnswerCase& c = GetParam();
    ASSERT_EQ(Connect({kFirst}, kFirst.size()), 0);
    ExpectUpWithFirstBytes();
    if (!c.answer.empty()) {
        ASSERT_TRUE(m_Front->AnswerTransmit(c.answer));
        PollPasses([&] { return Ended() != 0 || PollIsQuiet(); });
    }
    if (c.error == 0) {
        EXPECT_EQ(Ended(), 0);
        ASSERT_EQ(Send("up"), 0);
        PollPasses([&] { return m_Front->Transmitted().size() >= 5; });
        EXPECT_EQ(m_Front->Transmitted(), "<2>up");
    }
    if (c.closes) {
        // Well after the last answer: the close has a cause of its own.
        PassTime((CHTTPConnection::kTransmitResendSeconds + 1) * 1000);
        ASSERT_TRUE(m_Front->CloseTransmit());
    }
    PollPasses([&] { return Ended() != 0; });
    EXPECT_EQ(m_Recorder->Count(CONNECTION_DISCONNECTED), 1);
    ASSERT_FALSE(m_Recorder->m_Events.empty());
    EXPECT_EQ(m_Recorder->m_Events.back().state, static_cast<uint32_t>(CONNECTION_DISCONNECTED));
    EXPECT_EQ(m_Recorder->m_Events.back().kind, static_cast<uint32_t>(c.reason));
    EXPECT_EQ(m_Recorder->Count(CONNECTION_ERROR), c.error != 0 ? 1 : 0);
    if (c.error != 0) {
        EXPECT_TRUE(m_Recorder->HasError(c.error));
    }
    EXPECT_TRUE(PollIsQuiet());
}

INSTANTIATE_TEST_SUITE_P(
    Fronts, TransmitAnswerTest,
    testing::Values(
        TransmitAnswerCase{"ClosedUnanswered", "", true, 0, SOCKET_SERVERCLOSED},
        TransmitAnswerCase{"AnsweredThenClosed",
                           "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nOK", true, 0,
                           SOCKET_SERVERCLOSED},
        TransmitAnswerCase{"Found", "HTTP/1.0 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n",
                           false, SOCKET_REDIRECTUNHANDLED, SOCKET_REDIRECTUNHANDLED},
        TransmitAnswerCase{"Unavailable", "HTTP/1.0 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n", false,
                           SERVER_HTTPERROR, SERVER_HTTPERROR},
        TransmitAnswerCase{"BytesAfterTheAnswer",
                           "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nOKjunk", false, SERVER_HTTPERROR,
                           SERVER_HTTPERROR}),
    [](const testing::TestParamInfo<TransmitAnswerCase>& info) { return std::string(info.param.name); });

struct KeptThenClosedCase {
    const char* name;
    bool background;      // the connect runs in the background, as the daemon's
    size_t closeAfter;    // bytes of the body the front takes before its close
    bool heard;           // the gateway's first bytes came before the body
    int64_t passMs;       // time passed between the probe's answer and the body
    bool resent;          // the request goes again, else the connection ends
    int64_t wallStepMs;   // the wall clock set meanwhile (time not passing)
    int64_t closeMs;      // time passed between the body and the close seen
};

class KeptThenClosedTest : public MG2DripTest, public testing::WithParamInterface<KeptThenClosedCase> {};

// A front that answers the probe with keep-alive and ends that connection
// as the transmit request comes (on its head, or once the first bytes of
// the body are there), within a moment of that answer. Whether it passed
// on the bytes it took is not known to the device, and the gateway must
// not get them twice in one session: a request that carried nothing goes
// again as it was; one that carried bytes the gateway has not yet answered
// goes whole in a new session (a new connection identity, the receive
// channel asked anew with it), each byte once there; once the gateway has
// spoken in the session, or past the moment, the connection ends. Before,
// every request closed in time went again into the same session, so a
// sign-on the front had passed on reached the gateway twice, and a close
// 2.5 s after the answer still counted as in time, and a device slow to
// write its sign-on after the answer (a loaded one) met the front's close
// past the moment: the request did not go again, nor did the next round's.
TEST_P(KeptThenClosedTest, TheRequestGoesAgainOnlyWhereTheGatewayCannotTakeItTwice)
{
    const KeptThenClosedCase& c = GetParam();
    // On a whole second, so that a moment counted in whole seconds shows.
    PLATFORMTIME whole;
    CPlatformClock::GetTimeOfDay(whole);
    whole.m_Seconds += 1;
    whole.m_Microseconds = 0;
    CPlatformClock::SetTestTime(whole);
    const std::string probe = c.background ? kKeptProbe : "";
    // Closed on its head: the front's close comes before the connection is
    // up (the receive answer comes only after it).
    const bool onHead = c.closeAfter == 0;
    const size_t firstOut = c.heard ? kFirst.size() : HeadLength(kFirst);
    ASSERT_EQ(Connect({kFirst, kSecond}, probe.size() + (onHead ? 0 : firstOut), false, probe, 1, c.closeAfter),
              0);
    if (onHead) {
        ASSERT_TRUE(PollUntil([&] { return m_Front->TransmitAsked() == 2 || Ended() != 0; }));
        EXPECT_EQ(Ended(), 0);
        m_Front->Allow(kFirst.size());
    }
    if (c.heard || onHead) {
        ExpectUpWithFirstBytes();
    } else {
        PollUntil([&] { return m_Recorder->Count(CONNECTION_CONNECTED) != 0 || Ended() != 0; });
        ASSERT_EQ(m_Recorder->Count(CONNECTION_CONNECTED), 1);
    }
    CPlatformClock::StepTestWallClock(c.wallStepMs);
    PassTime(c.passMs);
    ASSERT_EQ(Send("up"), 0);
    PassTime(c.closeMs);
    PollUntil([&] { return m_Front->Transmitted().size() >= 5 || Ended() != 0; });
    if (!c.resent) {
        EXPECT_EQ(m_Recorder->Count(CONNECTION_DISCONNECTED), 1);
        EXPECT_TRUE(m_Recorder->m_Events.back().state == CONNECTION_DISCONNECTED &&
                    m_Recorder->m_Events.back().kind == static_cast<uint32_t>(SOCKET_SERVERCLOSED));
        EXPECT_EQ(m_Front->TransmitAsked(), 1);
        return;
    }
    EXPECT_EQ(Ended(), 0);
    EXPECT_EQ(m_Front->TransmitAsked(), 2);
    ASSERT_EQ(Send("on"), 0);
    PollUntil([&] { return m_Front->Transmitted().size() >= 10 || Ended() != 0; });
    EXPECT_EQ(m_Front->Transmitted(), "<2>up<2>on");
    EXPECT_EQ(Ended(), 0);
    EXPECT_EQ(m_Recorder->Count(CONNECTION_CONNECTED), 1);
    // The new session's receive request goes in the background: it may
    // come after the transmit bytes.
    if (!onHead)
        PollUntil([&] { return m_Front->HeaderOf("PipeReceive", "X-ConnectionID").size() >= 2 || Ended() != 0; });
    const std::vector<std::string> transmits = m_Front->HeaderOf("PipeTransmit", "X-ConnectionID");
    const std::vector<std::string> receives = m_Front->HeaderOf("PipeReceive", "X-ConnectionID");
    ASSERT_EQ(transmits.size(), 2u);
    ASSERT_FALSE(receives.empty());
    EXPECT_FALSE(transmits[1].empty());
    EXPECT_EQ(receives.back(), transmits[1]);
    if (onHead) {
        EXPECT_EQ(transmits[1], transmits[0]);
        EXPECT_EQ(receives.size(), 1u);
        return;
    }
    // A new session, whose stream is the gateway's next.
    EXPECT_NE(transmits[1], transmits[0]);
    EXPECT_EQ(receives.size(), 2u);
    m_Front->Allow(kSecond.size());
    std::string bytes;
    ASSERT_EQ(Receive(3, bytes), 0);
    EXPECT_EQ(bytes, "xyz");
    EXPECT_EQ(Ended(), 0);
}

constexpr int64_t kPastTheMomentMs = CHTTPConnection::kTransmitResendSeconds * 1000 + 500;

INSTANTIATE_TEST_SUITE_P(
    Fronts, KeptThenClosedTest,
    testing::Values(KeptThenClosedCase{"OnItsHeadBeforeUp", true, 0, false, 0, true, 0, 0},
                    KeptThenClosedCase{"AfterTheSignOnsBytes", true, 5, false, 0, true, 0, 0},
                    KeptThenClosedCase{"AfterTheSignOnsBytesAtOnce", false, 5, false, 0, true, 0, 0},
                    KeptThenClosedCase{"AfterTheGatewaySpoke", true, 5, true, 0, false, 0, 0},
                    KeptThenClosedCase{"AfterTheGatewaySpokeAtOnce", false, 5, true, 0, false, 0, 0},
                    KeptThenClosedCase{"HalfASecondPastTheMoment", true, 5, false, 0, false, 0, kPastTheMomentMs},
                    KeptThenClosedCase{"LongAfterTheRequest", true, 5, false, 0, false, 0,
                                       (CHTTPConnection::kTransmitResendSeconds + 1) * 1000},
                    KeptThenClosedCase{"SignOnWrittenPastTheMoment", true, 5, false, kPastTheMomentMs, true, 0, 0},
                    KeptThenClosedCase{"SignOnWrittenLongAfterTheAnswer", false, 5, false,
                                       (CHTTPConnection::kTransmitResendSeconds + 1) * 1000, true, 0, 0},
                    KeptThenClosedCase{"AfterTheSignOnsBytesClockSetBack", true, 5, false, 0, true,
                                       -3 * 3600 * 1000, 0},
                    KeptThenClosedCase{"AfterTheSignOnsBytesClockSetForward", true, 5, false, 0, true, 3600 * 1000,
                                       0}),
    [](const testing::TestParamInfo<KeptThenClosedCase>& info) { return std::string(info.param.name); });

class ReceiveAnswerEndTest : public MG2DripTest, public testing::WithParamInterface<bool> {};

// A receive response that does not keep its connection (an HTTP/1.0 answer
// without keep-alive, whose front closes after it): the next receive
// request goes on a new connection, in the background as the daemon's
// connect does or at once, and the stream goes on, the connection up
// throughout. Before, the request went on the closed connection and the
// connection ended.
TEST_P(ReceiveAnswerEndTest, TheNextRequestGoesOnANewConnection)
{
    const std::string bare = "HTTP/1.0 200 OK\r\nContent-Length: 6\r\n\r\n<3>abc";
    const bool background = GetParam();
    ASSERT_EQ(Connect({bare, kSecond}, (background ? kKeptProbe.size() : 0) + bare.size() + kSecond.size(), false,
                      background ? kKeptProbe : ""),
              0);
    ExpectUpWithFirstBytes();
    const int accepted = m_Front->Accepted();
    std::string bytes;
    ASSERT_EQ(Receive(3, bytes), 0);
    EXPECT_EQ(bytes, "xyz");
    EXPECT_EQ(m_Front->Accepted(), accepted + 1);
    EXPECT_EQ(m_Front->ReceiveAsked(), 2);
    EXPECT_EQ(Ended(), 0);
}

INSTANTIATE_TEST_SUITE_P(Connects, ReceiveAnswerEndTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Background" : "AtOnce");
                         });

}  // namespace
