/*
 * Hears platform signals and turns them into calls on the daemon's own objects. The processors
 * built on the shared base start with Begin, read the arguments in the signal's fixed order and
 * log them. Connection changes then go to CPlatformDataConnection, while network and call states
 * become events for the phone's observers through NotifyPhone. The modem state is just logged, and
 * the time change goes to the framework object. Process returns 0 for a message that is not its
 * own, so that the server tries the next processor, and 1 for one it took, even if its arguments
 * could not be read.
 */
#include "QXMDbusPlatformSignals.h"

#include <glib.h>
#include <string.h>

#include "Phone.h"
#include "PlatformDataConnection.h"
#include "QXMRemoteMethods.h"

CQXMDbusPlatformSignalProcessor::CQXMDbusPlatformSignalProcessor(CQXMDbusServer* server, const char* interface,
                                                                 const char* member, std::vector<Arg> args)
    : CQXMDbusActionProcessorFW(server, 0, interface), m_Args(std::move(args))
{
    SetMember(member);
}

int CQXMDbusPlatformSignalProcessor::NeedsAuthorization(DBusMessage*)
{
    return 0;
}

int CQXMDbusPlatformSignalProcessor::WantsReply()
{
    return 0;
}

std::string CQXMDbusPlatformSignalProcessor::GetIntrospection()
{
    return SignalFragment(GetMember(), m_Args);
}

// The result tells whether to go on, and taken is what Process returns if not. Another signal
// gives false with taken 0, a matching but unauthorized one false with taken 1, and an accepted
// one true with taken 1.
bool CQXMDbusPlatformSignalProcessor::Begin(DBusMessage* message, int& taken)
{
    taken = 0;
    if (!Matches(message))
        return false;
    taken = 1;
    return Authorize(message);
}

void CQXMDbusPlatformSignalProcessor::NotifyPhone(unsigned long event)
{
    // Without a phone instance the event is dropped; it is not kept for a phone created later.
    CPhone* phone = CPhone::GetInstance();
    if (phone)
        phone->NotifyStateObservers(event, 0);
}

CQXMDbusICD_STATUS_CHANGEDSignalProcessor::CQXMDbusICD_STATUS_CHANGEDSignalProcessor(CQXMDbusServer* server)
    : CQXMDbusPlatformSignalProcessor(server, "com.velmar.icd", "status_changed",
                                      {{"iap_id", "s", "in"}, {"bearer", "s", "in"}, {"state", "s", "in"}})
{
}

int CQXMDbusICD_STATUS_CHANGEDSignalProcessor::Process(DBusMessage* message, DBusError*)
{
    int taken;
    if (!Begin(message, taken))
        return taken;
    // Read without an error record: a failed read leaves the state null.
    const char* iap = nullptr;
    const char* bearer = nullptr;
    const char* state = nullptr;
    if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &iap, DBUS_TYPE_STRING, &bearer,
                               DBUS_TYPE_STRING, &state, DBUS_TYPE_INVALID) ||
        state == nullptr)
        return 1;
    g_log(nullptr, G_LOG_LEVEL_INFO, "ICD state change: %s | %s | %s", state, bearer, iap);
    // The comparison is exact and case-sensitive. Any state besides these three is logged and
    // changes nothing. The strings belong to the message and are valid only while it lives.
    if (strcmp(state, "CONNECTED") == 0)
        CPlatformDataConnection::ConnectionOpened(iap, bearer);
    else if (strcmp(state, "DISCONNECTED") == 0 || strcmp(state, "IDLE") == 0)
        CPlatformDataConnection::ConnectionClosed(iap);
    return 1;
}

CQXMDbusSSC_MODEM_STATE_CHANGED_INDSignalProcessor::CQXMDbusSSC_MODEM_STATE_CHANGED_INDSignalProcessor(
    CQXMDbusServer* server)
    : CQXMDbusPlatformSignalProcessor(server, "com.velmar.phone.SSC", "modem_state_changed_ind",
                                      {{"new_modem_state", "s", "in"}})
{
}

int CQXMDbusSSC_MODEM_STATE_CHANGED_INDSignalProcessor::Process(DBusMessage* message, DBusError* error)
{
    int taken;
    if (!Begin(message, taken))
        return taken;
    const char* state = nullptr;
    // Here the caller's error record is passed on, so wrong arguments make the server's
    // DispatchMessage log this processor as ended with an error.
    if (dbus_message_get_args(message, error, DBUS_TYPE_STRING, &state, DBUS_TYPE_INVALID) && state)
        g_log(nullptr, G_LOG_LEVEL_INFO, "Modem state change: %s", state);
    return 1;
}

