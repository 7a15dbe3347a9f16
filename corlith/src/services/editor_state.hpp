// EditorState: the UI's one change-notifying mirror of the core's editor, provided to every
// screen. This holds what start-up and the profiling run need: initialising the core's editor
// once per process, the start-up failure text, and opening and closing an image.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <expected>
#include <optional>

#include "async/future.hpp"

namespace corlith::services {

// What a state method passes on when it fails: the error's text.
template <class T>
using Outcome = std::expected<T, QString>;

// The first run of decimal digits in an id text ("img_0042" is 42; no digits is 0); none when the
// digits do not fit in 64 bits.
std::optional<std::uint64_t> parseNumericId(const QString& text);

class EditorState : public QObject {
    Q_OBJECT
public:
    explicit EditorState(QObject* parent = nullptr);

    const std::optional<QString>& initError() const { return initError_; }
    const std::optional<QString>& activeImageId() const { return activeImageId_; }
    const std::optional<QString>& fileName() const { return fileName_; }
    bool hasImage() const { return hasImage_; }
    bool isProcessing() const { return isProcessing_; }

    // Calls the core's init_editor with the database path, once per process (the first success
    // counts for every instance). Its failure is passed on.
    async::Future<Outcome<void>> initialize(QString dbPath);

    // Stores the start-up failure text (an empty text clears it) and notifies.
    void setInitError(const QString& text);

    // Opens the image in the core and takes its id and file name. Reports and passes on a failure.
    async::Future<Outcome<void>> openImage(QString path);
    // Releases the open image in the core and forgets it; does nothing when none is open.
    async::Future<void> closeActiveImage();
    // The core's release_image for the numeric id in the text.
    async::Future<Outcome<bool>> releaseImage(QString imageId);

signals:
    void changed();

private:
    void setProcessing(bool busy);

    std::optional<QString> initError_;
    std::optional<QString> activeImageId_;
    std::optional<QString> fileName_;
    bool hasImage_ = false;
    bool isProcessing_ = false;
};

}  // namespace corlith::services
