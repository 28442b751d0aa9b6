#pragma once
// The link between a running window program and a second start on the same
// mail directory. The mail directory admits one program at a time, so a
// second start (most often the desktop handing over a mail link) passes its
// mailto: links to the running one through a local socket in the mail
// directory, and ends. The running one opens a new message for each link
// and comes to the front.
//
// Only the user's own programs reach the socket: it lives in the mail
// directory, is made for the owner alone, and a peer whose user id differs
// is turned away. What a peer sends is read as mailto: links, each parsed as
// any link is (no sender, no attachments), and nothing else.

#include <QObject>
#include <memory>
#include <string>
#include <vector>

class QLocalServer;

namespace nollex::ui {

// Where the socket of a mail directory is; empty when the path would be
// too long for a local socket (no hand-over then).
[[nodiscard]] std::string InstanceSocketPath(const std::string& dataDirectory);

class InstanceListener : public QObject {
    Q_OBJECT

public:
    InstanceListener();
    ~InstanceListener() override;
    // Listens at `path`, replacing a socket file a finished program left
    // (the caller holds the directory's lock, so no other program listens).
    bool listen(const std::string& path);

private:
    void acceptConnections();
    std::unique_ptr<QLocalServer> m_server;
    std::string m_path;
};

// Hands `urls` to the program listening at `path` (with none, it only
// comes to the front). True once that program has taken them.
[[nodiscard]] bool HandOverToRunningProgram(const std::string& path,
                                            const std::vector<std::string>& urls);

}  // namespace nollex::ui
