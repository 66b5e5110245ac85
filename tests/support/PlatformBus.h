#ifndef CORVANE_TESTS_PLATFORMBUS_H
#define CORVANE_TESTS_PLATFORMBUS_H

// A private bus that stands in for the device's system bus, with the
// platform stand-in (tools/platformsim) on it. The bus listens on a fixed
// socket under the test's root, and DBUS_SYSTEM_BUS_ADDRESS names it, so code
// under test that asks for the system bus reaches this one; the address has no
// bus id, so a bus started again later in the same process is the same
// address to the D-Bus library.
//
// Use the gtest fixture PlatformBusTest, or a PlatformBus of your own (for a
// bus shared by a whole suite, or a bus without the stand-in).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PeerProcess.h"

struct DBusConnection;

class PlatformBus {
public:
    PlatformBus() = default;
    PlatformBus(const PlatformBus&) = delete;
    PlatformBus& operator=(const PlatformBus&) = delete;
    ~PlatformBus() { Stop(); }

    // Starts the bus and points DBUS_SYSTEM_BUS_ADDRESS at it; with
    // withStandIn also the stand-in, given the script file (a JSON text, see
    // tools/platformsim/README.md) when not empty. False when either does not
    // come up (both are stopped then). A policy file, when named, is loaded
    // after the bus's own open policy (a shipped policy that narrows it).
    bool Start(bool withStandIn = true, const std::string& scriptJson = "", const std::string& policyFile = "");
    // Stops the stand-in and the bus, and has the D-Bus library forget its
    // shared connection to the bus, so the next test gets a fresh one.
    void Stop();

    // Starts or stops only the stand-in (the bus stays).
    bool StartStandIn(const std::string& scriptJson = "");
    void StopStandIn();

    const std::string& Address() const { return m_Address; }

    // The stand-in's control interface. Keys are "interface.member" of the
    // service's method, as "Phone.Sim.get_imsi". Each answers false when the
    // stand-in refused or did not answer.
    // answerJson: {"signature": "si", "values": ["...", 0]}
    bool SetReply(const std::string& key, const std::string& answerJson);
    bool SetError(const std::string& key, const std::string& errorName,
                  const std::string& message = "scripted failure");
    bool SetSilent(const std::string& key);
    bool ClearReply(const std::string& key);
    // Every scripted answer and the call log dropped, every name owned again.
    bool Reset();
    // Sends a signal: object path, interface, member, signature and the
    // values as a JSON array.
    bool Emit(const std::string& path, const std::string& interface, const std::string& member,
              const std::string& signature, const std::string& valuesJson);
    // Drops or takes back one of the stand-in's bus names (a service that
    // is not there).
    bool Release(const std::string& name);
    bool Acquire(const std::string& name);
    // The calls the stand-in received since the start or the last Reset, as
    // JSON texts ["interface.member", "signature", [arguments]].
    std::vector<std::string> Calls();

    // How long a control call waits for the stand-in.
    static constexpr int kControlTimeoutMs = kOutcomeDeadlineMs;

    // A JSON text of a string (quotes and escapes).
    static std::string Quote(const std::string& text);

private:
    bool Control(const char* member, const std::vector<std::string>& args,
                 std::vector<std::string>* out = nullptr);
    void CloseControl();

    PeerProcess m_Bus;
    PeerProcess m_StandIn;
    std::string m_Address;
    std::string m_ScriptPath;
    DBusConnection* m_Control = nullptr;
};

// Starts the bus and the stand-in (default answers) before each test and
// stops both after it. Tests script answers through m_Bus.
class PlatformBusTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_Bus.Start()) << "the private bus or the stand-in did not start"; }
    void TearDown() override { m_Bus.Stop(); }

    PlatformBus m_Bus;
};

#endif
