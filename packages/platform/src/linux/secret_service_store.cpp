// The credential store on Linux: the freedesktop Secret Service through libsecret.
//
// An entry is an item of the default collection ("login" on GNOME) with the attributes `service`
// and `account`. The schema name is not matched, so items written by other clients with the same
// two attributes (secret-tool, for example) are the same entry. libsecret replaces an item only
// when every attribute, the schema name included, is equal; a write therefore also deletes the
// entry's items of other schemas, so that the entry keeps exactly one secret.

#include <libsecret/secret.h>

#include <string>

#include "wendlow/platform/utf8.hpp"
#include "wendlow/platform/credential_store.hpp"

namespace wendlow::platform {
namespace {

const SecretSchema* entry_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "dev.wendlow.desktop.Credential";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

class GErrorHolder {
 public:
  GErrorHolder() = default;
  GErrorHolder(const GErrorHolder&) = delete;
  GErrorHolder& operator=(const GErrorHolder&) = delete;
  ~GErrorHolder() { g_clear_error(&error_); }
  GError** out() { return &error_; }
  const GError* get() const { return error_; }

 private:
  GError* error_ = nullptr;
};

class AttributesRef {
 public:
  explicit AttributesRef(GHashTable* table) : table_(table) {}
  AttributesRef(const AttributesRef&) = delete;
  AttributesRef& operator=(const AttributesRef&) = delete;
  ~AttributesRef() {
    if (table_ != nullptr) g_hash_table_unref(table_);
  }
  GHashTable* get() const { return table_; }

 private:
  GHashTable* table_;
};

class ItemList {
 public:
  explicit ItemList(GList* items) : items_(items) {}
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  ~ItemList() { g_list_free_full(items_, g_object_unref); }
  GList* get() const { return items_; }

 private:
  GList* items_;
};

class SecretValueRef {
 public:
  explicit SecretValueRef(SecretValue* value) : value_(value) {}
  SecretValueRef(const SecretValueRef&) = delete;
  SecretValueRef& operator=(const SecretValueRef&) = delete;
  ~SecretValueRef() {
    if (value_ != nullptr) secret_value_unref(value_);  // libsecret wipes its secure copy
  }
  SecretValue* get() const { return value_; }

 private:
  SecretValue* value_;
};

// A service that cannot be reached (no session bus, nothing owning the Secret Service name, a
// locked collection) is "no access"; anything else is a store failure.
Error store_error(const GError* error) {
  const std::string detail =
      error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr &&
      (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
       (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED))) {
    return no_storage_access_error(detail);
  }
  return platform_failure_error(detail);
}

// The attribute values go to C APIs as NUL-terminated UTF-8.
Status check_attribute(std::string_view name, std::string_view value) {
  if (value.find('\0') != std::string_view::npos) {
    return invalid_attribute_error(name, "contains a NUL character");
  }
  if (!is_utf8(value)) return invalid_attribute_error(name, "not valid UTF-8");
  return {};
}

Status check_entry(std::string_view service, std::string_view account) {
  if (auto st = check_attribute("service", service); !st) return st;
  return check_attribute("account", account);
}

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service,
                                          std::string_view account) override {
    if (auto st = check_entry(service, account); !st) return std::move(st).error();
    const std::string s(service), a(account);
    GErrorHolder error;
    SecretValueRef value(secret_password_lookup_binary_sync(
        entry_schema(), nullptr, error.out(), "service", s.c_str(), "account", a.c_str(), nullptr));
    if (error.get() != nullptr) return store_error(error.get());
    if (value.get() == nullptr) return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    const std::string_view secret(bytes, length);
    if (!is_utf8(secret)) return bad_encoding_error();
    return std::optional<std::string>(std::string(secret));
  }

  Status write(std::string_view service, std::string_view account,
               std::string_view secret) override {
    if (auto st = check_entry(service, account); !st) return st;
    const std::string s(service), a(account);
    const std::string label = s + " (" + a + ")";
    // The value keeps the bytes in libsecret's secure memory, which it wipes on release.
    SecretValueRef value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GErrorHolder error;
    const gboolean stored = secret_password_store_binary_sync(
        entry_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, error.out(),
        "service", s.c_str(), "account", a.c_str(), nullptr);
    if (!stored) return store_error(error.get());
    return remove_foreign_items(s, a);
  }

  Result<bool> remove(std::string_view service, std::string_view account) override {
    if (auto st = check_entry(service, account); !st) return std::move(st).error();
    const std::string s(service), a(account);
    GErrorHolder error;
    const gboolean removed = secret_password_clear_sync(
        entry_schema(), nullptr, error.out(), "service", s.c_str(), "account", a.c_str(), nullptr);
    if (error.get() != nullptr) return store_error(error.get());
    return removed != FALSE;
  }

 private:
  // Deletes the entry's items that carry another schema name (or none) than ours.
  static Status remove_foreign_items(const std::string& service, const std::string& account) {
    AttributesRef attributes(secret_attributes_build(entry_schema(), "service", service.c_str(),
                                                     "account", account.c_str(), nullptr));
    GErrorHolder error;
    ItemList items(secret_service_search_sync(nullptr, entry_schema(), attributes.get(),
                                              SECRET_SEARCH_ALL, nullptr, error.out()));
    if (error.get() != nullptr) return store_error(error.get());
    for (GList* node = items.get(); node != nullptr; node = node->next) {
      auto* item = static_cast<SecretItem*>(node->data);
      gchar* schema_name = secret_item_get_schema_name(item);
      const bool ours =
          schema_name != nullptr && std::string_view(schema_name) == entry_schema()->name;
      g_free(schema_name);
      if (ours) continue;
      GErrorHolder delete_error;
      if (!secret_item_delete_sync(item, nullptr, delete_error.out())) {
        return store_error(delete_error.get());
      }
    }
    return {};
  }
};

}  // namespace

CredentialStore& os_credential_store() {
  static SecretServiceStore store;
  return store;
}

}  // namespace wendlow::platform
