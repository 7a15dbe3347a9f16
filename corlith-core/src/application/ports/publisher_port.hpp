// The editing core's port for uploading to one cloud provider; the session keeps one per provider.
#pragma once

#include <expected>

#include "application/ports/publish_records.hpp"
#include "domain/errors/core_errors.hpp"

namespace corlith::ports {

using errors::PublishBatchError;

class PublisherPort {
public:
    virtual ~PublisherPort() = default;

    // Uploads every item into the request's album intent: one result per item in request order,
    // or the provider's error for the call as a whole.
    [[nodiscard]] virtual std::expected<PublishOutcome, PublishBatchError> publish(const PublishRequest& request) = 0;
};

}  // namespace corlith::ports
