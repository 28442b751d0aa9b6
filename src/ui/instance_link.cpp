/*
 * Passes mailto: links from a second start to the running program over a local socket.
 * HandOverToRunningProgram writes one link a line and an empty line, then waits for "ok\n"; at the
 * other end InstanceListener checks each peer's user and TakeRequest collects the bytes, answers,
 * opens the compositions and raises the main window. Both ends share this little protocol and the
 * path from InstanceSocketPath, so a change to one side needs the same change on the other.
 */
#include "ui/instance_link.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <optional>

#include "core/paths.h"
#include "core/strings.h"
#include "message/mailto.h"
#include "ui/composition_window.h"
#include "ui/mail_windows.h"
#include "ui/main_window.h"

namespace nollex::ui {

namespace {

// What one peer may send: a handful of links, each of a reasonable length.
constexpr qint64 kRequestLimit = 256 * 1024;
constexpr int kWaitMilliseconds = 5000;

// The kernel supplies the peer's user id through SO_PEERCRED, so it does not rest on anything the
// peer sends. A failed query counts as a stranger.
bool PeerIsThisUser(const QLocalSocket& socket) {
    struct ucred credentials = {};
    socklen_t length = sizeof credentials;
    const auto fd = static_cast<int>(socket.socketDescriptor());
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == getuid();
}

// The request is the links, one a line, ended by an empty line.
void TakeRequest(QLocalSocket* socket) {
    QByteArray request;
    auto finish = [socket] {
        socket->disconnect();
        socket->disconnectFromServer();
        socket->deleteLater();
    };
    QObject::connect(socket, &QLocalSocket::disconnected, socket, finish);
    // The lambda is mutable because its own copy of `request` grows from one readyRead to the
    // next; a request may arrive in several pieces.
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, request, finish]() mutable {
        request += socket->readAll();
        if (request.size() > kRequestLimit) {
            finish();
            return;
        }
        // A request without links is a single "\n", which has no "\n\n" in it, hence the first
        // test. For "A\nB\n\n" the cut below keeps "A\nB\n" and gives the lines A and B.
        if (!request.startsWith("\n") && !request.contains("\n\n"))
            return;
        const QList<QByteArray> lines = request.left(request.indexOf("\n\n") + 1).split('\n');
        // The answer goes out before any window opens, so the sender's wait does not depend on how
        // long the compositions take.
        socket->write("ok\n");
        socket->flush();
        finish();
        for (const QByteArray& line : lines) {
            const std::string url = line.toStdString();
            if (std::optional<CompositionFields> fields = ParseMailtoUrl(url))
                (void)OpenNewComposition(*fields);
        }
        if (MainWindow* window = CurrentMainWindow()) {
            window->setWindowState((window->windowState() & ~Qt::WindowMinimized) |
                                   Qt::WindowActive);
            window->show();
            window->raise();
            window->activateWindow();
        }
    });
}

}  // namespace

std::string InstanceSocketPath(const std::string& dataDirectory) {
    std::string path = JoinPath(dataDirectory, GetString(Str::InstanceSocketName));
    // sun_path must also hold the closing NUL, so a path of exactly its size is already too long:
    // with Linux's 108 bytes, 107 characters is the most.
    if (path.size() >= sizeof(sockaddr_un::sun_path))
        return {};
    return path;
}

InstanceListener::InstanceListener() : m_server(std::make_unique<QLocalServer>()) {
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server.get(), &QLocalServer::newConnection, this,
            &InstanceListener::acceptConnections);
}

InstanceListener::~InstanceListener() {
    // The socket file is removed only by a listener that did listen; a failed listen leaves
    // whatever is at the path alone.
    if (m_server->isListening()) {
        m_server->close();
        QLocalServer::removeServer(QString::fromStdString(m_path));
    }
}

bool InstanceListener::listen(const std::string& path) {
    if (path.empty())
        return false;
    m_path = path;
    QLocalServer::removeServer(QString::fromStdString(path));
    return m_server->listen(QString::fromStdString(path));
}

void InstanceListener::acceptConnections() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!PeerIsThisUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        TakeRequest(socket);
    }
}

bool HandOverToRunningProgram(const std::string& path, const std::vector<std::string>& urls) {
    if (path.empty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(path));
    if (!socket.waitForConnected(kWaitMilliseconds))
        return false;
    QByteArray request;
    for (const std::string& url : urls) {
        // A link is one line; one with a line break would be two requests.
        if (url.find_first_of("\r\n") == std::string::npos)
            request += QByteArray::fromStdString(url) + '\n';
    }
    request += '\n';
    socket.write(request);
    if (!socket.waitForBytesWritten(kWaitMilliseconds))
        return false;
    QByteArray reply;
    // Each wait has its own time limit, and running out ends the loop with whatever arrived.
    // Anything but a leading "ok\n" is a failed hand-over.
    while (!reply.contains('\n') && socket.waitForReadyRead(kWaitMilliseconds))
        reply += socket.readAll();
    return reply.startsWith("ok\n");
}

}  // namespace nollex::ui
