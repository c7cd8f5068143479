// Linux: one random 256-bit key per user, kept in the desktop keyring through
// the Secret Service; each value is sealed with XChaCha20-Poly1305 under it and
// a fresh random nonce. Without a reachable keyring nothing is protected.
#include <libsecret/secret.h>
#include <sodium.h>

#include <cstring>
#include <mutex>

#include "platform/data_protection.h"

namespace nalvo::platform {
namespace {

constexpr unsigned char kVersion = 1;
constexpr std::size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;

const SecretSchema* key_schema() {
  static const SecretSchema schema = {
      "org.nalvo.Flarecrest.StoreKey",
      SECRET_SCHEMA_NONE,
      {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

std::string service_error(const char* what, GError* e) {
  std::string msg = std::string("the desktop keyring (Secret Service, org.freedesktop.secrets) ") + what;
  if (e) {
    msg += ": ";
    msg += e->message;
    g_error_free(e);
  }
  return msg;
}

std::string to_hex(const unsigned char* p, std::size_t n) {
  std::string out(n * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), p, n);
  out.resize(n * 2);
  return out;
}

class SecretServiceProtector final : public DataProtector {
 public:
  explicit SecretServiceProtector(std::string key_name) : key_name_(std::move(key_name)) {}

  Result<std::string> protect(std::string_view plain) override {
    if (sodium_init() < 0) return make_error("the cipher library could not start");
    auto key = load_key(true);
    if (!key.ok()) return make_error(key.error());
    std::string out(1 + kNonceBytes + plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    o[0] = kVersion;
    randombytes_buf(o + 1, kNonceBytes);
    unsigned long long clen = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(o + 1 + kNonceBytes, &clen,
                                               reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                                               o, 1, nullptr, o + 1,
                                               reinterpret_cast<const unsigned char*>(key.value().data()));
    sodium_memzero(key.value().data(), key.value().size());
    out.resize(1 + kNonceBytes + clen);
    return out;
  }

  Result<std::string> unprotect(std::string_view in) override {
    if (sodium_init() < 0) return make_error("the cipher library could not start");
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    if (in.size() < 1 + kNonceBytes + crypto_aead_xchacha20poly1305_ietf_ABYTES || p[0] != kVersion)
      return make_error("not a protected value of this program");
    auto key = load_key(false);
    if (!key.ok()) return make_error(key.error());
    std::string out(in.size() - 1 - kNonceBytes - crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
    unsigned long long mlen = 0;
    int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
        reinterpret_cast<unsigned char*>(out.data()), &mlen, nullptr, p + 1 + kNonceBytes, in.size() - 1 - kNonceBytes,
        p, 1, p + 1, reinterpret_cast<const unsigned char*>(key.value().data()));
    sodium_memzero(key.value().data(), key.value().size());
    if (rc != 0) return make_error("the value was protected with another key or has been changed");
    out.resize(mlen);
    return out;
  }

 private:
  // The user's key, made and stored on first use when `create` is set. Lookup
  // and creation run under one lock, so two first saves can't each make a key
  // and leave one value sealed under a key that was replaced.
  Result<std::string> load_key(bool create) {
    static std::mutex* key_mutex = new std::mutex;
    std::lock_guard lock(*key_mutex);
    GError* err = nullptr;
    gchar* hex = secret_password_lookup_sync(key_schema(), nullptr, &err, "key", key_name_.c_str(), nullptr);
    if (err) return make_error(service_error("cannot be reached", err));
    if (hex) {
      std::string key(kKeyBytes, '\0');
      std::size_t len = 0;
      int rc = sodium_hex2bin(reinterpret_cast<unsigned char*>(key.data()), key.size(), hex, std::strlen(hex),
                              nullptr, &len, nullptr);
      secret_password_free(hex);
      if (rc != 0 || len != kKeyBytes) return make_error("the key kept in the desktop keyring is damaged");
      return key;
    }
    if (!create) return make_error("no key for this user in the desktop keyring");
    unsigned char raw[kKeyBytes];
    randombytes_buf(raw, sizeof raw);
    std::string hex_key = to_hex(raw, sizeof raw);
    gboolean ok = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "Nalvo-Flarecrest credential key",
                                             hex_key.c_str(), nullptr, &err, "key", key_name_.c_str(), nullptr);
    sodium_memzero(hex_key.data(), hex_key.size());
    std::string key(reinterpret_cast<const char*>(raw), sizeof raw);
    sodium_memzero(raw, sizeof raw);
    if (!ok) return make_error(service_error("cannot store the credential key", err));
    return key;
  }

  std::string key_name_;
};

}  // namespace

std::unique_ptr<DataProtector> make_system_data_protector(const std::string& key_name) {
  return std::make_unique<SecretServiceProtector>(key_name);
}

}  // namespace nalvo::platform
