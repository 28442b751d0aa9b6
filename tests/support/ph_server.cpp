/*
 * Answers directory queries over TCP on the loopback address, from entries held in memory. The
 * constructor opens the listener and starts the thread, so the port takes clients as soon as the
 * object exists. run() accepts a client and serve() stays with it until it leaves, so clients are
 * handled one after another. serve() cuts the input into lines, records each one under m_mutex and
 * sends back what answer() builds.
 */
#include "support/ph_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace nollex::test {

namespace {

// Milliseconds per poll, and so about how long an idle thread takes to notice m_stop.
constexpr int kSlice = 20;

bool SendAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

PhServer::PhServer(std::vector<Entry> directory) : m_directory(std::move(directory)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0)
        throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 8) != 0)
        throw std::runtime_error("bind/listen on 127.0.0.1");
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
}

// The thread polls the listener, so it has to be joined before the listener is closed.
PhServer::~PhServer() {
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_listener);
}

std::vector<std::string> PhServer::received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

void PhServer::run() {
    while (!m_stop) {
        pollfd waiting{m_listener, POLLIN, 0};
        if (::poll(&waiting, 1, kSlice) <= 0)
            continue;
        int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        serve(client);
        ::close(client);
    }
}

void PhServer::serve(int client) {
    // Holds input that isn't a full line yet, and further lines that came in the same read. Those
    // are answered in order before the socket is read again.
    std::string pending;
    while (!m_stop) {
        std::size_t lf = pending.find('\n');
        if (lf != std::string::npos) {
            std::string line = pending.substr(0, lf);
            pending.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Recorded before the reply is sent, so a client that has its answer can count on
                // finding the line in received().
                m_received.push_back(line);
            }
            bool close = false;
            std::string reply = answer(line, close);
            if (m_lfOnly) {
                // Removes each CR of the reply, so "200:Ok.\r\n" goes out as "200:Ok.\n".
                std::string bare;
                for (char c : reply) {
                    if (c != '\r')
                        bare += c;
                }
                reply = bare;
            }
            // The reply goes out before close is looked at, so "quit" still gets its "200:Bye!".
            if (!SendAll(client, reply) || close)
                return;
            continue;
        }
        pollfd waiting{client, POLLIN, 0};
        if (::poll(&waiting, 1, kSlice) <= 0)
            continue;
        char buffer[4096];
        ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;  // the client went
        pending.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string PhServer::answer(const std::string& line, bool& close) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    // Commands match in any case, and an unknown one comes back in small letters: "HELP" gives
    // "598:help:Unknown command."
    command = Lower(command);
    if (command == "quit" || command == "exit") {
        close = true;
        return "200:Bye!\r\n";
    }
    if (command == "status")
        return "200:Database ready.\r\n";
    if (command != "query" && command != "ph")
        return "598:" + command + ":Unknown command.\r\n";
    // Only a query stalls, since quit, status and unknown commands were answered above. The
    // server's one thread waits here, so no other client is served meanwhile.
    if (m_stall) {
        // Says nothing: the client's time-out or Escape must end it.
        while (!m_stop)
            ::usleep(kSlice * 1000);
        close = true;
        return {};
    }

    // For "query smith dept=math return phone" the selections are name smith and dept math, and
    // the only field is phone. After "return" each word is a field name, even one with an equals
    // sign.
    std::vector<std::pair<std::string, std::string>> selections;
    std::vector<std::string> fields;
    bool returning = false;
    std::string word;
    while (words >> word) {
        if (Lower(word) == "return") {
            returning = true;
        } else if (returning) {
            fields.push_back(Lower(word));
        } else if (std::size_t equals = word.find('='); equals != std::string::npos) {
            selections.emplace_back(Lower(word.substr(0, equals)), Lower(word.substr(equals + 1)));
        } else {
            selections.emplace_back("name", Lower(word));
        }
    }
    if (selections.empty())
        return "515:No non-null key field in query.\r\n";
    // These are pointers into m_directory, which must not change while the reply is built.
    std::vector<const Entry*> matches;
    for (const Entry& entry : m_directory) {
        bool all = true;
        // An entry matches when each selection is found inside the text of a field with that name,
        // so "smi" finds "Smith". The field name from the query is in small letters and the
        // entry's is compared as it stands, so a directory name with capitals is never selected.
        for (const auto& [field, value] : selections) {
            bool found = false;
            for (const auto& [name, text] : entry)
                found = found || (name == field && Lower(text).find(value) != std::string::npos);
            all = all && found;
        }
        if (all)
            matches.push_back(&entry);
    }
    if (matches.empty())
        return "501:No matches to your query.\r\n";
    std::string reply =
        "102:There were " + std::to_string(matches.size()) + " matches to your query.\r\n";
    for (std::size_t i = 0; i < matches.size(); ++i) {
        for (const auto& [name, text] : *matches[i]) {
            // "all" stands for every field only when it is the one word after "return"; next to
            // others it is compared like a field name.
            bool wanted = fields.empty() || fields == std::vector<std::string>{"all"};
            for (const std::string& field : fields)
                wanted = wanted || field == name;
            if (!wanted)
                continue;
            char label[64];
            // Right-aligns the name in 12 columns: "phone" gets 7 spaces before it. A name longer
            // than 63 characters is cut to fit label.
            std::snprintf(label, sizeof label, "%12s", name.c_str());
            // Lines of one entry share its number, counted from 1, and begin with a hyphen. The
            // closing "200:Ok." has none, which marks the end of the reply.
            reply += "-200:" + std::to_string(i + 1) + ":" + label + ": " + text + "\r\n";
        }
    }
    return reply + "200:Ok.\r\n";
}

}  // namespace nollex::test
