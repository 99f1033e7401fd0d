/*
 * Reads, checks and makes minisign keys and signatures with libsodium's Ed25519 and BLAKE2b. Each
 * text is an untrusted comment line followed by base64 lines; parsing decodes the payload, checks
 * its tag and length, and copies fields out at fixed offsets. A signature covers either the file's
 * bytes (tag "Ed") or its 64-byte BLAKE2b hash (tag "ED"), and a global signature covers that
 * signature plus the trusted comment, so the comment cannot change without the key. sign_file and
 * generate_key_pair write the layouts the parsers read.
 */
#include <update/minisign.hpp>

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

namespace qv::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// The largest file a legacy signature is checked over: it needs the whole file in memory.
constexpr std::uintmax_t kLegacyMaxBytes = 1ull << 30;

bool sodium_ready() {
    // sodium_init runs once; later calls return the first result.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // Accepts CRLF line endings by dropping a trailing carriage return.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        // A text ending in a newline yields no empty last line, since the loop stops once nothing
        // is left.
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

std::optional<std::string> unbase64(std::string_view text) {
    // Decoded base64 is never longer than its text, so the text's length is a large enough buffer;
    // spaces and line breaks in the text are skipped.
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), " \r\n", &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(len);
    return out;
}

// The file text, whether given as is or as the standard base64 of it.
std::string file_text(std::string_view text) {
    // The prefix tells the two forms apart: base64 text cannot begin with it, as base64 holds no
    // colon or space.
    if (text.substr(0, kUntrusted.size()) == kUntrusted) return std::string(text);
    auto decoded = unbase64(text);
    // An undecodable text becomes empty, which every caller then rejects for having too few lines.
    return decoded ? *decoded : std::string();
}

// Copies exactly N bytes, the array's size; each caller checks the decoded length first.
template <std::size_t N> void copy_into(std::array<std::uint8_t, N>& out, const char* from) {
    std::memcpy(out.data(), from, N);
}

// BLAKE2b-512 of a file, read in chunks.
Result<std::array<std::uint8_t, 64>> hash_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return err("cannot read " + path.string());
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, 64);
    std::vector<char> buf(1 << 16);
    // The last partial read is still hashed: read sets failbit at end of file, but gcount reports
    // the bytes it got.
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        auto n = in.gcount();
        if (n > 0)
            crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buf.data()),
                                      static_cast<unsigned long long>(n));
    }
    // Only bad() is a read error; eof and fail are the loop's normal end.
    if (in.bad()) return err("cannot read " + path.string());
    std::array<std::uint8_t, 64> out{};
    crypto_generichash_final(&state, out.data(), out.size());
    return out;
}

Result<std::string> read_whole(const std::filesystem::path& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) return err("cannot read " + path.string());
    if (size > kLegacyMaxBytes) return err("file too large for a legacy signature");
    std::ifstream in(path, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        return err("cannot read " + path.string());
    return bytes;
}

} // namespace

std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    // Trims at the NUL that sodium_bin2base64 writes, dropping the spare room ENCODED_LEN
    // reserves.
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string key_id_hex(const KeyId& id) {
    // Written as the little-endian 64-bit number the key id is.
    char out[17] = {};
    // Bytes go from last to first: an id whose byte 0 is 0x01 and the rest zero prints as
    // "0000000000000001".
    for (int i = 0; i < 8; ++i)
        std::snprintf(out + 2 * i, 3, "%02X", id[7 - i]);
    return out;
}

Result<PublicKey> parse_public_key(std::string_view text) {
    std::string file = file_text(text);
    auto lines = lines_of(file);
    if (lines.size() < 2 || lines[0].substr(0, kUntrusted.size()) != kUntrusted)
        return err("invalid public key");
    auto raw = unbase64(lines[1]);
    // The decoded key is 42 bytes: the two-byte tag, the id from offset 2 and the key from offset
    // 10.
    if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
        return err("invalid public key");
    PublicKey key;
    copy_into(key.id, raw->data() + 2);
    copy_into(key.key, raw->data() + 10);
    return key;
}

