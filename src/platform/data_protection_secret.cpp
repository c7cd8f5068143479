// Linux: one random 256-bit key per user, kept in the desktop keyring through
// the Secret Service; each value is sealed with XChaCha20-Poly1305 under it and
// a fresh random nonce. Without a reachable keyring nothing is protected.
// The path-level calls (unlocking items by object path) are in libsecret's
// "subject to change" part, unchanged since 0.18.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>
#include <sodium.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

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
  //
  // A new key is made only when the keyring holds no key item at all, locked
  // or not. A key that stays locked (its unlock prompt cancelled, or no prompt
  // could show) is an error: a new key stored in its place would leave every
  // value sealed before unreadable for good.
  Result<std::string> load_key(bool create) {
    static std::mutex* key_mutex = new std::mutex;
    std::lock_guard lock(*key_mutex);
    auto hex = find_key();
    if (!hex.ok()) return make_error(hex.error());
    if (hex.value()) {
      std::string key(kKeyBytes, '\0');
      std::size_t len = 0;
      int rc = sodium_hex2bin(reinterpret_cast<unsigned char*>(key.data()), key.size(), hex.value()->data(),
                              hex.value()->size(), nullptr, &len, nullptr);
      sodium_memzero(hex.value()->data(), hex.value()->size());
      if (rc != 0 || len != kKeyBytes) return make_error("the key kept in the desktop keyring is damaged");
      return key;
    }
    if (!create) return make_error("no key for this user in the desktop keyring");
    unsigned char raw[kKeyBytes];
    randombytes_buf(raw, sizeof raw);
    std::string hex_key = to_hex(raw, sizeof raw);
    GError* err = nullptr;
    gboolean ok = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "Nalvo-Flarecrest credential key",
                                             hex_key.c_str(), nullptr, &err, "key", key_name_.c_str(), nullptr);
    sodium_memzero(hex_key.data(), hex_key.size());
    std::string key(reinterpret_cast<const char*>(raw), sizeof raw);
    sodium_memzero(raw, sizeof raw);
    if (!ok) return make_error(service_error("cannot store the credential key", err));
    return key;
  }

  // The key's hex text; nullopt only when the keyring holds no key item, in
  // any collection, locked or not.
  Result<std::optional<std::string>> find_key() {
    GError* err = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
    if (!service) return make_error(service_error("cannot be reached", err));
    struct Unref {
      SecretService* s;
      ~Unref() { g_object_unref(s); }
    } unref{service};
    // Two rounds at most: a locked key is unlocked once (the desktop may ask the
    // user); when it stays locked the key is not missing, it is out of reach.
    for (int round = 0;; ++round) {
      auto found = search_secret(service);
      if (!found.ok()) return make_error(found.error());
      if (found.value().secret) return found.value().secret;
      if (found.value().items > 0) return make_error(locked_error());
      // A locked collection read back from disk may match on its plain
      // attributes only, so the search above can miss a locked key: ask the
      // service itself whether any locked item carries the key's name.
      auto locked = locked_items(service);
      if (!locked.ok()) return make_error(locked.error());
      if (locked.value().empty()) return std::optional<std::string>();
      if (round > 0) return make_error(locked_error());
      std::vector<const gchar*> paths;
      for (const auto& p : locked.value()) paths.push_back(p.c_str());
      paths.push_back(nullptr);
      secret_service_unlock_dbus_paths_sync(service, paths.data(), nullptr, nullptr, &err);
      if (err) return make_error(service_error("could not unlock the credential key", err));
    }
  }

  struct Found {
    int items = 0;                      // matching items, locked ones included
    std::optional<std::string> secret;  // of the first one that is unlocked
  };

  // The key by its schema. Locked items are unlocked (the desktop may ask the
  // user); one whose unlock was refused comes back without its secret.
  Result<Found> search_secret(SecretService* service) {
    GError* err = nullptr;
    GHashTable* attributes = secret_attributes_build(key_schema(), "key", key_name_.c_str(), nullptr);
    GList* items = secret_service_search_sync(
        service, key_schema(), attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &err);
    g_hash_table_unref(attributes);
    if (err) return make_error(service_error("did not answer the key lookup", err));
    Found found;
    for (GList* l = items; l; l = l->next) {
      ++found.items;
      SecretValue* value = secret_item_get_secret(static_cast<SecretItem*>(l->data));
      if (!value) continue;
      if (!found.secret) {
        gsize len = 0;
        const gchar* bytes = secret_value_get(value, &len);
        found.secret = std::string(bytes, len);
      }
      secret_value_unref(value);
    }
    g_list_free_full(items, g_object_unref);
    return found;
  }

  // Object paths of the locked items whose "key" attribute names this key, by
  // a search of the service's own.
  Result<std::vector<std::string>> locked_items(SecretService* service) {
    GError* err = nullptr;
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "key", key_name_.c_str());
    GVariant* reply = g_dbus_proxy_call_sync(G_DBUS_PROXY(service), "SearchItems", g_variant_new("(a{ss})", &attributes),
                                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
    if (!reply) return make_error(service_error("did not answer the key lookup", err));
    GVariant* locked = g_variant_get_child_value(reply, 1);
    std::vector<std::string> paths;
    GVariantIter it;
    g_variant_iter_init(&it, locked);
    const gchar* path = nullptr;
    while (g_variant_iter_next(&it, "&o", &path)) paths.emplace_back(path);
    g_variant_unref(locked);
    g_variant_unref(reply);
    return paths;
  }

  static std::string locked_error() {
    return "the desktop keyring (Secret Service, org.freedesktop.secrets) is locked and was not unlocked, so the "
           "credential key in it cannot be used; unlock the keyring and try again";
  }

  std::string key_name_;
};

}  // namespace

std::unique_ptr<DataProtector> make_system_data_protector(const std::string& key_name) {
  return std::make_unique<SecretServiceProtector>(key_name);
}

}  // namespace nalvo::platform
