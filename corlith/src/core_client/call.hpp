// One core call: the protocol every call function follows. The arguments are written into a
// buffer from the core, the buffer is handed over with the function number and a fresh reply port,
// and the reply that arrives on the port completes the call's future with the decoded result or
// the error.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "core_client/core_error.hpp"
#include "core_client/core_lib.hpp"
#include "core_client/record_readers.hpp"
#include "core_client/reply_ports.hpp"
#include "core_client/wire.hpp"

namespace corlith::core_client {

// Result readers, one per success payload shape.
namespace result {

struct Unit {
    using Value = void;
};
struct Bool {
    using Value = bool;
    static bool read(ReplyReader& r, bool& v) { return r.boolean(v); }
};
struct U32 {
    using Value = std::uint32_t;
    static bool read(ReplyReader& r, std::uint32_t& v) { return r.u32(v); }
};
struct U64 {
    using Value = std::uint64_t;
    static bool read(ReplyReader& r, std::uint64_t& v) { return r.u64(v); }
};
struct Text {
    using Value = QString;
    static bool read(ReplyReader& r, QString& v) { return r.text(v); }
};
struct OptionalText {
    using Value = std::optional<QString>;
    static bool read(ReplyReader& r, std::optional<QString>& v) { return r.optional(v, &ReplyReader::text); }
};
struct OptionalBytes {
    using Value = std::optional<QByteArray>;
    static bool read(ReplyReader& r, std::optional<QByteArray>& v) { return r.optional(v, &ReplyReader::bytes); }
};
template <class R>
struct OptionalRecord {
    using Value = std::optional<R>;
    static bool read(ReplyReader& r, std::optional<R>& v) { return readOptional(r, v); }
};
template <class R>
struct Record {
    using Value = R;
    static bool read(ReplyReader& r, std::optional<R>& v) {
        v = readRecord<R>(r);
        return v.has_value();
    }
};
template <class R>
struct List {
    using Value = std::vector<R>;
    static bool read(ReplyReader& r, std::vector<R>& v) {
        auto items = readList<R>(r);
        if (!items) return false;
        v = std::move(*items);
        return true;
    }
};

}  // namespace result

// Reads the reply code; for anything but a success, the error it carries.
std::optional<CoreError> readReplyCode(ReplyReader& r);

CoreError notInitialisedError();

// Reads a whole reply with the result reader R. Bytes after the result are ignored; large byte
// arrays in the result view the reply when its owner is given.
template <class R>
CoreResult<typename R::Value> decodeReply(std::span<const std::uint8_t> bytes, std::shared_ptr<const void> owner = nullptr) {
    using V = typename R::Value;
    ReplyReader reader(bytes, std::move(owner));
    if (auto error = readReplyCode(reader)) return std::unexpected(std::move(*error));
    if constexpr (std::is_void_v<V>) {
        return {};
    } else {
        if constexpr (std::is_default_constructible_v<V>) {
            V value{};
            if (!R::read(reader, value)) return std::unexpected(CoreError{CoreError::Kind::Reply, reader.error()});
            return value;
        } else {
            std::optional<V> value;
            if (!R::read(reader, value)) return std::unexpected(CoreError{CoreError::Kind::Reply, reader.error()});
            return std::move(*value);
        }
    }
}

// Writes the arguments and sends the call; the reply port is opened before the buffer is sent.
// Nothing is allocated or sent when the client is not initialised.
template <class R, class WriteArgs>
CoreCall<typename R::Value> call(std::int32_t function, WriteArgs&& writeArgs) {
    using V = typename R::Value;
    using Out = CoreResult<V>;
    CoreBinding* binding = CoreLib::instance().binding();
    if (binding == nullptr) return CoreCall<V>::ready(Out(std::unexpected(notInitialisedError())));

    auto dispatch = binding->dispatchPrimary();
    auto vecNew = binding->vecNew();
    auto vecResize = binding->vecResize();
    if (!dispatch || !vecNew || !vecResize) {
        const QString& why = !dispatch ? dispatch.error() : !vecNew ? vecNew.error() : vecResize.error();
        return CoreCall<V>::ready(Out(std::unexpected(CoreError{CoreError::Kind::Reply, why})));
    }

    CallWriter writer(BufferFunctions{*vecNew, *vecResize});
    writeArgs(writer);
    if (!writer.ok()) {
        const CallWriter::Handover h = writer.handOver();
        if (h.buffer != nullptr)
            if (auto vecFree = binding->vecFree()) (*vecFree)(h.buffer, h.bufferLength);
        return CoreCall<V>::ready(Out(std::unexpected(
            CoreError{CoreError::Kind::Reply, QStringLiteral("the call's arguments could not be written")})));
    }

    async::Promise<Out> promise;
    auto future = promise.future();
    const std::int64_t port = ReplyPorts::instance().open(
        [promise](std::shared_ptr<ReplyBytes> reply) { promise.set(decodeReply<R>(reply->bytes(), reply)); });
    const CallWriter::Handover h = writer.handOver();
    (*dispatch)(function, port, h.buffer, h.bufferLength, h.dataLength);
    return future;
}

inline auto noArguments = [](CallWriter&) {};

}  // namespace corlith::core_client