Result<Signature> parse_signature(std::string_view text) {
    std::string file = file_text(text);
    auto lines = lines_of(file);
    // Lines past the fourth are ignored.
    if (lines.size() < 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
        lines[2].substr(0, kTrusted.size()) != kTrusted)
        return err("invalid signature");
    auto raw = unbase64(lines[1]);
    auto global = unbase64(lines[3]);
    // The signature line decodes to 74 bytes, tag, id from offset 2 and signature from offset 10;
    // the global signature is a bare 64 bytes.
    if (!raw || raw->size() != 74 || !global || global->size() != 64)
        return err("invalid signature");
    Signature sig;
    if (raw->compare(0, 2, "ED") == 0)
        sig.prehashed = true;
    else if (raw->compare(0, 2, "Ed") == 0)
        sig.prehashed = false;
    else
        return err("unsupported signature algorithm");
    copy_into(sig.id, raw->data() + 2);
    copy_into(sig.sig, raw->data() + 10);
    // Kept byte for byte after the prefix: the global signature is checked over exactly these
    // bytes, so trimming here would fail it.
    sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    copy_into(sig.global_sig, global->data());
    return sig;
}

Result<SecretKey> parse_secret_key(std::string_view text) {
    if (!sodium_ready()) return err("libsodium unavailable");
    // Unlike the other parsers, takes only the plain text, not its base64 form.
    auto lines = lines_of(text);
    if (lines.size() < 2 || lines[0].substr(0, kUntrusted.size()) != kUntrusted)
        return err("invalid secret key");
    auto raw = unbase64(lines[1]);
    if (!raw || raw->size() != 158 || raw->compare(0, 2, "Ed") != 0 ||
        raw->compare(4, 2, "B2") != 0)
        return err("invalid secret key");
    // Two zero bytes here, as generate_key_pair writes, mean the key is stored without a derived
    // encryption.
    if (raw->compare(2, 2, std::string("\0\0", 2)) != 0)
        return err("encrypted secret keys are not supported; keep the key unencrypted and private");
    SecretKey key;
    // The id starts at offset 54, past the three two-byte names and 48 zero bytes; the key follows
    // the id, and the 32-byte checksum comes 72 bytes after the id.
    const char* keynum = raw->data() + 54;
    copy_into(key.id, keynum);
    copy_into(key.key, keynum + 8);
    std::array<std::uint8_t, 32> sum{};
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, sum.size());
    // The checksum covers the two-byte tag and the 72 bytes of id and key, the same bytes
    // generate_key_pair hashes.
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(raw->data()), 2);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(keynum), 72);
    crypto_generichash_final(&state, sum.data(), sum.size());
    if (std::memcmp(sum.data(), keynum + 72, sum.size()) != 0)
        return err("secret key checksum mismatch");
    return key;
}

Status verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& path) {
    if (!sodium_ready()) return err("libsodium unavailable");
    // Checked first, so a signature from another key fails naming both ids instead of as a bad
    // signature.
    if (sig.id != key.id)
        return err("the signature was made with key " + key_id_hex(sig.id) +
                   ", not the configured key " + key_id_hex(key.id));
    int rc;
    if (sig.prehashed) {
        auto hash = hash_file(path);
        if (!hash) return err(hash.error());
        rc =
            crypto_sign_verify_detached(sig.sig.data(), hash->data(), hash->size(), key.key.data());
    } else {
        auto bytes = read_whole(path);
        if (!bytes) return err(bytes.error());
        rc = crypto_sign_verify_detached(sig.sig.data(),
                                         reinterpret_cast<const unsigned char*>(bytes->data()),
                                         bytes->size(), key.key.data());
    }
    // The file signature alone is not enough: the trusted comment, which install reads the version
    // from, is checked next.
    if (rc != 0) return err("signature verification failed");
    std::string global(reinterpret_cast<const char*>(sig.sig.data()), sig.sig.size());
    global += sig.trusted_comment;
    if (crypto_sign_verify_detached(sig.global_sig.data(),
                                    reinterpret_cast<const unsigned char*>(global.data()),
                                    global.size(), key.key.data()) != 0)
        return err("the trusted comment's signature does not match");
    return {};
}

