/*
 * Passes the latest preview frame from a slot to its reading handles through a channel object that
 * both sides share by pointer. Publishing swaps the frame pointer and advances the version under
 * the value lock, then wakes the waiters; a handle finds news by comparing that version with the
 * one it last saw. Destroying the slot sets the closed flag, and the channel lives on while a
 * handle still points to it.
 */
#include "application/image_cache/preview_slot.hpp"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace corlith::image_cache {

namespace detail {

struct PreviewChannel {
    // The value lock guards frame, version and closed. It is held only to swap or copy a pointer.
    mutable concurrency::FairSharedMutex value_lock;
    SharedPreviewFrame frame;
    std::uint64_t version = 0;
    bool closed = false;
    // The _any variant is needed because readers wait with a shared lock on a FairSharedMutex,
    // which std::condition_variable cannot take.
    std::condition_variable_any waiters;
    std::atomic<std::uint64_t> readers{0};
};

}  // namespace detail

using detail::PreviewChannel;

PreviewSlot::PreviewSlot() : channel_(std::make_shared<PreviewChannel>()) {}

PreviewSlot::~PreviewSlot() {
    if (!channel_) return;
    {
        // Closed is set under the lock, so a reader cannot find it false and then miss the
        // notification before it starts to wait.
        std::unique_lock lk(channel_->value_lock);
        channel_->closed = true;
    }
    channel_->waiters.notify_all();
}

PreviewSlot::PreviewSlot(PreviewSlot&&) noexcept = default;

PreviewSlot& PreviewSlot::operator=(PreviewSlot&& other) noexcept {
    if (this != &other) {
        // The temporary takes the old channel and closes it at the end of this block, which wakes
        // the readers still waiting there.
        PreviewSlot released(std::move(*this));
        channel_ = std::move(other.channel_);
    }
    return *this;
}

void PreviewSlot::publish(PreviewFrame frame) { (void)publish_and_reclaim(std::move(frame)); }

std::vector<std::uint8_t> PreviewSlot::publish_and_reclaim(PreviewFrame frame) {
    // Built before the lock is taken, let go after it is released. Made as a mutable object, so
    // that its pixels may be taken back once the slot's reference is the last one.
    std::shared_ptr<PreviewFrame> made = std::make_shared<PreviewFrame>(std::move(frame));
    SharedPreviewFrame next = std::move(made);
    {
        std::unique_lock lk(channel_->value_lock);
        // From here next holds the previous frame, or null on the first publication.
        channel_->frame.swap(next);
        ++channel_->version;
    }
    channel_->waiters.notify_all();
    // Readers copy the pointer only from the channel, which no longer holds this frame: a count of
    // one cannot grow again.
    if (!next || next.use_count() != 1) return {};
    return std::move(const_cast<PreviewFrame&>(*next).rgba);
}

PreviewReader PreviewSlot::subscribe() const {
    std::shared_lock lk(channel_->value_lock);
    return PreviewReader(channel_, channel_->version);
}

SharedPreviewFrame PreviewSlot::current() const {
    std::shared_lock lk(channel_->value_lock);
    return channel_->frame;
}

std::uint64_t PreviewSlot::version() const {
    std::shared_lock lk(channel_->value_lock);
    return channel_->version;
}

std::uint64_t PreviewSlot::reader_count() const { return channel_->readers.load(std::memory_order_acquire); }

PreviewReader::PreviewReader(std::shared_ptr<PreviewChannel> channel, std::uint64_t seen)
    : channel_(std::move(channel)), seen_(seen) {
    channel_->readers.fetch_add(1, std::memory_order_acq_rel);
}

PreviewReader::PreviewReader(const PreviewReader& other) : channel_(other.channel_), seen_(other.seen_) {
    if (channel_) channel_->readers.fetch_add(1, std::memory_order_acq_rel);
}

PreviewReader& PreviewReader::operator=(const PreviewReader& other) {
    // Without this test, self-assignment would release the channel and then copy the null pointer
    // left behind.
    if (this != &other) {
        release();
        channel_ = other.channel_;
        seen_ = other.seen_;
        if (channel_) channel_->readers.fetch_add(1, std::memory_order_acq_rel);
    }
    return *this;
}

// The count stays unchanged: it moves along with the channel pointer, and the null left in other
// makes its release() subtract nothing.
PreviewReader::PreviewReader(PreviewReader&& other) noexcept
    : channel_(std::move(other.channel_)), seen_(other.seen_) {}

PreviewReader& PreviewReader::operator=(PreviewReader&& other) noexcept {
    if (this != &other) {
        release();
        channel_ = std::move(other.channel_);
        seen_ = other.seen_;
    }
    return *this;
}

PreviewReader::~PreviewReader() { release(); }

void PreviewReader::release() {
    if (channel_) channel_->readers.fetch_sub(1, std::memory_order_acq_rel);
    channel_.reset();
}

SharedPreviewFrame PreviewReader::current() const {
    std::shared_lock lk(channel_->value_lock);
    return channel_->frame;
}

SharedPreviewFrame PreviewReader::current_and_mark_seen() {
    // One lock covers both reads, so the version marked seen is that of the frame returned.
    std::shared_lock lk(channel_->value_lock);
    seen_ = channel_->version;
    return channel_->frame;
}

bool PreviewReader::has_changed() const {
    std::shared_lock lk(channel_->value_lock);
    return channel_->version != seen_;
}

bool PreviewReader::changed() {
    std::shared_lock lk(channel_->value_lock);
    // The wait gives up the shared lock, so a publication can take the exclusive one. Publications
    // made meanwhile merge: with 2 seen and version 5 reached, one call returns true and marks 5.
    channel_->waiters.wait(lk, [this] { return channel_->version != seen_ || channel_->closed; });
    // The version decides before closed does, so a frame published just before the slot closed is
    // still reported.
    if (channel_->version == seen_) return false;  // closed with nothing new
    seen_ = channel_->version;
    return true;
}

bool PreviewReader::is_closed() const {
    std::shared_lock lk(channel_->value_lock);
    return channel_->closed;
}

}  // namespace corlith::image_cache
