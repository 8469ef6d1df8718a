/*
 * Parses minisign key and signature files and checks a file's bytes against them with libsodium.
 * Both readers split the text into lines, decode the Base64 ones and cut fixed-size fields out of
 * them; the results go into a Verifier, which takes the file in chunks through update and gives
 * its verdict in finish. That verdict needs two valid signatures: one over the file or its hash,
 * one over the first signature and the trusted comment. Until finish succeeds, nothing read from
 * the signature file is proven, its trusted comment included.
 */
#include "host/plugins/update_signature.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

namespace mirevo::host::update_signature {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space is part of the prefix, so the comment cut out after it starts exactly where
// the signed text does.
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init gives 0 on the first start, 1 when already started and -1 on failure. The static
// runs it once, even with several threads calling.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The file's lines, without their line ends (a file written on Windows has
// "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    // Blank lines at the end are dropped so that they don't upset the callers' exact line counts;
    // one in the middle stays and makes those checks fail.
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

// Reads N bytes without looking at the length of `bytes`; callers check the decoded size first.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
    std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data()), N, out.begin());
}

std::string hex(const std::array<std::uint8_t, 8>& key_id) {
    // minisign shows a key id as the hex of its bytes read as a little-endian number.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    // Goes from the last byte to the first: bytes 01 02 03 04 05 06 07 08 become
    // "0807060504030201".
    for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
        out += kDigits[*it >> 4];
        out += kDigits[*it & 0xF];
    }
    return out;
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
    if (!sodium_ready()) return make_error("the signature library could not start");
    // Four characters hold three bytes, and the extra three cover an incomplete group: 56
    // characters get 45 bytes of room, and `length` then trims the result to what was decoded.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // When given an end pointer, libsodium stops at the first foreign character and still reports
    // success, so the end must be compared too. No characters are set to be ignored: a line break
    // inside the text is refused.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return make_error("not Base64");
    }
    out.resize(length);
    return out;
}

Result<PublicKey> read_public_key(std::string_view config_base64) {
    auto file = decode_base64(config_base64);
    if (!file) return make_error("the update public key is not Base64");
    auto lines = lines_of(*file);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) {
        return make_error("the update public key is not a minisign public-key file");
    }
    auto raw = decode_base64(lines[1]);
    // The 42 bytes are 2 of algorithm, 8 of key id and 32 of key, which gives the offsets 2 and 10
    // below.
    if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") {
        return make_error("the update public key is not an Ed25519 minisign key");
    }
    PublicKey key;
    copy_into(key.key_id, std::string_view(*raw).substr(2, 8));
    copy_into(key.key, std::string_view(*raw).substr(10, 32));
    return key;
}

Result<Signature> read_signature(std::string_view file_text) {
    auto lines = lines_of(file_text);
    // The four lines are the untrusted comment, the signature, the trusted comment and the global
    // signature. The text of the untrusted comment is covered by neither signature and is not
    // kept.
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
        return make_error("the update signature is not a minisign signature file");
    }
    auto raw = decode_base64(lines[1]);
    auto global = decode_base64(lines[3]);
    // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature; the global signature is 64
    // bytes with nothing before it.
    if (!raw || raw->size() != 74 || !global || global->size() != 64) {
        return make_error("the update signature is not a minisign signature file");
    }
    Signature signature;
    auto algorithm = raw->substr(0, 2);
    // The two forms differ only in the case of the second letter. The choice decides whether the
    // Verifier hashes the file or keeps it whole.
    if (algorithm == "ED") {
        signature.prehashed = true;
    } else if (algorithm == "Ed") {
        signature.prehashed = false;
    } else {
        return make_error("the update signature uses an unknown algorithm");
    }
    copy_into(signature.key_id, std::string_view(*raw).substr(2, 8));
    copy_into(signature.signature, std::string_view(*raw).substr(10, 64));
    // Must stay byte for byte as in the file, since finish rebuilds the signed message from it.
    signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    copy_into(signature.global_signature, *global);
    return signature;
}

