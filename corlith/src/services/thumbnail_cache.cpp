#include "services/thumbnail_cache.hpp"

#include <QImageReader>

#include <algorithm>
#include <utility>

#include "async/worker.hpp"
#include "services/editor_state.hpp"

namespace corlith::services {

ThumbnailCache::ThumbnailCache(EditorState& editor, QObject* parent, qsizetype budgetBytes)
    : QObject(parent), editor_(editor), budget_(budgetBytes) {}

ThumbnailCache::~ThumbnailCache() { *alive_ = false; }

QString ThumbnailCache::keyOf(const QString& imageId, const QString& filePath) {
    // The path is part of the key: after a cleared catalog a new file can get an old id.
    return imageId + QChar(u'\n') + filePath;
}

QImage ThumbnailCache::thumbnail(const QString& imageId, const QString& filePath) {
    const QString key = keyOf(imageId, filePath);
    Slot& slot = slots_[key];
    switch (slot.status) {
        case Status::ready:
            touch(slot, key);
            return slot.image;
        case Status::loading:
        case Status::failed:
            return {};
        case Status::queued: {
            auto it = std::find_if(queue_.begin(), queue_.end(), [&](const Request& r) { return r.key == key; });
            if (it != queue_.end() && it != queue_.begin()) {
                Request r = std::move(*it);
                queue_.erase(it);
                queue_.push_front(std::move(r));
            }
            return {};
        }
        case Status::missing:
            break;
    }
    slot.status = Status::queued;
    queue_.push_front(Request{key, imageId, filePath});
    // Requests far down the queue were for rows long scrolled past: they are forgotten, and asked
    // for again if those rows come back.
    while (queue_.size() > std::size_t(kMaxQueued)) {
        slots_.remove(queue_.back().key);
        queue_.pop_back();
    }
    pump();
    return {};
}

ThumbnailCache::Status ThumbnailCache::status(const QString& imageId, const QString& filePath) const {
    auto it = slots_.constFind(keyOf(imageId, filePath));
    return it == slots_.constEnd() ? Status::missing : it->status;
}

void ThumbnailCache::clear() {
    ++generation_;
    slots_.clear();
    lru_.clear();
    queue_.clear();
    decodes_.clear();
    bytes_ = 0;
}

void ThumbnailCache::touch(Slot& slot, const QString& key) {
    if (slot.inLru) lru_.erase(slot.lru);
    lru_.push_front(key);
    slot.lru = lru_.begin();
    slot.inLru = true;
}

void ThumbnailCache::store(const QString& key, QImage image) {
    auto it = slots_.find(key);
    if (it == slots_.end()) return;
    if (image.isNull()) {
        it->status = Status::failed;
        return;
    }
    it->status = Status::ready;
    it->image = std::move(image);
    bytes_ += it->image.sizeInBytes();
    touch(*it, key);
    // The least recently asked-for leave first; the newest stays even when it alone is too large.
    while (bytes_ > budget_ && lru_.size() > 1) {
        auto victim = slots_.find(lru_.back());
        lru_.pop_back();
        if (victim == slots_.end()) continue;
        bytes_ -= victim->image.sizeInBytes();
        slots_.erase(victim);
    }
}

void ThumbnailCache::pump() {
    while (decoding_ < kMaxLoads && !decodes_.empty()) {
        Decode next = std::move(decodes_.front());
        decodes_.pop_front();
        ++decoding_;
        async::detach(decode(std::move(next)));
    }
    // Lookups stay few beyond what the decoders can take, so a fast scroll still serves the newest.
    while (lookingUp_ < kMaxLookups && decodes_.size() < std::size_t(kMaxLoads) && !queue_.empty()) {
        Request next = std::move(queue_.front());
        queue_.pop_front();
        slots_[next.key].status = Status::loading;
        ++lookingUp_;
        ++loadsStarted_;
        async::detach(lookUp(std::move(next), generation_));
    }
}

async::Future<void> ThumbnailCache::lookUp(Request request, std::uint64_t generation) {
    const std::shared_ptr<bool> alive = alive_;
    auto stored = co_await editor_.catalog().getThumbnail(request.imageId);
    if (!*alive) co_return;
    --lookingUp_;
    if (generation == generation_)
        decodes_.push_back(Decode{std::move(request), stored ? std::move(*stored) : QByteArray(), generation});
    pump();
}

async::Future<void> ThumbnailCache::decode(Decode job) {
    const std::shared_ptr<bool> alive = alive_;
    // The work is made before it is awaited: GCC 12 mishandles a capturing lambda inside co_await.
    QImage image;
    if (!job.stored.isEmpty()) {
        auto decoding = async::onWorker([bytes = std::move(job.stored)] { return decodeBytes(bytes); });
        image = co_await decoding;
        if (!*alive) co_return;
    }
    // No stored thumbnail (or an unreadable one): the file itself.
    if (image.isNull()) {
        auto reading = async::onWorker([path = job.request.filePath] { return decodeFile(path); });
        image = co_await reading;
        if (!*alive) co_return;
    }
    --decoding_;
    if (job.generation == generation_) {
        store(job.request.key, std::move(image));
        emit thumbnailReady(job.request.imageId);
    }
    pump();
}

QImage ThumbnailCache::decodeFile(const QString& path, int edge) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // Scaling in the reader lets a JPEG decode at its smallest DCT scale that covers the size.
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > edge || size.height() > edge))
        reader.setScaledSize(size.scaled(edge, edge, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull()) return {};
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage ThumbnailCache::decodeBytes(const QByteArray& bytes) {
    QImage image = QImage::fromData(bytes);
    if (image.isNull()) return {};
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace corlith::services
