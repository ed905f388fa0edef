/*
 * Turns a path into a percent-encoded file URI and sends it in one blocking D-Bus ShowItems call,
 * reporting each failure as a Status with text. The connection, messages and error are held by
 * guards, so an early return releases what was acquired so far. reveal_item_in_dir makes that call
 * first and hands the parent folder to the caller's function only when it fails.
 */
#include "platform/file_manager.hpp"

#include <dbus/dbus.h>

#include <memory>
#include <system_error>

#include "core/file_write.hpp"

namespace platform {
namespace {

// libdbus needs the error initialised before use and freed afterwards, as it owns the strings
// inside. Both strings are null while no error is set.
struct ErrorGuard {
  DBusError e;
  ErrorGuard() { dbus_error_init(&e); }
  ~ErrorGuard() { dbus_error_free(&e); }
  std::string text() const { return e.message ? e.message : (e.name ? e.name : "unknown D-Bus error"); }
};

// A private connection must be closed before its last reference is dropped; unref alone does not
// close it.
struct ConnectionClose {
  void operator()(DBusConnection* c) const {
    dbus_connection_close(c);
    dbus_connection_unref(c);
  }
};
struct MessageUnref {
  void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};

}  // namespace

std::string file_uri(const std::filesystem::path& absolute) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // Works on bytes, not characters: a space becomes %20 and a two-byte UTF-8 é becomes %C3%A9.
  // Unsigned bytes keep c >> 4 within the 16 digits.
  for (unsigned char c : absolute.native()) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

core::Status reveal_in_file_manager(const std::filesystem::path& path, const RevealOptions& options) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return core::fail(core::os_error_text(ec.value()));
  // A missing file leaves ec clear, so ENOENT supplies the text; a failed lookup keeps its own
  // code.
  if (!std::filesystem::exists(absolute, ec)) return core::fail(core::os_error_text(ec ? ec.value() : ENOENT));

  ErrorGuard err;
  // A private connection of our own: nothing else in the process shares or dispatches it.
  DBusConnection* raw = options.bus_address ? dbus_connection_open_private(options.bus_address->c_str(), &err.e)
                                            : dbus_bus_get_private(DBUS_BUS_SESSION, &err.e);
  if (!raw) return core::fail("Cannot reach the session bus: {}", err.text());
  std::unique_ptr<DBusConnection, ConnectionClose> bus(raw);
  // Connections from dbus_bus_get_private end the process on disconnect by default; a lost bus
  // must not take the launcher down.
  dbus_connection_set_exit_on_disconnect(raw, false);
  // dbus_bus_get_private has already registered; a connection opened by address has not, and the
  // bus requires that first.
  if (options.bus_address && !dbus_bus_register(raw, &err.e))
    return core::fail("Cannot reach the session bus: {}", err.text());

  std::unique_ptr<DBusMessage, MessageUnref> call(dbus_message_new_method_call(
      "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems"));
  if (!call) return core::fail("Out of memory");
  const std::string uri = file_uri(absolute.lexically_normal());
  // For strings, libdbus takes the address of the char pointer, hence these two variables.
  const char* uri_text = uri.c_str();
  const char* startup_id = "";
  DBusMessageIter args, array;
  dbus_message_iter_init_append(call.get(), &args);
  if (!dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &array) ||
      !dbus_message_iter_append_basic(&array, DBUS_TYPE_STRING, &uri_text) ||
      !dbus_message_iter_close_container(&args, &array) ||
      !dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &startup_id))
    return core::fail("Out of memory");

  std::unique_ptr<DBusMessage, MessageUnref> reply(dbus_connection_send_with_reply_and_block(
      raw, call.get(), static_cast<int>(options.timeout.count()), &err.e));
  if (!reply) return core::fail("The file manager did not show {}: {}", absolute.string(), err.text());
  return {};
}

core::Status reveal_item_in_dir(const std::filesystem::path& item,
                                const std::function<core::Status(const std::filesystem::path&)>& open_folder,
                                const RevealOptions& options) {
  if (reveal_in_file_manager(item, options)) return {};
  return open_folder(item.parent_path());
}

}  // namespace platform
