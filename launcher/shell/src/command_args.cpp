#include "shell/command_args.hpp"

// The strict JSON reader of libs/core is not in the tree yet; until it is, the argument object is
// read with Qt's JSON parser and the reasons are worded the way that reader words them. Only this
// file changes when it lands.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QVariant>

#include <fmt/format.h>

namespace shell {

struct CommandArgs::Impl {
  QJsonObject object;
};

core::Error invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return core::Error(fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason));
}

namespace {

std::string quoted(const QString& s) {
  std::string out = "\"";
  for (char c : s.toStdString()) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// How the reader names the value it did not expect.
std::string unexpected(const QJsonValue& v) {
  switch (v.type()) {
    case QJsonValue::Null: return "null";
    case QJsonValue::Bool: return fmt::format("boolean `{}`", v.toBool() ? "true" : "false");
    case QJsonValue::Double: {
      QVariant n = v.toVariant();
      if (n.typeId() == QMetaType::LongLong) return fmt::format("integer `{}`", n.toLongLong());
      return fmt::format("floating point `{}`", v.toDouble());
    }
    case QJsonValue::String: return "string " + quoted(v.toString());
    case QJsonValue::Array: return "sequence";
    case QJsonValue::Object: return "map";
    default: return "unit";
  }
}

std::string invalid_type(const QJsonValue& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected(v), expected);
}

core::Result<core::Uuid> read_uuid(const QJsonValue& v) {
  if (!v.isString()) return core::fail(invalid_type(v, "a UUID string"));
  return core::Uuid::parse(v.toString().toStdString());
}

}  // namespace

CommandArgs::CommandArgs(std::string command, std::shared_ptr<const Impl> impl)
    : command_(std::move(command)), impl_(std::move(impl)) {}

core::Result<CommandArgs> CommandArgs::parse(std::string_view command, std::string_view json_text) {
  QJsonParseError err{};
  auto doc = QJsonDocument::fromJson(QByteArray(json_text.data(), static_cast<qsizetype>(json_text.size())), &err);
  if (err.error != QJsonParseError::NoError)
    return core::fail("invalid args for command `{}`: {}", command, err.errorString().toStdString());
  if (!doc.isObject()) return core::fail("invalid args for command `{}`: expected an object of arguments", command);
  return CommandArgs(std::string(command), std::make_shared<const Impl>(Impl{doc.object()}));
}

namespace {

// A required key: present and not null... null is read by the type's own rule, so only a key that
// is absent fails here.
template <class F>
auto required(const CommandArgs& a, const QJsonObject& o, std::string_view key, F read)
    -> decltype(read(QJsonValue())) {
  auto it = o.find(QLatin1StringView(key.data(), static_cast<qsizetype>(key.size())));
  if (it == o.end())
    return std::unexpected(
        invalid_args(key, a.command(), fmt::format("command {} missing required key {}", a.command(), key)));
  auto r = read(*it);
  if (!r) return std::unexpected(invalid_args(key, a.command(), r.error().message));
  return r;
}

template <class F>
auto optional(const CommandArgs& a, const QJsonObject& o, std::string_view key, F read)
    -> core::Result<std::optional<typename decltype(read(QJsonValue()))::value_type>> {
  auto it = o.find(QLatin1StringView(key.data(), static_cast<qsizetype>(key.size())));
  if (it == o.end() || it->isNull()) return std::nullopt;
  auto r = read(*it);
  if (!r) return std::unexpected(invalid_args(key, a.command(), r.error().message));
  return std::optional(std::move(*r));
}

core::Result<std::string> read_text(const QJsonValue& v) {
  if (!v.isString()) return core::fail(invalid_type(v, "a string"));
  return v.toString().toStdString();
}

core::Result<bool> read_flag(const QJsonValue& v) {
  if (!v.isBool()) return core::fail(invalid_type(v, "a boolean"));
  return v.toBool();
}

}  // namespace

core::Result<core::Uuid> CommandArgs::uuid(std::string_view key) const {
  return required(*this, impl_->object, key, read_uuid);
}

core::Result<std::optional<core::Uuid>> CommandArgs::optional_uuid(std::string_view key) const {
  return optional(*this, impl_->object, key, read_uuid);
}

core::Result<std::string> CommandArgs::text(std::string_view key) const {
  return required(*this, impl_->object, key, read_text);
}

core::Result<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
  return optional(*this, impl_->object, key, read_text);
}

core::Result<bool> CommandArgs::flag(std::string_view key) const {
  return required(*this, impl_->object, key, read_flag);
}

core::Result<std::vector<core::Uuid>> CommandArgs::uuid_list(std::string_view key) const {
  return required(*this, impl_->object, key, [](const QJsonValue& v) -> core::Result<std::vector<core::Uuid>> {
    if (!v.isArray()) return core::fail(invalid_type(v, "a sequence"));
    std::vector<core::Uuid> out;
    for (const auto& item : v.toArray()) {
      auto u = read_uuid(item);
      if (!u) return std::unexpected(u.error());
      out.push_back(*u);
    }
    return out;
  });
}

core::Result<RecordText> CommandArgs::record(std::string_view key, std::string_view type_name) const {
  return required(*this, impl_->object, key, [&](const QJsonValue& v) -> core::Result<RecordText> {
    // A record is an object, or the array form that the record readers also take.
    if (v.isObject())
      return RecordText{QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact).toStdString()};
    if (v.isArray()) return RecordText{QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact).toStdString()};
    return core::fail(invalid_type(v, fmt::format("struct {}", type_name)));
  });
}

}  // namespace shell
