#include "PlatformBus.h"

#include <dbus/dbus.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "PlatformBusAddress.h"

namespace {

const char kControlName[] = "org.corvane.PlatformSim";
const char kControlPath[] = "/org/corvane/PlatformSim";
const char kControlInterface[] = "org.corvane.PlatformSim";

// The D-Bus library keeps one shared connection per bus type and hands it
// out until it has seen the connection's end. Once the bus is gone, have it
// read and handle that end, so the next request connects afresh.
void ForgetSharedSystemBus()
{
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* shared = dbus_bus_get(DBUS_BUS_SYSTEM, &error);
    dbus_error_free(&error);
    if (shared == nullptr)
        return;
    // A connection from dbus_bus_get ends the process when it drops, so this must be off before
    // the disconnect is dispatched below.
    dbus_connection_set_exit_on_disconnect(shared, FALSE);
    // At most 100 rounds of 10 ms: a connection that never reports its end costs about a second,
    // not a hang.
    for (int i = 0; i < 100 && dbus_connection_get_is_connected(shared); ++i)
        dbus_connection_read_write(shared, 10);
    // Reading only queues the disconnect message; the library lets go of its shared connection
    // when that message is dispatched.
    while (dbus_connection_dispatch(shared) == DBUS_DISPATCH_DATA_REMAINS) {
    }
    dbus_connection_unref(shared);
}

// The peer's diagnostics go to a log beside the bus rather than to the
// test's output, which a peer outliving a crashed test would keep open.
std::vector<std::string> WithLog(const std::vector<std::string>& argv)
{
    // The trailing "sh" fills $0, so "$@" is exactly argv. Because of exec, no shell stays between
    // the test and the peer.
    std::vector<std::string> wrapped = {"/bin/sh", "-c",
                                        "exec \"$@\" 2>>\"" + PlatformBusTestRoot() + "/platform-bus.log\"", "sh"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

}  // namespace

std::string PlatformBus::Quote(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

bool PlatformBus::Start(bool withStandIn, const std::string& scriptJson, const std::string& policyFile)
{
    Stop();
    remove(PlatformBusSocket().c_str());
    std::string config = CORVANE_PLATFORMSIM_DIR "/bus.conf";
    if (!policyFile.empty()) {
        config = PlatformBusTestRoot() + "/platform-bus.conf";
        FILE* file = fopen(config.c_str(), "w");
        if (file == nullptr) {
            ADD_FAILURE() << "cannot write " << config;
            return false;
        }
        // The order counts: among D-Bus policies of the same context a later matching rule wins,
        // so the named file can narrow the open one.
        fprintf(file, "<busconfig><include>%s/bus.conf</include><include>%s</include></busconfig>\n",
                CORVANE_PLATFORMSIM_DIR, policyFile.c_str());
        fclose(file);
    }
    const std::string address = PlatformBusAddress();
    // With --nofork the daemon stays a child of timeout, which ends it after the set lifetime even
    // if the test dies without calling Stop.
    if (!m_Bus.Start(WithLog({"timeout", std::to_string(kPeerLifetimeSeconds), "dbus-daemon",
                              "--config-file=" + config, "--nofork",
                              "--print-address=1", "--address=" + address}))) {
        ADD_FAILURE() << "dbus-daemon did not start";
        return false;
    }
    m_Address = address;
    // Stop leaves this variable set, so a later request for the system bus still goes to this
    // socket and not to the machine's own bus.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", m_Address.c_str(), 1);
    if (withStandIn && !StartStandIn(scriptJson)) {
        Stop();
        return false;
    }
    return true;
}

bool PlatformBus::StartStandIn(const std::string& scriptJson)
{
    StopStandIn();
    std::vector<std::string> argv = {CORVANE_PYTHON, CORVANE_PLATFORMSIM_DIR "/platformsim.py",
                                     "--address", m_Address, "--lifetime", std::to_string(kPeerLifetimeSeconds),
                                     "--parent", std::to_string(getpid())};
    if (!scriptJson.empty()) {
        // Remembered before the file is opened, so that StopStandIn removes the file however this
        // start ends.
        m_ScriptPath = PlatformBusTestRoot() + "/platformsim-script.json";
        FILE* file = fopen(m_ScriptPath.c_str(), "w");
        if (file == nullptr) {
            ADD_FAILURE() << "cannot write " << m_ScriptPath;
            return false;
        }
        fputs(scriptJson.c_str(), file);
        fclose(file);
        argv.push_back("--script");
        argv.push_back(m_ScriptPath);
    }
    if (!m_StandIn.Start(WithLog(argv)) || m_StandIn.ReadyLine() != "platformsim ready") {
        ADD_FAILURE() << "the platform stand-in did not start";
        m_StandIn.Stop();
        return false;
    }
    return true;
}

void PlatformBus::StopStandIn()
{
    CloseControl();
    m_StandIn.Stop();
    if (!m_ScriptPath.empty()) {
        remove(m_ScriptPath.c_str());
        m_ScriptPath.clear();
    }
}

// The daemon has to be gone before the shared connection is forgotten, since that step waits for
// the disconnect. The Running check keeps a first Start from asking the library for a system bus
// when there is none.
void PlatformBus::Stop()
{
    StopStandIn();
    if (m_Bus.Running()) {
        m_Bus.Stop();
        ForgetSharedSystemBus();
    }
    m_Address.clear();
}

void PlatformBus::CloseControl()
{
    if (m_Control) {
        // A private connection must be closed by its owner before the last reference goes. The
        // null pointer then makes the next Control call connect again.
        dbus_connection_close(m_Control);
        dbus_connection_unref(m_Control);
        m_Control = nullptr;
    }
}

// Sends each argument as a separate D-Bus string and appends the strings of an array reply to out,
// without clearing it first. A reply of another shape leaves out unchanged and still counts as
// success.
bool PlatformBus::Control(const char* member, const std::vector<std::string>& args,
                          std::vector<std::string>* out)
{
    DBusError error;
    dbus_error_init(&error);
    if (m_Control == nullptr && !m_Address.empty()) {
        m_Control = dbus_connection_open_private(m_Address.c_str(), &error);
        if (m_Control) {
            dbus_connection_set_exit_on_disconnect(m_Control, FALSE);
            // The bus accepts calls only from a registered connection. On failure CloseControl
            // resets m_Control, so the check below reports the error.
            if (!dbus_bus_register(m_Control, &error))
                CloseControl();
        }
    }
    if (m_Control == nullptr) {
        // The message is null when no connection was tried because m_Address is empty.
        ADD_FAILURE() << "no control connection: " << (error.message ? error.message : "no bus");
        dbus_error_free(&error);
        return false;
    }
    DBusMessage* call = dbus_message_new_method_call(kControlName, kControlPath, kControlInterface, member);
    for (const std::string& arg : args) {
        const char* text = arg.c_str();
        dbus_message_append_args(call, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
    }
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(m_Control, call, kControlTimeoutMs, &error);
    dbus_message_unref(call);
    if (reply == nullptr) {
        ADD_FAILURE() << "stand-in " << member << ": " << (error.message ? error.message : "");
        dbus_error_free(&error);
        return false;
    }
    if (out) {
        DBusMessageIter iter, array;
        if (dbus_message_iter_init(reply, &iter) && dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_ARRAY) {
            dbus_message_iter_recurse(&iter, &array);
            while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRING) {
                const char* text = nullptr;
                dbus_message_iter_get_basic(&array, &text);
                // The text belongs to the reply, so it is copied before the reply is released.
                out->push_back(text);
                dbus_message_iter_next(&array);
            }
        }
    }
    dbus_message_unref(reply);
    return true;
}

bool PlatformBus::SetReply(const std::string& key, const std::string& answerJson)
{
    return Control("SetReply", {key, answerJson});
}

bool PlatformBus::SetError(const std::string& key, const std::string& errorName, const std::string& message)
{
    // Quoting both parts keeps the JSON whole: name a.b and message no give {"error": "a.b",
    // "message": "no"}.
    return SetReply(key, "{\"error\": " + Quote(errorName) + ", \"message\": " + Quote(message) + "}");
}

bool PlatformBus::SetSilent(const std::string& key)
{
    return SetReply(key, "{\"silent\": true}");
}

bool PlatformBus::ClearReply(const std::string& key)
{
    return Control("ClearReply", {key});
}

bool PlatformBus::Reset()
{
    return Control("Reset", {});
}

bool PlatformBus::Emit(const std::string& path, const std::string& interface, const std::string& member,
                       const std::string& signature, const std::string& valuesJson)
{
    return Control("Emit", {path, interface, member, signature, valuesJson});
}

bool PlatformBus::Release(const std::string& name)
{
    return Control("Release", {name});
}

bool PlatformBus::Acquire(const std::string& name)
{
    return Control("Acquire", {name});
}

std::vector<std::string> PlatformBus::Calls()
{
    std::vector<std::string> calls;
    Control("Calls", {}, &calls);
    return calls;
}
