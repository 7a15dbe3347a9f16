// The editing core's port for keeping job records on disk. Implementations are shared by the
// session and the import service and serialise their own use of the database.
#pragma once

#include <expected>
#include <optional>
#include <vector>

#include "application/ports/job_records.hpp"
#include "domain/errors/core_errors.hpp"

namespace corlith::ports {

using errors::JobStoreError;

template <class T>
using JobStoreResult = std::expected<T, JobStoreError>;

class JobStorePort {
public:
    virtual ~JobStorePort() = default;

    // Inserts the record, or replaces the one with the same id.
    [[nodiscard]] virtual JobStoreResult<void> save_job(const JobRecord& record) = 0;
    [[nodiscard]] virtual JobStoreResult<std::optional<JobRecord>> load_job(JobId id) = 0;
    // Deleting an id without a record succeeds.
    [[nodiscard]] virtual JobStoreResult<void> delete_job(JobId id) = 0;
    [[nodiscard]] virtual JobStoreResult<std::vector<JobRecord>> list_jobs() = 0;
};

}  // namespace corlith::ports