KeyPair generate_key_pair() {
    // Initialises libsodium before crypto_sign_keypair and randombytes_buf use it.
    sodium_ready();
    std::array<std::uint8_t, 32> pk{};
    std::array<std::uint8_t, 64> sk{};
    crypto_sign_keypair(pk.data(), sk.data());
    KeyId id{};
    // The id is random, not derived from the key.
    randombytes_buf(id.data(), id.size());

    std::string pub = "Ed";
    pub.append(reinterpret_cast<const char*>(id.data()), id.size());
    pub.append(reinterpret_cast<const char*>(pk.data()), pk.size());

    std::string sec = "Ed";
    sec.append(2, '\0'); // no key derivation: the file itself must be kept private
    sec += "B2";
    // These 48 zero bytes bring the id to offset 54, where parse_secret_key reads it.
    sec.append(32 + 8 + 8, '\0');
    std::string keynum(reinterpret_cast<const char*>(id.data()), id.size());
    keynum.append(reinterpret_cast<const char*>(sk.data()), sk.size());
    std::array<std::uint8_t, 32> sum{};
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, sum.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>("Ed"), 2);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(keynum.data()),
                              keynum.size());
    crypto_generichash_final(&state, sum.data(), sum.size());
    sec += keynum;
    sec.append(reinterpret_cast<const char*>(sum.data()), sum.size());
    // The key is wiped from this array once `sec` holds it; `sec` is wiped after it is encoded.
    sodium_memzero(sk.data(), sk.size());

    std::string hex = key_id_hex(id);
    KeyPair out;
    out.public_file = "untrusted comment: minisign public key " + hex + "\n" + base64(pub) + "\n";
    out.secret_file = "untrusted comment: minisign secret key " + hex + "\n" + base64(sec) + "\n";
    sodium_memzero(sec.data(), sec.size());
    return out;
}

Result<std::string> sign_file(const SecretKey& key, const std::filesystem::path& path,
                              const std::string& trusted_comment, bool prehashed) {
    if (!sodium_ready()) return err("libsodium unavailable");
    // A line break would split the trusted comment and upset the four-line layout parse_signature
    // reads.
    if (trusted_comment.find('\n') != std::string::npos)
        return err("the trusted comment must be one line");
    std::array<std::uint8_t, 64> sig{};
    if (prehashed) {
        auto hash = hash_file(path);
        if (!hash) return err(hash.error());
        crypto_sign_detached(sig.data(), nullptr, hash->data(), hash->size(), key.key.data());
    } else {
        auto bytes = read_whole(path);
        if (!bytes) return err(bytes.error());
        crypto_sign_detached(sig.data(), nullptr,
                             reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(),
                             key.key.data());
    }
    std::string line = prehashed ? "ED" : "Ed";
    line.append(reinterpret_cast<const char*>(key.id.data()), key.id.size());
    line.append(reinterpret_cast<const char*>(sig.data()), sig.size());

    // The global signature covers the file signature followed by the comment, the same
    // concatenation verify_file checks.
    std::string global(reinterpret_cast<const char*>(sig.data()), sig.size());
    global += trusted_comment;
    std::array<std::uint8_t, 64> gsig{};
    crypto_sign_detached(gsig.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                         key.key.data());
    std::string gs(reinterpret_cast<const char*>(gsig.data()), gsig.size());
    // Four lines in the order parse_signature expects, under a fixed untrusted comment.
    return "untrusted comment: signature from quorvane-release secret key\n" + base64(line) + "\n" +
           std::string(kTrusted) + trusted_comment + "\n" + base64(gs) + "\n";
}

} // namespace qv::minisign
