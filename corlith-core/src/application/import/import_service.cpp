#include "application/import/import_service.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "application/import/raw_jpeg_pairing.hpp"
#include "domain/text/ascii.hpp"
#include "domain/text/utf8.hpp"

namespace corlith::import {

namespace {

namespace fs = std::filesystem;
using errors::ImportIoError;
using errors::JobState;
using ports::FileDigest;

// A group of files ends after this many files, this many bytes copied or this much time, whichever
// comes first: flushing a group costs about what flushing one file does, a group is finished while
// the next one is copied, and the time bound keeps the job's progress moving on a slow card.
constexpr std::size_t group_files = 1024;
constexpr std::uint64_t group_bytes = std::uint64_t{64} << 20;
constexpr std::chrono::milliseconds group_time{500};

std::chrono::year_month_day utc_today() {
    return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
}

template <class T>
std::unexpected<ImportError> io_failure(const std::expected<T, ImportIoError>& r) {
    return std::unexpected(ImportError::io_error(r.error()));
}

std::unexpected<ImportError> job_failure(JobError e) { return std::unexpected(ImportError::job_error(std::move(e))); }

// What an import works on: its source and destination and the files the source lists. A later
// import of the same files into the same place has finished the items of an earlier one.
std::string items_key(const fs::path& source, const fs::path& destination, const std::vector<ports::SourceFile>& files) {
    ports::JobItemsKey key;
    key.add(source.lexically_normal().native());
    key.add(destination.lexically_normal().native());
    for (const ports::SourceFile& file : files) key.add(file.relative_path);
    return key.text();
}

// The source as runs are compared by: the same folder however it was written.
fs::path source_key(const fs::path& root) {
    fs::path p = root.lexically_normal();
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p;
}

bool is_file_exists(const ImportIoError& e) {
    return e.kind == ImportIoError::Kind::Io && e.io.code == std::errc::file_exists;
}

// One file's way through a group: decided at once (skipped, failed) or staged for the group's end.
struct Outcome {
    enum class Kind : std::uint8_t { Skipped, Failed, Staged, Imported };

    Kind kind = Kind::Skipped;
    std::uint64_t index = 0;
    std::string relative_path;
    std::optional<std::string> message;  // the progress message: the file name when it is text
    std::string error;                   // Failed: the item error
    fs::path partial;                    // Staged: the copy, in the staging folder
    fs::path destination;
    bool landed = false;  // Skipped: a file is at its destination already
    FileDigest copied;
};

using text::ascii_lower;

bool same_name_ignoring_ascii_case(const fs::path& a, const fs::path& b) {
    const std::string& x = a.native();
    const std::string& y = b.native();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (ascii_lower(x[i]) != ascii_lower(y[i])) return false;
    return true;
}

// `path` is `folder` or lies inside it, both lexically normal. Names are compared without regard to
// ASCII case, as a file system that ignores case would take them.
bool lies_within(const fs::path& path, const fs::path& folder) {
    if (folder.empty()) return false;
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty() && std::next(f) == folder.end()) break;  // a trailing separator
        if (p == path.end() || !same_name_ignoring_ascii_case(*p, *f)) return false;
    }
    return true;
}

}  // namespace

class ImportService::Run {
public:
    Run(ImportService& service, JobId id, const std::atomic<bool>& cancel)
        : s_(service), io_(*service.io_), id_(id), cancel_(cancel) {}
    // go() has taken every group's result by now; this only makes sure the finisher thread is gone.
    ~Run() { (void)join(); }

    std::expected<ImportSummary, ImportError> go(const ImportSource& source, const DestinationTemplate& tmpl,
                                                 const fs::path& destination_root) {
        // Running already: started in the registry by someone else before its run.
        const std::optional<ports::JobRecord> job = s_.registry_.get_job(id_);
        if (!job || job->state != JobState::Running) {
            if (auto r = s_.registry_.start_job_record(id_); !r) return job_failure(r.error());
            if (auto r = s_.save(id_); !r) return failed(ImportError::job_error(r.error()));
        }
        auto summary = work(source, tmpl, destination_root);
        if (!summary) return failed(std::move(summary.error()));
        return summary;
    }

private:
    // A run that ends with an error fails its job with the error's text, so no job is left running
    // (a job cancelled meanwhile stays cancelled). The run's own error is what the caller gets, so
    // the save is best effort.
    std::unexpected<ImportError> failed(ImportError e) {
        if (s_.registry_.fail_job_record(id_, e.display())) (void)s_.save(id_);
        return std::unexpected(std::move(e));
    }

