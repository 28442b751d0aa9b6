// links: nollex_net nollex_mime nollex_core
// What an SMTP server says: every line is sorted as a reply line, and the
// whole input is played as a server to the SMTP conversation (greeting,
// EHLO, commands) until it ends. Whatever was accepted must be a reply the
// client can act on: a code of 100 to 599, at most the bounded number of
// lines, and a state the conversation can be in.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "net/connection.h"
#include "net/smtp.h"

namespace {

// The input as a server that says it all and then closes.
class InputStream final : public nollex::ByteStream {
public:
    explicit InputStream(std::string_view input) : m_input(input) {}
    nollex::StreamResult read(char* into, std::size_t size) override {
        if (m_input.empty())
            return {nollex::StreamStatus::Closed, 0, 0};
        // Small pieces, so replies arrive split at every place.
        std::size_t count = std::min<std::size_t>({size, m_input.size(), std::size_t{7}});
        std::memcpy(into, m_input.data(), count);
        m_input.remove_prefix(count);
        return {nollex::StreamStatus::Done, count, 0};
    }
    nollex::StreamResult write(const char*, std::size_t size) override {
        return {nollex::StreamStatus::Done, size, 0};
    }
    nollex::StreamResult wait(nollex::StreamDirection, int) override {
        return {nollex::StreamStatus::Done, 0, 0};
    }
    void close() override {}

private:
    std::string_view m_input;
};

class InputConnection final : public nollex::Connection {
public:
    InputConnection() : Connection(4096) {}
    int Open(std::string_view, std::string_view, int, nollex::Quiet) override { return 1; }
};

void CheckResult(const nollex::SmtpResult& result) {
    using nollex::SmtpOutcome;
    if (result.outcome == SmtpOutcome::Ok || result.outcome == SmtpOutcome::Refused) {
        if (result.reply.code < 100 || result.reply.code > 599 || result.reply.lines.empty())
            std::abort();
        if ((result.outcome == SmtpOutcome::Ok) != (result.reply.code < 400))
            std::abort();
    }
    if (result.reply.lines.size() > nollex::SmtpMaxReplyLines)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nollex;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    for (std::string_view rest = input; !rest.empty();) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        SmtpReplyLine parsed = ParseSmtpReplyLine(line);
        if (parsed.code != 0 && (parsed.code < 100 || parsed.code > 599))
            std::abort();
    }

    InputConnection connection;
    connection.attachStream(std::make_unique<InputStream>(input));
    SmtpClient client(connection);
    SmtpResult result = client.readGreeting();
    CheckResult(result);
    if (result.ok()) {
        result = client.hello("fuzz.example");
        CheckResult(result);
        if (client.extensions().sizeLimit < 0)
            std::abort();
        for (int i = 0; i < 50 && client.state() != SmtpState::Broken; ++i) {
            result = client.rcptTo("a@b");
            CheckResult(result);
        }
    }
    return 0;
}
