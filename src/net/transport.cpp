/*
 * Creates, hands out and destroys the single connection a transport holds. When there is none,
 * connect resets the shared TransportState and calls makeConnection, whose configured version
 * picks the kind from the settings. The free functions forward to one static ConfiguredTransport.
 * ConnectionUse ties connect and release to a scope: nested uses share the connection, and the one
 * that made it releases it, after which pointers handed out earlier dangle.
 */
#include "net/transport.h"

#include "core/notify.h"
#include "core/settings.h"
#include "core/strings.h"

namespace nollex {

Transport::~Transport() = default;

Connection* Transport::connect(std::size_t bufferSize) {
    // Reuse ignores bufferSize and skips the reset below, so a cancel or time-out already recorded
    // for the live connection stays.
    if (m_current)
        return m_current.get();
    TransportState& transport = transportState();
    transport.cancelled = false;
    transport.timedOut = false;
    transport.lastError = 0;
    transport.deadline = 0;
    // A limit below one second would time out every wait at once.
    int limit = GetSettingInt(SettingId::NetworkTimeout);
    // A setting of 0 or -5 becomes 45 seconds, while 1 is kept.
    transport.waitLimitSeconds = limit >= 1 ? limit : 45;
    m_current = makeConnection(bufferSize);
    return m_current.get();
}

void Transport::release() {
    if (!m_current)
        return;
    if (m_current->isOpen())
        (void)m_current->Close();
    m_current.reset();
}

std::unique_ptr<Connection> ConfiguredTransport::makeConnection(std::size_t bufferSize) {
    TransportState& transport = transportState();
    std::unique_ptr<Connection> made;
    if (GetSettingBool(SettingId::UseWinSock)) {
        made = std::make_unique<SocketConnection>(bufferSize);
        transport.method = ConnectionMethod::Socket;
    } else if (GetSettingBool(SettingId::UseDialup)) {
        if (m_dialup)
            made = m_dialup(bufferSize);
        // With no factory, or one that returns nothing, made is still null and the method is
        // recorded as Offline.
        transport.method = made ? ConnectionMethod::Dialup : ConnectionMethod::Offline;
    } else {
        transport.method = ConnectionMethod::Offline;
        if (GetSettingBool(SettingId::Offline))
            (void)Alert(GetString(Str::ConnectionMethodOffline), GetString(Str::OK));
    }
    return made;
}

ConfiguredTransport& programTransport() {
    static ConfiguredTransport transport;
    return transport;
}

void SetDialupFactory(DialupFactory factory) {
    programTransport().setDialupFactory(std::move(factory));
}

Connection* CreateConnectionWithBuffer(std::size_t size) {
    return programTransport().connect(size);
}

Connection* CreateConnection() {
    return CreateConnectionWithBuffer(4096);
}

Connection* CurrentConnection() {
    return programTransport().current();
}

void ReleaseConnection() {
    programTransport().release();
}

ConnectionUse::ConnectionUse(std::size_t bufferSize, Transport& transport)
    : m_transport(transport) {
    m_connection = transport.current();
    if (!m_connection) {
        m_connection = transport.connect(bufferSize);
        // A failed connect leaves this false, so the destructor releases nothing.
        m_created = m_connection != nullptr;
    }
}

ConnectionUse::~ConnectionUse() {
    if (m_created)
        m_transport.release();
}

}  // namespace nollex
