// ThumbnailCache: the thumbnails of catalog entries for the lists that show them (the catalog rows,
// the filmstrip). A thumbnail is the catalog's stored one, so a RAW file gets its picture, else the
// file itself decoded at thumbnail size (a JPEG at the DCT scale that covers it); decoding runs off
// the UI thread. Thumbnails stay in a cache bounded in bytes, the least recently asked-for leaving
// first.
//
// A list asks for what it paints: a miss queues a load and `thumbnailReady` follows when it
// arrives. The newest request is served first, few loads run at a time and the queue is bounded,
// so a list scrolled fast loads what is on screen now rather than everything it passed (what it
// passed is asked for again if it comes back into view). A load first asks the core for the stored
// thumbnail, then decodes; the asking does not hold a decode slot, so the decoders never wait on a
// round trip to the core.
//
// Every method runs on the UI thread; loads that finish after the cache has gone are dropped.
#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <list>
#include <memory>

#include "async/future.hpp"

namespace corlith::services {

class EditorState;

class ThumbnailCache : public QObject {
    Q_OBJECT
public:
    // The long edge of a thumbnail decoded from its file, the size the catalog stores them at.
    static constexpr int kEdge = 160;
    static constexpr qsizetype kDefaultBudgetBytes = qsizetype(64) * 1024 * 1024;
    // Decodes under way at once, each on a thread of its own.
    static constexpr int kMaxLoads = 3;
    // Questions to the core for stored thumbnails under way at once, ahead of the decodes.
    static constexpr int kMaxLookups = 8;
    static constexpr int kMaxQueued = 256;

    enum class Status { missing, queued, loading, ready, failed };

    explicit ThumbnailCache(EditorState& editor, QObject* parent = nullptr,
                            qsizetype budgetBytes = kDefaultBudgetBytes);
    ~ThumbnailCache() override;

    // The entry's thumbnail when it is cached, else a null image; a miss queues a load (moved to the
    // front when it is queued already). An entry whose load failed stays failed until `clear`.
    QImage thumbnail(const QString& imageId, const QString& filePath);
    Status status(const QString& imageId, const QString& filePath) const;
    // Forgets every thumbnail and queued load (a cleared catalog can give its ids to new files).
    void clear();

    // What the cache holds and has done, for the lists' tests and benchmarks.
    qsizetype cachedBytes() const { return bytes_; }
    int loadsStarted() const { return loadsStarted_; }

    // The thumbnail of a file decoded on the calling thread: long edge `edge`, upright, premultiplied
    // ARGB; null when the file cannot be read as an image.
    static QImage decodeFile(const QString& path, int edge = kEdge);
    // The same for encoded bytes (the catalog's stored thumbnails).
    static QImage decodeBytes(const QByteArray& bytes);

signals:
    void thumbnailReady(const QString& imageId);

private:
    struct Slot {
        Status status = Status::missing;
        QImage image;
        std::list<QString>::iterator lru;
        bool inLru = false;
    };
    struct Request {
        QString key;
        QString imageId;
        QString filePath;
    };
    // A load whose stored thumbnail has been asked for: its bytes (empty when there were none).
    struct Decode {
        Request request;
        QByteArray stored;
        std::uint64_t generation;
    };

    static QString keyOf(const QString& imageId, const QString& filePath);
    void touch(Slot& slot, const QString& key);
    void store(const QString& key, QImage image);
    void pump();
    async::Future<void> lookUp(Request request, std::uint64_t generation);
    async::Future<void> decode(Decode job);

    EditorState& editor_;
    const qsizetype budget_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QHash<QString, Slot> slots_;
    std::list<QString> lru_;  // most recently asked-for first
    std::deque<Request> queue_;  // newest first
    std::deque<Decode> decodes_;  // in the order their lookups ended
    qsizetype bytes_ = 0;
    int lookingUp_ = 0;
    int decoding_ = 0;
    int loadsStarted_ = 0;
    std::uint64_t generation_ = 0;
};

}  // namespace corlith::services