// Walks the tab-separated fields: "timestamp:1\tfile:a.exe\thashed" gives "a.exe". A second file
// field makes the answer ambiguous and an empty name says nothing, so both give no name.
std::optional<std::string> signed_file_name(const Signature& signature) {
    constexpr std::string_view kFile = "file:";
    std::optional<std::string> name;
    std::string_view rest = signature.trusted_comment;
    for (;;) {
        auto end = rest.find('\t');
        auto field = rest.substr(0, end);
        if (field.starts_with(kFile)) {
            if (name) return std::nullopt;
            name = std::string(field.substr(kFile.size()));
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    if (name && name->empty()) return std::nullopt;
    return name;
}

// Defined here so that the header needs no libsodium types. Only one of `hash` and `whole` is
// used, depending on the signature's form.
struct Verifier::State {
    PublicKey key;
    Signature signature;
    crypto_generichash_state hash{};
    std::string whole;  // the bytes themselves, for a signature that is not prehashed
    std::uint64_t seen = 0;
};

Verifier::Verifier(const PublicKey& key, const Signature& signature)
    : state_(std::make_unique<State>()) {
    state_->key = key;
    state_->signature = signature;
    if (sodium_ready() && signature.prehashed) {
        // No key and the full 64 bytes of output: BLAKE2b-512, as minisign's prehashed form needs.
        // The length must be the same as the one finish asks for.
        crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
    }
}

Verifier::~Verifier() = default;

void Verifier::update(std::string_view bytes) {
    // Counted before the chunk is stored, so the chunk that crosses the limit is never appended.
    // `seen` only grows, so nothing is kept after that either; exactly 8 MiB still passes.
    state_->seen += bytes.size();
    if (state_->signature.prehashed) {
        crypto_generichash_update(
            &state_->hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    } else if (state_->seen <= kLegacyLimit) {
        state_->whole.append(bytes);
    } else {
        // Swapping with an empty string releases the memory, which clear() need not do.
        std::string().swap(state_->whole);
    }
}

// Call once, after the last update: it closes the hash or moves the kept bytes out, so a second
// call would not check the same message.
Status Verifier::finish() {
    if (!sodium_ready()) return make_error("the signature library could not start");
    const auto& key = state_->key;
    const auto& signature = state_->signature;
    // The key id is only a label that tells a wrong key apart from a damaged file in the error; a
    // matching id proves nothing, and the checks below decide.
    if (signature.key_id != key.key_id) {
        return make_error("the update is signed with another key (" + hex(signature.key_id) +
                          ", expected " + hex(key.key_id) + ")");
    }
    // Has to come before the signature check, because past the limit `whole` has been emptied and
    // no longer stands for the file.
    if (!signature.prehashed && state_->seen > kLegacyLimit) {
        return make_error(
            "the update is signed in minisign's legacy form, which is accepted up "
            "to " +
            std::to_string(kLegacyLimit >> 20) + " MiB only");
    }
    std::string message;
    if (signature.prehashed) {
        message.resize(crypto_generichash_BYTES_MAX);
        crypto_generichash_final(&state_->hash, reinterpret_cast<unsigned char*>(message.data()),
                                 message.size());
    } else {
        message = std::move(state_->whole);
    }
    if (crypto_sign_verify_detached(signature.signature.data(),
                                    reinterpret_cast<const unsigned char*>(message.data()),
                                    message.size(), key.key.data()) != 0) {
        return make_error("the update's signature does not match the downloaded installer");
    }
    // The trusted comment is signed together with the signature, so that
    // nobody can pass a signature off under another comment.
    std::string global(signature.signature.begin(), signature.signature.end());
    // The signed message is the 64 raw signature bytes followed directly by the comment. Only
    // after this check can the file name in the comment be relied on, so the updater's earlier
    // name comparison counts only once finish succeeds.
    global += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(global.data()),
                                    global.size(), key.key.data()) != 0) {
        return make_error("the update signature's trusted comment does not verify");
    }
    return {};
}

// Passes the first failure on unchanged, and parses key and signature before any byte is hashed.
Status verify(std::string_view config_public_key, std::string_view signature_text,
              std::string_view bytes) {
    auto key = read_public_key(config_public_key);
    if (!key) return make_error(key.error());
    auto signature = read_signature(signature_text);
    if (!signature) return make_error(signature.error());
    Verifier verifier(*key, *signature);
    verifier.update(bytes);
    return verifier.finish();
}

}  // namespace mirevo::host::update_signature
