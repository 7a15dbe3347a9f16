// Every port header compiles on its own terms, and every port is an interface that its holders
// can share and release through a base pointer.
#include "application/ports/account_provider.hpp"
#include "application/ports/catalog_port.hpp"
#include "application/ports/clock.hpp"
#include "application/ports/export_port.hpp"
#include "application/ports/folder_browser_port.hpp"
#include "application/ports/import_io_port.hpp"
#include "application/ports/job_store_port.hpp"
#include "application/ports/preset_store_port.hpp"
#include "application/ports/publisher_port.hpp"
#include "application/ports/volume_lister_port.hpp"
#include "application/ports/watermark_renderer_port.hpp"
#include "application/ports/xmp_converter_port.hpp"
#include "domain/image/color_profile_port.hpp"
#include "domain/image/image_loader.hpp"

#include <gtest/gtest.h>

#include <type_traits>

namespace corlith::ports {
namespace {

// Folds the two checks over the pack with &&, so one failing port makes the whole result false.
// The virtual destructor matters because deleting a derived object through a base pointer without
// one is undefined behaviour.
template <class... Ports> constexpr bool all_interfaces() {
    return ((std::is_abstract_v<Ports> && std::has_virtual_destructor_v<Ports>) && ...);
}
// The list is kept by hand: a new port is checked once it is named here, and a failure stops the
// build.
static_assert(all_interfaces<image::ImageLoader, CatalogPort, image::ColorProfilePort, ExportPort, JobStorePort,
                             PresetStorePort, XmpConverterPort, WatermarkRendererPort, PublisherPort, FolderBrowserPort,
                             AccountProvider, ImportIoPort, VolumeListerPort, Clock>());

TEST(SystemClock, NeverGoesBack) {
    // Holding the clock as const Clock also requires now() to be callable on a const object.
    std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
    Instant before = clock->now();
    for (int i = 0; i < 1000; ++i) {
        Instant now = clock->now();
        // Two readings may be equal when the clock has not ticked between them, hence GE and not
        // GT.
        ASSERT_GE(now, before);
        before = now;
    }
}

}  // namespace
}  // namespace corlith::ports
