/*
 * Has SQLite check a catalog file's pages and boils the outcome down to at most one sentence.
 * check_catalog_pages does the work on the calling thread, while CatalogPageCheck runs it on a
 * thread of its own and passes the findings to a callback. The two threads share stop_, which also
 * ends the running check, and done_mutex_, which settles whether the callback or the stop comes
 * first.
 */
#include "catalog/catalog_check.hpp"

#include <optional>
#include <system_error>

#include "catalog/catalog_adapter.hpp"
#include "domain/text/utf8.hpp"

namespace corlith::catalog {

namespace {

constexpr const char* kDamaged = "The catalog file is damaged: ";

std::string damaged(std::string_view what) {
    std::string text = kDamaged;
    text += what;
    return text;
}

// The first problem comes after a line that names the database ("*** in database main ***").
std::string one_line(std::string_view problem) {
    // "*** in database main ***\nA\nB" becomes "A; B"; a heading with no line after it leaves
    // empty text.
    if (problem.starts_with("*** ")) {
        const std::size_t end = problem.find('\n');
        problem.remove_prefix(end == std::string_view::npos ? problem.size() : end + 1);
    }
    std::string out;
    for (char c : problem) {
        if (c == '\n') out += "; ";
        else out += c;
    }
    return text::repair_utf8(out);
}

}  // namespace

std::vector<std::string> check_catalog_pages(const std::filesystem::path& db, const std::atomic<bool>* stop) {
    const std::string& native = db.native();
    if (!text::is_valid_utf8(native)) return {};
    auto conn = sqlite::Connection::open(native, sqlite::Connection::read_only_flags);
    if (!conn) return {};
    conn->set_busy_timeout(busy_timeout_ms);
    if (stop != nullptr) conn->stop_when(stop);

    // The first lines name the first faults; one is enough to say where, the count says how bad.
    auto stmt = conn->prepare("PRAGMA quick_check(100)");
    std::vector<std::string> problems;
    std::optional<sqlite::Error> failure;
    if (!stmt) {
        failure = stmt.error();
    } else {
        for (;;) {
            auto row = stmt->step();
            if (!row) {
                failure = row.error();
                break;
            }
            if (!*row) break;
            // A value that cannot be had becomes empty text, which is not "ok" and so counts as a
            // problem.
            const std::string line = stmt->column_raw_text(0).value_or("");
            if (line != "ok") problems.push_back(one_line(line));
        }
    }
    // A failure outweighs the rows gathered before it: they are dropped on either path below.
    if (failure) {
        // A check stopped at shutdown or kept out by a lock says nothing about the file.
        if (!sqlite::is_damage(*failure)) return {};
        return {damaged(failure->message)};
    }
    if (problems.empty()) return {};
    std::string text = damaged(problems.front());
    // Three rows give "(and 2 further problems)"; at 100, the limit passed to quick_check, the
    // real number is unknown, hence "99 or more".
    if (problems.size() > 1) {
        text += " (and ";
        text += std::to_string(problems.size() - 1);
        text += problems.size() == 100 ? " or more further problems)" : " further problems)";
    }
    return {std::move(text)};
}

std::shared_ptr<CatalogPageCheck> CatalogPageCheck::start(std::filesystem::path db, Done done) {
    std::shared_ptr<CatalogPageCheck> check(new CatalogPageCheck());
    // The thread gets a plain pointer, so it does not keep the object alive; the destructor joins
    // it before the members go.
    CatalogPageCheck* self = check.get();
    try {
        check->thread_ = std::thread([self, db = std::move(db), done = std::move(done)] {
            auto findings = check_catalog_pages(db, &self->stop_);
            std::lock_guard lock(self->done_mutex_);
            if (!self->stop_.load() && done) done(std::move(findings));
        });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return check;
}

void CatalogPageCheck::stop() {
    {
        std::lock_guard lock(done_mutex_);
        stop_.store(true);
    }
    // Joined after the lock is released, because the worker needs done_mutex_ before it can end.
    // Once joined, the thread is no longer joinable, so the destructor may call this again.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

CatalogPageCheck::~CatalogPageCheck() { stop(); }

}  // namespace corlith::catalog
