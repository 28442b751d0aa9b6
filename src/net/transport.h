#pragma once
// Where connections come from. A Transport makes the program's one
// connection at a time (socket, dial-up, or a test's scripted stream) and
// keeps it while a conversation, or a mail check with a send inside it,
// uses it. Protocol workflows are handed a Transport; none reaches for a
// global connection of its own.
//
// The program's transport is a ConfiguredTransport: at each connect it
// chooses the kind from UseWinSock, UseDialup and Offline. Tests hand the
// workflows a transport of their own instead.

#include <cstddef>
#include <functional>
#include <memory>

#include "net/connection.h"

namespace nollex {

class Transport {
public:
    virtual ~Transport();
    Transport() = default;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // The current connection, or a new one made with a read buffer of
    // `bufferSize` bytes; none when none can be made (offline: with the
    // alert when Offline is on; dial-up unavailable). Each connect starts
    // the network waits afresh: an earlier Escape or time-out is forgotten.
    [[nodiscard]] Connection* connect(std::size_t bufferSize);
    [[nodiscard]] Connection* current() const { return m_current.get(); }
    // Closes the current connection if open and destroys it.
    void release();

protected:
    virtual std::unique_ptr<Connection> makeConnection(std::size_t bufferSize) = 0;

private:
    std::unique_ptr<Connection> m_current;
};

// The dial-up kind is made by the serial link; until one is installed,
// UseDialup gives no connection.
using DialupFactory = std::function<std::unique_ptr<Connection>(std::size_t bufferSize)>;

class ConfiguredTransport final : public Transport {
public:
    void setDialupFactory(DialupFactory factory) { m_dialup = std::move(factory); }

protected:
    std::unique_ptr<Connection> makeConnection(std::size_t bufferSize) override;

private:
    DialupFactory m_dialup;
};

// The program's transport, made at first use.
[[nodiscard]] ConfiguredTransport& programTransport();
void SetDialupFactory(DialupFactory factory);

// The program's current connection, for conversations that do not yet take
// a transport: CreateConnection uses the current one or makes one (4096-byte
// buffer); ReleaseConnection closes and destroys it.
[[nodiscard]] Connection* CreateConnection();
[[nodiscard]] Connection* CreateConnectionWithBuffer(std::size_t size);
[[nodiscard]] Connection* CurrentConnection();
void ReleaseConnection();

// For one conversation: uses the transport's current connection, or makes
// one and releases it again at the end of the scope.
class ConnectionUse {
public:
    explicit ConnectionUse(std::size_t bufferSize = 4096,
                           Transport& transport = programTransport());
    ~ConnectionUse();
    ConnectionUse(const ConnectionUse&) = delete;
    ConnectionUse& operator=(const ConnectionUse&) = delete;
    [[nodiscard]] Connection* get() const { return m_connection; }
    // Whether this scope made the connection (and so will release it).
    [[nodiscard]] bool created() const { return m_created; }

private:
    Transport& m_transport;
    Connection* m_connection = nullptr;
    bool m_created = false;
};

}  // namespace nollex
