// The failure of one core call, as the awaiting UI code receives it.
#pragma once

#include <QString>

#include <expected>

#include "async/future.hpp"

namespace corlith::core_client {

struct CoreError {
    enum class Kind {
        NotInitialised,  // the client was used before CoreLib::init succeeded; nothing was sent
        Core,            // the core function failed (reply code 1): `message` is its text, unchanged
        Panic,           // the core failed unexpectedly (reply code 3)
        EndOfStream,     // reply code 2, which no call of this API expects
        Reply,           // the reply could not be read (unknown code, too short, bad UTF-8), or the
                         // call could not be sent
    };
    Kind kind = Kind::Core;
    QString message;

    // What a caller prints after its own prefix ("Command failed: " and this). A core error is the
    // core's message itself.
    QString text() const {
        switch (kind) {
        case Kind::Panic: return QStringLiteral("core panic: ") + message;
        case Kind::EndOfStream: return QStringLiteral("end of stream");
        default: return message;
        }
    }
    bool operator==(const CoreError&) const = default;
};

template <class T>
using CoreResult = std::expected<T, CoreError>;

// What every call function returns.
template <class T>
using CoreCall = async::Future<CoreResult<T>>;

}  // namespace corlith::core_client
