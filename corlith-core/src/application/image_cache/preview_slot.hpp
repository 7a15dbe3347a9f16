// The one-value channel through which the latest preview reaches the API's readers. The session
// holds the publishing side; each reader takes a handle of its own. A frame is shared, never
// copied by the slot: a reader keeps the frame it read without holding any lock, so a reader that
// holds a preview never delays a publication.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <vector>

#include "application/concurrency/fair_shared_mutex.hpp"

namespace corlith::image_cache {

struct PreviewFrame {
    std::vector<std::uint8_t> rgba;  // width * height * 4, RGBA8, rows top to bottom
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

using SharedPreviewFrame = std::shared_ptr<const PreviewFrame>;

class PreviewReader;

namespace detail {
struct PreviewChannel;
}

// The publishing side. Releasing it closes the slot and wakes every waiting reader. A moved-from
// slot may only be assigned to or destroyed.
class PreviewSlot {
public:
    // No preview, version 0, no reader.
    PreviewSlot();
    ~PreviewSlot();
    PreviewSlot(PreviewSlot&&) noexcept;
    PreviewSlot& operator=(PreviewSlot&&) noexcept;
    PreviewSlot(const PreviewSlot&) = delete;
    PreviewSlot& operator=(const PreviewSlot&) = delete;

    // Replaces the value, with or without readers, advances the version and wakes waiting
    // readers. The previous frame is let go after the value lock is released; a reader still
    // holding it keeps it alive.
    void publish(PreviewFrame frame);
    // publish, answering the previous frame's pixels when nobody holds that frame any more (so
    // the next frame can be written into pages that are already mapped), otherwise nothing.
    [[nodiscard]] std::vector<std::uint8_t> publish_and_reclaim(PreviewFrame frame);

    // A new reading handle that counts as one more reader and has seen the current version.
    PreviewReader subscribe() const;

    SharedPreviewFrame current() const;  // null before the first publication
    std::uint64_t version() const;
    std::uint64_t reader_count() const;

private:
    std::shared_ptr<detail::PreviewChannel> channel_;
};

// A reading handle. Copies count as readers of their own and start from the copied handle's seen
// version. A handle outlives the publishing side safely: it keeps the last frame and reads closed.
// A moved-from handle may only be assigned to or destroyed.
class PreviewReader {
public:
    PreviewReader(const PreviewReader& other);
    PreviewReader& operator=(const PreviewReader& other);
    PreviewReader(PreviewReader&& other) noexcept;
    PreviewReader& operator=(PreviewReader&& other) noexcept;
    ~PreviewReader();

    // The latest frame (null before the first publication); marks nothing as seen.
    SharedPreviewFrame current() const;
    // The latest frame, whose version now counts as seen.
    SharedPreviewFrame current_and_mark_seen();

    // A version newer than the one this handle has seen was published.
    bool has_changed() const;
    // Waits for a version newer than the seen one and marks it seen: true. False once the
    // publishing side is gone and everything published has been seen.
    [[nodiscard]] bool changed();

    bool is_closed() const;
    std::uint64_t seen_version() const { return seen_; }

private:
    friend class PreviewSlot;
    PreviewReader(std::shared_ptr<detail::PreviewChannel> channel, std::uint64_t seen);
    void release();

    std::shared_ptr<detail::PreviewChannel> channel_;
    std::uint64_t seen_ = 0;
};

}  // namespace corlith::image_cache
