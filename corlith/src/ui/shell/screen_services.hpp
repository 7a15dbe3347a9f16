// What the editor screen hands to the panels it places: the state objects of the process and the
// file dialogs. Every member outlives the screen.
#pragma once

namespace corlith::services {
class DialogService;
class EditorState;
class ImportState;
class ThumbnailCache;
}  // namespace corlith::services

namespace corlith::ui {

struct ScreenServices {
    services::EditorState& editor;
    services::ImportState& imports;
    services::DialogService& dialogs;
    services::ThumbnailCache& thumbnails;
};

}  // namespace corlith::ui