namespace {

// This list and kRegistrationArgs both give the signature yquuuyy, which is why one reader serves
// both signals. They are built during static initialization, so the processors that copy them must
// be constructed after that.
const std::vector<CQXMDbusActionProcessor::Arg> kCellArgs = {
    {"network_cell_type", "y", "in"},      {"network_current_lac", "q", "in"},
    {"network_current_cell_id", "u", "in"}, {"network_operator_code", "u", "in"},
    {"network_country_code", "u", "in"},    {"network_service_status", "y", "in"},
    {"network_type", "y", "in"}};

// The last two bytes differ in meaning from kCellArgs: here the network type comes first and the
// supported services second.
const std::vector<CQXMDbusActionProcessor::Arg> kRegistrationArgs = {
    {"network_reg_status", "y", "in"},      {"network_current_lac", "q", "in"},
    {"network_current_cell_id", "u", "in"}, {"network_operator_code", "u", "in"},
    {"network_country_code", "u", "in"},    {"network_type", "y", "in"},
    {"network_supported_services", "y", "in"}};

// The seven arguments both network signals carry, in their shared layout.
bool ReadNetworkArgs(DBusMessage* message, DBusError* error, unsigned char bytes[4])
{
    // These three are read since the arguments must be taken in order, and then discarded. The
    // bytes around them land in bytes[0], bytes[1] and bytes[2]; bytes[3] is left as it was.
    dbus_uint16_t lac = 0;
    dbus_uint32_t cell = 0, operatorCode = 0, country = 0;
    return dbus_message_get_args(message, error, DBUS_TYPE_BYTE, &bytes[0], DBUS_TYPE_UINT16, &lac,
                                 DBUS_TYPE_UINT32, &cell, DBUS_TYPE_UINT32, &operatorCode, DBUS_TYPE_UINT32,
                                 &country, DBUS_TYPE_BYTE, &bytes[1], DBUS_TYPE_BYTE, &bytes[2],
                                 DBUS_TYPE_INVALID);
}

}  // namespace

CQXMDbusNET_CELL_INFO_CHANGESignalProcessor::CQXMDbusNET_CELL_INFO_CHANGESignalProcessor(CQXMDbusServer* server)
    : CQXMDbusPlatformSignalProcessor(server, "Phone.Net", "cell_info_change", kCellArgs)
{
}

int CQXMDbusNET_CELL_INFO_CHANGESignalProcessor::Process(DBusMessage* message, DBusError* error)
{
    int taken;
    if (!Begin(message, taken))
        return taken;
    unsigned char b[4] = {0, 0, 0, 0};
    if (!ReadNetworkArgs(message, error, b))
        return 1;
    // cell type, service status, network type
    g_log(nullptr, G_LOG_LEVEL_INFO, "Network service status change: %d|%d|%d", b[0], b[1], b[2]);
    // Only a service status of 2 counts as lost coverage and sends 0x20; any other value, 0
    // included, sends 0x10. The event goes out on each signal, whether or not the state changed.
    NotifyPhone(b[1] == 2 ? kCoverageLost : kCoverageRegained);
    return 1;
}

CQXMDbusNET_REGISTRATION_STATUS_CHANGESignalProcessor::CQXMDbusNET_REGISTRATION_STATUS_CHANGESignalProcessor(
    CQXMDbusServer* server)
    : CQXMDbusPlatformSignalProcessor(server, "Phone.Net", "registration_status_change", kRegistrationArgs)
{
}

int CQXMDbusNET_REGISTRATION_STATUS_CHANGESignalProcessor::Process(DBusMessage* message, DBusError* error)
{
    int taken;
    if (!Begin(message, taken))
        return taken;
    unsigned char b[4] = {0, 0, 0, 0};
    if (!ReadNetworkArgs(message, error, b))
        return 1;
    // registration status, network type, supported services
    g_log(nullptr, G_LOG_LEVEL_INFO, "Network registration status change: %d|%d|%d", b[0], b[1], b[2]);
    // A status of 1 or 2 sends 0x100; any other, such as 0 or 3, sends 0x200.
    NotifyPhone(b[0] == 1 || b[0] == 2 ? kRegistered : kNotRegistered);
    return 1;
}

CQXMDbusCALL_SERVER_STATUSSignalProcessor::CQXMDbusCALL_SERVER_STATUSSignalProcessor(CQXMDbusServer* server)
    : CQXMDbusPlatformSignalProcessor(server, "com.velmar.csd.Call", "ServerStatus",
                                      {{"active", "b", "in"}, {"emergency", "b", "in"}})
{
}

int CQXMDbusCALL_SERVER_STATUSSignalProcessor::Process(DBusMessage* message, DBusError* error)
{
    int taken;
    if (!Begin(message, taken))
        return taken;
    // libdbus stores a BOOLEAN as a 32-bit dbus_bool_t, so a C++ bool here would be written past
    // its end.
    dbus_bool_t active = FALSE, emergency = FALSE;
    if (!dbus_message_get_args(message, error, DBUS_TYPE_BOOLEAN, &active, DBUS_TYPE_BOOLEAN, &emergency,
                               DBUS_TYPE_INVALID))
        return 1;
    g_log(nullptr, G_LOG_LEVEL_INFO, "Call ServerStatus: %d %d", static_cast<int>(active),
          static_cast<int>(emergency));
    // The emergency flag is logged but does not affect the event.
    NotifyPhone(active ? kCallStarted : kCallEnded);
    return 1;
}

// The framework pointer is kept but not owned, so the object must outlive this processor; with
// null the signal is still taken and logged.
CQXMDbusTimeChangedSignalProcessor::CQXMDbusTimeChangedSignalProcessor(CQXMDbusServer* server,
                                                                       CQXMRemoteMethods* framework)
    : CQXMDbusActionProcessorFW(server, 0, "com.velmar.time"), m_Framework(framework)
{
    SetMember("changed");
}

int CQXMDbusTimeChangedSignalProcessor::NeedsAuthorization(DBusMessage*)
{
    return 0;
}

int CQXMDbusTimeChangedSignalProcessor::WantsReply()
{
    return 0;
}

int CQXMDbusTimeChangedSignalProcessor::Process(DBusMessage* message, DBusError*)
{
    if (!Matches(message))
        return 0;
    g_log(nullptr, G_LOG_LEVEL_INFO, "Time changed");
    if (m_Framework)
        m_Framework->TimeChanged();
    return 1;
}
