// ImportState: the change-notifying state of camera and card import, provided to every screen
// beside EditorState. Start-up awaits its initialisation, which restores the unfinished import
// jobs in the core and lists them.
#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <vector>

#include "async/future.hpp"
#include "models/api_records.hpp"

namespace corlith::services {

class ImportState : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPollInterval{150};

    explicit ImportState(QObject* parent = nullptr);

    const std::vector<models::ImportVolumeDto>& volumes() const { return volumes_; }
    const std::vector<models::JobStateDto>& jobs() const { return jobs_; }
    const QString& destinationTemplate() const { return destinationTemplate_; }

    // Reports its failures on the debug console and never fails.
    async::Future<void> initialize();

signals:
    void changed();

private:
    std::vector<models::ImportVolumeDto> volumes_;
    std::vector<models::JobStateDto> jobs_;
    QString destinationTemplate_ = QStringLiteral("{date}/{base_name}.{ext}");
};

}  // namespace corlith::services