    std::expected<ImportSummary, ImportError> work(const ImportSource& source, const DestinationTemplate& tmpl,
                                                   const fs::path& destination_root) {
        if (auto r = io_.create_dir_all(destination_root); !r) return io_failure(r);
        auto staging_root = io_.import_temp_dir(destination_root);
        if (!staging_root) return io_failure(staging_root);
        if (auto r = io_.create_dir_all(*staging_root); !r) return io_failure(r);
        staging_root_ = staging_root->lexically_normal();
        // The job's own folder: another import into the same destination stages under its own.
        staging_ = *staging_root / ("job_" + std::to_string(id_));
        if (auto r = io_.create_dir_all(staging_); !r) return io_failure(r);

        auto files = io_.check_source_volume(source.root);
        if (!files) return io_failure(files);
        // The listing starts again from the first file, whatever an earlier run of the job counted.
        if (auto r = s_.registry_.restart_progress(id_, files->size()); !r) return job_failure(r.error());
        if (auto r = s_.registry_.set_items_key(id_, items_key(source.root, destination_root, *files)); !r)
            return job_failure(r.error());
        if (auto r = s_.save(id_); !r) return job_failure(r.error());

        for (std::uint64_t i = 0; i < files->size() && !cancelled_; ++i) {
            if (cancel_.load()) {
                cancelled_ = true;
                break;
            }
            take_file(i, (*files)[i], tmpl, destination_root);
            if (group_full()) {
                if (auto r = hand_over(); !r) return fatal(r.error());
            }
        }
        if (auto r = hand_over(); !r) return fatal(r.error());
        if (auto r = join(); !r) return fatal(r.error());
        // Best effort: a staging folder left behind holds no finished file, and a later run of the
        // job reuses it.
        (void)io_.remove_path(staging_);
        summary_.verified_from_destination = verified_;

        if (cancelled_) {
            if (auto r = s_.registry_.cancel_job_record(id_); !r) {
                if (r.error() != JobError::invalid_transition(JobState::Cancelled, JobState::Cancelled))
                    return job_failure(r.error());
            }
            if (auto r = s_.save(id_); !r) return job_failure(r.error());
            summary_.cataloged = 0;
            summary_.cancelled = true;
            return summary_;
        }

        // Files already at their destination are registered again too: an earlier run may have
        // ended before it registered them, and registration completes what it left undone.
        if (summary_.imported > 0 || landed_) {
            auto entries = s_.catalog_->import_catalog_paths(destination_root, true);
            if (!entries) return std::unexpected(ImportError::catalog_error(entries.error().display()));
            if (auto pairs = group_raw_jpeg_pairs(*s_.catalog_, *entries); !pairs)
                return std::unexpected(ImportError::catalog_error(pairs.error().display()));
            // The images added, paired or not: what the screens report as added to the catalog.
            summary_.cataloged = entries->size();
        }
        if (auto r = s_.registry_.complete_job_record(id_); !r) return job_failure(r.error());
        if (auto r = s_.save(id_); !r) return job_failure(r.error());
        return summary_;
    }

    // Decides the file or stages its copy.
    void take_file(std::uint64_t index, const ports::SourceFile& file, const DestinationTemplate& tmpl,
                   const fs::path& destination_root) {
        Outcome o;
        o.index = index;
        o.relative_path = file.relative_path;
        const std::string name = file.path.filename().native();
        if (group_.empty()) group_started_ = std::chrono::steady_clock::now();
        if (file.unreadable) {
            if (text::is_valid_utf8(name)) o.message = name;
            fail(std::move(o), std::string(unreadable_folder_prefix) + *file.unreadable);
            return;
        }
        if (name.empty() || !text::is_valid_utf8(name)) {
            fail(std::move(o), std::string(name_not_utf8_error));
            return;
        }
        o.message = name;
        const std::string rendered = render_destination(tmpl, template_context(name, s_.today_()));
        if (classify_file_kind(name) == FileKind::Other) {
            group_.push_back(std::move(o));
            return;
        }
        const std::optional<fs::path> inside = destination_inside_root(rendered);
        if (!inside) {
            fail(std::move(o), std::string(outside_root_prefix) + rendered);
            return;
        }
        o.destination = inside->empty() ? destination_root : destination_root / *inside;
        // A cancelled run deletes the staging folder with everything in it.
        if (lies_within(o.destination.lexically_normal(), staging_root_)) {
            fail(std::move(o), std::string(inside_staging_prefix) + rendered);
            return;
        }
        // Two files of one group may render the same name: both are copied, and the move of the
        // second finds the name taken, as it would have had the first been finished already.
        if (io_.path_exists(o.destination)) {
            o.landed = !inside->empty();
            group_.push_back(std::move(o));
            return;
        }
        // One file per position, not a folder each: making and deleting a folder per file costs more
        // than copying a small file, and the move takes the copy out of the staging folder.
        o.partial = staging_ / ("item_" + std::to_string(index) + "_partial");
        auto copied = io_.copy_with_hash(file.path, o.partial, cancel_);
        if (!copied) {
            // Best effort: the item fails with the copy's error either way.
            (void)io_.remove_path(o.partial);
            if (copied.error().kind == ImportIoError::Kind::Interrupted) {
                // Counted nowhere; the run ends as cancelled.
                cancelled_ = true;
                return;
            }
            fail(std::move(o), std::string(copy_failed_prefix) + copied.error().display());
            return;
        }
        o.kind = Outcome::Kind::Staged;
        o.copied = *copied;
        group_bytes_ += copied->size;
        group_.push_back(std::move(o));
    }

