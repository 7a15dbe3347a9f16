// The timed profiling run: options on the command line that open (and close) images one after
// another through EditorState, with each step appended to a marker file.
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>

#include "async/future.hpp"
#include "services/editor_state.hpp"

namespace corlith::app {

using services::Outcome;

struct ProfilingOptions {
    std::optional<QString> open;    // "--profile-open": the one image of each cycle
    std::optional<QString> folder;  // "--profile-folder": its supported images instead
    std::int64_t openDelayMs = 0;   // "--profile-open-delay"
    std::int64_t closeAfterMs = 0;  // "--profile-close-after"; below 1: never close
    std::int64_t repeat = 1;        // "--profile-repeat"
    std::optional<QString> marker;  // "--profile-marker"

    // A run is made when an image or a folder is named.
    bool requested() const { return open || folder; }
};

// The argument after the first one equal to `name` (whatever it is); none when `name` is absent or
// the last argument.
std::optional<QString> argAfter(const QStringList& args, const QString& name);

// argAfter parsed as an optionally signed decimal integer, or hexadecimal after "0x"; `fallback`
// when the option is absent or its value is not such an integer.
std::int64_t intArg(const QStringList& args, const QString& name, std::int64_t fallback);

// The lower-cased path ends with a supported image extension.
bool isSupportedImage(const QString& path);

ProfilingOptions readProfilingOptions(const QStringList& args);

// Local time as YYYY-MM-DDTHH:MM:SS.mmm, with three more digits when the microseconds under the
// millisecond are not zero; no zone.
QString markerTimestamp(std::chrono::system_clock::time_point t);

// The images of a run, in order: the folder's supported files (links to files count), in the order
// the folder lists them, else the one image.
QStringList profilingImages(const ProfilingOptions& options);

// Opens (and closes) the images cycle by cycle; an open that fails ends the run with its error.
async::Future<Outcome<void>> runProfiling(ProfilingOptions options, services::EditorState& editor);

}  // namespace corlith::app
