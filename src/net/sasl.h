#pragma once
// The pieces of the log-in mechanisms: SASL PLAIN (RFC 4616), LOGIN,
// CRAM-MD5 (RFC 2195) and POP3's APOP (RFC 1939). Pure functions; the
// protocol clients send what they make and trace only a masked form.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nollex {

enum class SaslMechanism { Plain, Login, CramMd5 };
[[nodiscard]] const char* SaslMechanismName(SaslMechanism mechanism);

// Which mechanism to use of those a server offers (names as it sent them,
// any case). Over TLS, or with plain-text passwords allowed: PLAIN, else
// LOGIN, else CRAM-MD5 (TLS already protects the password, and PLAIN is
// one round trip). Without TLS CRAM-MD5 comes first, since it never sends
// the password; PLAIN and LOGIN only when plain text is allowed.
[[nodiscard]] std::optional<SaslMechanism> ChooseMechanism(const std::vector<std::string>& offered,
                                                           bool passwordMaySeeNetwork);

// Base64 without line breaks, as SASL wants it.
[[nodiscard]] std::string SaslBase64(std::string_view bytes);
// Strict decoding; none for anything that is not base64.
[[nodiscard]] std::optional<std::string> SaslDecodeBase64(std::string_view text);

// base64("\0user\0password")
[[nodiscard]] std::string PlainResponse(std::string_view user, std::string_view password);
// base64(user " " hex(HMAC-MD5(password, challenge))); none when the
// challenge is no base64.
[[nodiscard]] std::optional<std::string> CramMd5Response(std::string_view user,
                                                         std::string_view password,
                                                         std::string_view challengeBase64);
// hex(MD5(timestamp password)), the APOP digest.
[[nodiscard]] std::string ApopDigest(std::string_view timestamp, std::string_view password);

}  // namespace nollex