    void fail(Outcome o, std::string error) {
        o.kind = Outcome::Kind::Failed;
        o.error = std::move(error);
        group_.push_back(std::move(o));
    }

    bool group_full() const {
        return group_.size() >= group_files || group_bytes_ >= group_bytes ||
               (!group_.empty() && std::chrono::steady_clock::now() - group_started_ >= group_time);
    }

    void drop_staged(Outcome& o, Outcome::Kind kind, std::string error = {}) {
        (void)io_.remove_path(o.partial);  // best effort: the copy lies in the staging folder only
        o.kind = kind;
        o.error = std::move(error);
    }

    // Waits for the group being finished, if any, and gives its result.
    std::expected<void, ImportError> join() {
        if (finisher_.joinable()) finisher_.join();
        return std::exchange(finished_, {});
    }

    // Once the group before has been finished, finishes this one on a helper thread, so that the
    // next group's copies overlap this group's flush, verification and moves. Groups are finished
    // one at a time and in order, so the job sees every outcome in listing order.
    std::expected<void, ImportError> hand_over() {
        if (auto r = join(); !r) return r;
        if (group_.empty()) return {};
        auto group = std::make_shared<std::vector<Outcome>>(std::exchange(group_, {}));
        group_bytes_ = 0;
        try {
            finisher_ = std::thread([this, group] { finished_ = finish_group(*group); });
        } catch (const std::system_error&) {
            finished_ = finish_group(*group);  // no thread to be had: finish it here
        }
        return {};
    }

    // A run that ends with an error takes its copies out of the staging folder.
    std::unexpected<ImportError> fatal(ImportError e) {
        (void)join();  // the run ends with `e`; a later group's error would only hide it
        group_.clear();
        (void)io_.remove_path(staging_);  // best effort, as above
        return std::unexpected(std::move(e));
    }

    // Flushes the group's copies, verifies and moves each into place, flushes the folders they went
    // to, and only then reports the group's outcomes in order and saves the job.
    std::expected<void, ImportError> finish_group(std::vector<Outcome>& group) {
        std::vector<fs::path> partials;
        for (const Outcome& o : group)
            if (o.kind == Outcome::Kind::Staged) partials.push_back(o.partial);
        if (!partials.empty()) {
            if (auto flushed = io_.flush(partials); !flushed) {
                const std::string error = std::string(copy_failed_prefix) + flushed.error().display();
                for (Outcome& o : group)
                    if (o.kind == Outcome::Kind::Staged) drop_staged(o, Outcome::Kind::Failed, error);
            }
        }
        std::vector<fs::path> folders;
        for (Outcome& o : group) {
            if (o.kind != Outcome::Kind::Staged) continue;
            // Read back from the medium: the flush has taken the copy out of the cache.
            const FileDigest on_disk = io_.hash_file(o.partial).value_or(FileDigest{});
            verified_ = true;
            if (on_disk != o.copied) {
                drop_staged(o, Outcome::Kind::Failed, std::string(verify_failed_error));
                continue;
            }
            if (o.destination.has_parent_path()) {
                if (auto r = io_.create_dir_all(o.destination.parent_path()); !r) {
                    drop_staged(o, Outcome::Kind::Failed, std::string(create_dir_failed_prefix) + r.error().display());
                    continue;
                }
            }
            if (auto moved = io_.move_with_backup(o.partial, o.destination); !moved) {
                // A file that took the name since it was looked at keeps it.
                if (is_file_exists(moved.error())) {
                    drop_staged(o, Outcome::Kind::Skipped);
                    o.landed = true;
                } else {
                    drop_staged(o, Outcome::Kind::Failed, std::string(register_failed_prefix) + moved.error().display());
                }
                continue;
            }
            o.kind = Outcome::Kind::Imported;
            const fs::path folder = o.destination.parent_path();
            if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
        }
        if (!folders.empty()) {
            if (auto flushed = io_.flush(folders); !flushed) {
                // In place, but not known to be durable: not counted as imported.
                const std::string error = std::string(register_failed_prefix) + flushed.error().display();
                for (Outcome& o : group) {
                    if (o.kind != Outcome::Kind::Imported) continue;
                    o.kind = Outcome::Kind::Failed;
                    o.error = error;
                }
            }
        }

        for (Outcome& o : group) {
            if (o.kind == Outcome::Kind::Failed) {
                if (auto r = s_.registry_.record_item_error(id_, o.relative_path, std::move(o.error)); !r)
                    return job_failure(r.error());
            }
            if (auto r = s_.registry_.report_progress(id_, o.index + 1, std::move(o.message)); !r)
                return job_failure(r.error());
            landed_ = landed_ || o.landed;
            switch (o.kind) {
                case Outcome::Kind::Imported: ++summary_.imported; break;
                case Outcome::Kind::Failed: ++summary_.failed; break;
                default: ++summary_.skipped; break;
            }
        }
        if (auto r = s_.save(id_); !r) return job_failure(r.error());
        return {};
    }

