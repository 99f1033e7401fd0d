#pragma once

#include <core/result.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qv::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId id{};
    std::array<std::uint8_t, 32> key{};
};

struct SecretKey {
    KeyId id{};
    std::array<std::uint8_t, 64> key{}; // libsodium's Ed25519 secret key (seed + public key)
};

// One signature file: the algorithm ("ED" signs the BLAKE2b-512 hash of the file, the
// legacy "Ed" the file itself), the key id, the signature, and the trusted comment with the
// global signature over signature and comment.
struct Signature {
    bool prehashed = true;
    KeyId id{};
    std::array<std::uint8_t, 64> sig{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_sig{};
};

// The public key as configured: the standard base64 of the two-line public-key file; the
// file text itself is accepted as well.
Result<PublicKey> parse_public_key(std::string_view text);
// A signature file's text, or the standard base64 of it (as the release feed carries it).
Result<Signature> parse_signature(std::string_view text);
// An unencrypted secret-key file's text.
Result<SecretKey> parse_secret_key(std::string_view text);

// Checks `sig` over the file at `path` against `key`: key id, signature, global signature.
Status verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& path);

struct KeyPair {
    std::string public_file; // "untrusted comment: ..." and the key line
    std::string secret_file;
};
KeyPair generate_key_pair();
// A pre-hashed signature file for `path` with the given trusted comment.
Result<std::string> sign_file(const SecretKey& key, const std::filesystem::path& path,
                              const std::string& trusted_comment, bool prehashed = true);

std::string key_id_hex(const KeyId& id);
std::string base64(std::string_view bytes);

} // namespace qv::minisign
