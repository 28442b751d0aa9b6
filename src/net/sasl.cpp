/*
 * Chooses a log-in mechanism and builds the text a client sends for it. PlainResponse and
 * CramMd5Response assemble a message, pass it through SaslBase64 and wipe the assembled copy; the
 * CRAM-MD5 one first decodes the server's challenge. ApopDigest stands apart: it returns bare hex
 * digits, without base64. The functions keep no state between calls.
 */
#include "net/sasl.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "core/ascii.h"
#include "net/credential_store.h"

namespace nollex {

namespace {

bool Offers(const std::vector<std::string>& offered, std::string_view name) {
    for (const std::string& mechanism : offered) {
        if (EqualIgnoringCase(mechanism, name))
            return true;
    }
    return false;
}

std::string Hex(const unsigned char* bytes, unsigned int length) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of the byte comes first, so 0x3F gives "3f". Both CRAM-MD5 and APOP call
        // for lower-case digits.
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 15];
    }
    return text;
}

}  // namespace

const char* SaslMechanismName(SaslMechanism mechanism) {
    switch (mechanism) {
        case SaslMechanism::Plain:
            return "PLAIN";
        case SaslMechanism::Login:
            return "LOGIN";
        case SaslMechanism::CramMd5:
            return "CRAM-MD5";
    }
    return "?";
}

std::optional<SaslMechanism> ChooseMechanism(const std::vector<std::string>& offered,
                                             bool passwordMaySeeNetwork) {
    if (passwordMaySeeNetwork) {
        // The order of this list is the preference, whatever order the server used: an offer of
        // LOGIN and PLAIN gives Plain.
        for (SaslMechanism mechanism :
             {SaslMechanism::Plain, SaslMechanism::Login, SaslMechanism::CramMd5}) {
            if (Offers(offered, SaslMechanismName(mechanism)))
                return mechanism;
        }
        return std::nullopt;
    }
    // With the password barred from the network only CRAM-MD5 will do; a server offering just
    // PLAIN or LOGIN gets none.
    if (Offers(offered, SaslMechanismName(SaslMechanism::CramMd5)))
        return SaslMechanism::CramMd5;
    return std::nullopt;
}

std::string SaslBase64(std::string_view bytes) {
    // Each started group of three bytes becomes four characters, and EVP_EncodeBlock adds a
    // closing NUL. Five bytes need 8 + 1 = 9, and the resize below cuts the NUL off again.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                 reinterpret_cast<const unsigned char*>(bytes.data()),
                                 static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length > 0 ? length : 0));
    return text;
}

std::optional<std::string> SaslDecodeBase64(std::string_view text) {
    // The challenge may still carry its line end, which would upset the length test below.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string bytes(text.size() / 4 * 3 + 1, '\0');
    int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                 reinterpret_cast<const unsigned char*>(text.data()),
                                 static_cast<int>(text.size()));
    if (length < 0)
        return std::nullopt;
    // EVP_DecodeBlock counts the padding as data bytes.
    std::size_t size = static_cast<std::size_t>(length);
    // Each "=" at the end stands for one byte that is not data. "YWI=" decodes to a length of 3,
    // and its one padding sign brings that down to the 2 bytes of "ab".
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '=' && size > 0; --i)
        --size;
    bytes.resize(size);
    return bytes;
}

std::string PlainResponse(std::string_view user, std::string_view password) {
    std::string message;
    // The NULs are added as single characters because a C string literal would end at the first
    // one. Nothing precedes the first NUL: the authorization identity is left empty.
    message += '\0';
    message += user;
    message += '\0';
    message += password;
    std::string encoded = SaslBase64(message);
    // Wiped because it holds the password. The returned text can be decoded back to it and needs
    // the same care from the caller.
    WipeText(message);
    return encoded;
}

std::optional<std::string> CramMd5Response(std::string_view user, std::string_view password,
                                           std::string_view challengeBase64) {
    std::optional<std::string> challenge = SaslDecodeBase64(challengeBase64);
    if (!challenge)
        return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The password is the key and the decoded challenge the data. MD5 gives 16 bytes, so 32 hex
    // digits follow the user name and a blank.
    if (!HMAC(EVP_md5(), password.data(), static_cast<int>(password.size()),
              reinterpret_cast<const unsigned char*>(challenge->data()), challenge->size(), digest,
              &length))
        return std::nullopt;
    std::string message = std::string(user) + " " + Hex(digest, length);
    std::string encoded = SaslBase64(message);
    WipeText(message);
    return encoded;
}

std::string ApopDigest(std::string_view timestamp, std::string_view password) {
    // The timestamp goes in with its angle brackets and the password follows directly, with no
    // separator; the server hashes the same bytes, so any difference makes the log-in fail.
    std::string input = std::string(timestamp) + std::string(password);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    (void)EVP_Digest(input.data(), input.size(), digest, &length, EVP_md5(), nullptr);
    WipeText(input);
    return Hex(digest, length);
}

}  // namespace nollex