    ImportService& s_;
    const ports::ImportIoPort& io_;
    const JobId id_;
    const std::atomic<bool>& cancel_;

    ImportSummary summary_;
    bool landed_ = false;    // a file was found at its destination already: written by the finisher
    bool verified_ = false;  // a copy was read back after its flush: written by the finisher
    bool cancelled_ = false;
    fs::path staging_root_;  // the destination's staging folder, where no template may point
    fs::path staging_;       // this job's folder in it
    std::vector<Outcome> group_;
    std::uint64_t group_bytes_ = 0;
    std::chrono::steady_clock::time_point group_started_;
    std::thread finisher_;
    std::expected<void, ImportError> finished_;  // written by the finisher, read after it is joined
};

ImportService::ImportService(std::shared_ptr<ports::ImportIoPort> io, std::shared_ptr<ports::CatalogPort> catalog,
                             std::shared_ptr<jobs::JobIdAllocator> ids)
    : registry_(jobs::JobRegistryConfig::standard(), std::make_shared<ports::SystemClock>(),
                ids ? std::move(ids) : std::make_shared<jobs::JobIdAllocator>()),
      io_(std::move(io)),
      catalog_(std::move(catalog)),
      today_(utc_today) {}

ImportService& ImportService::with_job_store(std::shared_ptr<ports::JobStorePort> store) {
    job_store_ = std::move(store);
    return *this;
}

ImportService& ImportService::with_date_source(DateSource today) {
    today_ = std::move(today);
    return *this;
}

JobId ImportService::create_import_job(std::uint64_t total) { return registry_.create_job_record("import", total, 0, 0); }

jobs::JobResult<> ImportService::save(JobId id) {
    if (!job_store_) return {};
    return registry_.persist(id, *job_store_);
}

std::expected<ImportSummary, ImportError> ImportService::run_import_job(JobId id, const ImportSource& source,
                                                                        const DestinationTemplate& tmpl,
                                                                        const fs::path& destination_root) {
    const CancelFlag flag = std::make_shared<std::atomic<bool>>(false);
    const fs::path key = source_key(source.root);
    std::optional<ImportError> refused;
    {
        std::lock_guard lock(active_mutex_);
        for (const auto& [running, active] : active_) {
            if (running == id) {
                refused = ImportError::refusal(std::string(job_running_error));
                break;
            }
            if (active.source == key) {
                refused = ImportError::refusal(std::string(source_running_prefix) +
                                               text::repair_utf8(source.root.native()));
            }
        }
        if (!refused) active_.emplace(id, Active{flag, key});
    }
    if (refused) {
        // The running job is the other run's to end. A new job ends here, failed, so it is not left
        // waiting; a paused one stays as it was, to be run again.
        if (refused->refused != job_running_error) {
            const std::optional<ports::JobRecord> job = registry_.get_job(id);
            if (job && job->state == JobState::Queued && registry_.start_job_record(id) &&
                registry_.fail_job_record(id, refused->display()))
                (void)save(id);  // best effort: the caller gets the refusal either way
        }
        return std::unexpected(std::move(*refused));
    }
    auto result = Run(*this, id, *flag).go(source, tmpl, destination_root);
    {
        std::lock_guard lock(active_mutex_);
        active_.erase(id);
    }
    return result;
}

std::expected<void, JobError> ImportService::cancel_import(JobId id) {
    {
        std::lock_guard lock(active_mutex_);
        if (auto it = active_.find(id); it != active_.end()) it->second.cancel->store(true);
    }
    if (auto r = registry_.cancel_job_record(id); !r) return r;
    return save(id);
}

std::expected<std::uint64_t, std::string> ImportService::restore_import_jobs() {
    if (!job_store_) return 0;
    auto jobs = job_store_->list_jobs();
    if (!jobs) return std::unexpected(jobs.error().display());
    return registry_.restore(std::move(*jobs));
}

}  // namespace corlith::import
