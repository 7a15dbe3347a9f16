#include "ui/library/presets_panel.hpp"

#include <QEnterEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

#include "services/debug_console.hpp"
#include "services/editor_state.hpp"
#include "ui/kit/icon_button.hpp"
#include "ui/kit/kit_assets.hpp"
#include "ui/kit/search_field.hpp"
#include "ui/kit/snack_bar.hpp"
#include "ui/library/library_widgets.hpp"

namespace corlith::ui {

using models::BuiltInPreset;

const std::vector<BuiltInPreset>& builtInPresets() {
    static const std::vector<BuiltInPreset> presets{
        {"cinematic_teal_orange", "Teal & Orange", "Cinematic", "Hollywood blockbuster dual-tone contrast",
         {{"cg_shadows_hue", 210.0}, {"cg_shadows_saturation", 45.0}, {"cg_highlights_hue", 35.0},
          {"cg_highlights_saturation", 45.0}, {"contrast", 12.0}, {"vibrance", 15.0}}},
        {"cinematic_cyber_neon", "Cyberpunk Neon", "Cinematic", "Electric magenta shadows with neon cyan highlights",
         {{"cg_shadows_hue", 310.0}, {"cg_shadows_saturation", 50.0}, {"cg_highlights_hue", 185.0},
          {"cg_highlights_saturation", 50.0}, {"clarity", 25.0}, {"contrast", 10.0}}},
        {"cinematic_emerald", "Emerald Forest", "Cinematic", "Deep forest green shadows and golden highlights",
         {{"cg_shadows_hue", 150.0}, {"cg_shadows_saturation", 40.0}, {"cg_highlights_hue", 40.0},
          {"cg_highlights_saturation", 30.0}, {"temperature", -5.0}, {"shadows", 10.0}}},
        {"portrait_golden_hour", "Golden Hour Glow", "Portrait", "Warm sunset radiance with soft skin tones",
         {{"temperature", 14.0}, {"tint", 4.0}, {"highlights", -15.0}, {"shadows", 20.0}, {"vibrance", 12.0},
          {"clarity", -8.0}}},
        {"portrait_clean_studio", "Clean Studio Soft", "Portrait", "Softened shadows and balanced contrast for studio skin",
         {{"contrast", -5.0}, {"highlights", -10.0}, {"shadows", 25.0}, {"clarity", -5.0}, {"vibrance", 8.0}}},
        {"film_pastel_japan", "Pastel Japanese Film", "Film & Vintage", "Airy, low contrast pastel aesthetic",
         {{"contrast", -18.0}, {"blacks", 22.0}, {"highlights", -20.0}, {"shadows", 30.0}, {"temperature", -4.0},
          {"tint", 6.0}, {"vibrance", -5.0}}},
        {"film_timeless_bw", "Timeless Monolith B&W", "Film & Vintage", "High drama black and white with deep blacks",
         {{"saturation", -100.0}, {"contrast", 30.0}, {"blacks", -15.0}, {"whites", 15.0}, {"clarity", 20.0}}},
        {"film_moody_earth", "Moody Earth & Coffee", "Film & Vintage", "Rich brown tones, muted greens, and crushed highlights",
         {{"temperature", 10.0}, {"tint", -5.0}, {"contrast", 15.0}, {"highlights", -30.0}, {"shadows", 15.0},
          {"cg_shadows_hue", 35.0}, {"cg_shadows_saturation", 30.0}}},
    };
    return presets;
}

std::vector<PresetSection> filterBuiltInPresets(const QString& query) {
    std::vector<PresetSection> out;
    const QString needle = query.toLower();
    for (const BuiltInPreset& p : builtInPresets()) {
        if (!needle.isEmpty() && !p.name.toLower().contains(needle)) continue;
        auto at = std::find_if(out.begin(), out.end(), [&](const PresetSection& s) { return s.category == p.category; });
        if (at == out.end()) at = out.insert(out.end(), PresetSection{p.category, {}});
        at->presets.push_back(&p);
    }
    return out;
}

QString xmpPresetName(const QString& fileName) {
    static const QRegularExpression suffix(QStringLiteral("\\.(xmp|xml)$"), QRegularExpression::CaseInsensitiveOption);
    QString name = fileName;
    name.remove(suffix);
    return name;
}

// ---- rows ----

namespace {
constexpr int kMargin = 8;

QStringList categories() {
    QStringList out;
    for (const BuiltInPreset& p : builtInPresets())
        if (!out.contains(p.category)) out << p.category;
    return out;
}
}  // namespace

// A section's header: chevron (down while open), name, and the number of rows it holds.
class PresetSectionHeader : public HoverButton {
public:
    PresetSectionHeader(const QString& name, QWidget* parent) : HoverButton(parent), name_(name) {
        setObjectName(QStringLiteral("presets_section_") + name);
        setAccessibleName(name);
        setFixedHeight(vorn::kSectionHeaderHeight);
    }
    void present(int count, bool open) {
        if (count == count_ && open == open_) return;
        count_ = count;
        open_ = open;
        update();
    }
    int count() const { return count_; }
    bool isOpen() const { return open_; }
    const QString& name() const { return name_; }

protected:
    void paintEvent(QPaintEvent*) override {
        const VornuiTheme theme = VornuiTheme::of(this);
        QPainter p(this);
        if (underMouse() || hasFocus()) p.fillRect(rect(), toColor(theme.hover));
        p.setPen(toColor(theme.mutedForeground));
        p.setFont(vorn::iconFont(14));
        p.drawText(QRect(kMargin, 0, 16, height()), Qt::AlignCenter,
                   vorn::glyphText(open_ ? glyph::kChevronDown : glyph::kChevronRight));
        p.setFont(vorn::textFont(11, 600));
        p.setPen(toColor(theme.foreground));
        p.drawText(QRect(kMargin + 22, 0, width() - 70, height()), Qt::AlignLeft | Qt::AlignVCenter, name_);
        p.setPen(toColor(theme.mutedForeground));
        p.setFont(vorn::textFont(10, 500));
        p.drawText(QRect(0, 0, width() - kMargin - 4, height()), Qt::AlignRight | Qt::AlignVCenter, QString::number(count_));
        p.fillRect(QRect(0, height() - 1, width(), 1), toColor(vorn::kSubtleLine));
    }

private:
    QString name_;
    int count_ = -1;
    bool open_ = false;
};

// A built-in look: previews while hovered, applies on a click.
class BuiltInPresetRow : public QAbstractButton {
public:
    BuiltInPresetRow(const BuiltInPreset& preset, services::EditorState& editor, QWidget* parent)
        : QAbstractButton(parent), preset_(preset), editor_(editor) {
        setObjectName(QStringLiteral("preset_") + preset.id);
        setAccessibleName(preset.name);
        setToolTip(preset.description);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setFixedHeight(preset.description.isEmpty() ? 32 : 44);
        connect(this, &QAbstractButton::clicked, this,
                [this] { async::detach(editor_.image().adjustTone(preset_.settings, QStringLiteral("Apply Preset"))); });
    }
    const BuiltInPreset& preset() const { return preset_; }
    bool previewing() const { return previewing_; }

protected:
    void paintEvent(QPaintEvent*) override {
        const VornuiTheme theme = VornuiTheme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (previewing_ || hasFocus()) {
            p.setPen(Qt::NoPen);
            p.setBrush(toColor(theme.hover));
            p.drawRoundedRect(QRectF(rect()).adjusted(4, 1, -4, -1), vorn::kControlRadius, vorn::kControlRadius);
        }
        p.setPen(toColor(theme.accent));
        p.setFont(vorn::iconFont(14));
        p.drawText(QRect(kMargin + 4, 0, 16, 32), Qt::AlignCenter, vorn::glyphText(glyph::kSparkles));
        const int x = kMargin + 28;
        const QFont title = vorn::textFont(12, 500);
        p.setFont(title);
        p.setPen(toColor(isEnabled() ? theme.foreground : theme.mutedForeground));
        const QRect titleRect(x, preset_.description.isEmpty() ? 0 : 5, width() - x - kMargin, preset_.description.isEmpty() ? 32 : 18);
        p.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(title).elidedText(preset_.name, Qt::ElideRight, titleRect.width()));
        if (!preset_.description.isEmpty()) {
            const QFont small = vorn::textFont(10);
            p.setFont(small);
            p.setPen(toColor(theme.mutedForeground));
            const QRect d(x, 23, width() - x - kMargin, 16);
            p.drawText(d, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(small).elidedText(preset_.description, Qt::ElideRight, d.width()));
        }
    }
    void enterEvent(QEnterEvent* e) override {
        startPreview();
        QAbstractButton::enterEvent(e);
    }
    void leaveEvent(QEvent* e) override {
        endPreview();
        QAbstractButton::leaveEvent(e);
    }
    // A row hidden under the pointer (a search) gets no leave: the picture goes back all the same.
    void hideEvent(QHideEvent* e) override {
        endPreview();
        QAbstractButton::hideEvent(e);
    }

private:
    void startPreview() {
        // Without an image (the row is disabled) there is nothing to preview on.
        if (previewing_ || !isEnabled()) return;
        previewing_ = true;
        editor_.image().previewPreset(preset_.settings);
        update();
    }
    void endPreview() {
        if (!previewing_) return;
        previewing_ = false;
        editor_.image().endPresetPreview();
        update();
    }

    const BuiltInPreset& preset_;
    services::EditorState& editor_;
    bool previewing_ = false;
};

// A user preset: applies on a click; its trash button asks before deleting it.
class UserPresetRow : public HoverButton {
public:
    UserPresetRow(PresetsPanel* panel, services::EditorState& editor, QWidget* parent)
        : HoverButton(parent), editor_(editor),
          delete_(new VornIconButton(glyph::kTrash, QStringLiteral("Delete preset"), this)) {
        setFixedHeight(32);
        delete_->setGlyphSize(13);
        delete_->setInsets({4, 4, 4, 4});
        delete_->setMinimumBoxSize({24, 24});
        delete_->setAccessibleName(QStringLiteral("Delete preset"));
        delete_->resize(delete_->sizeHint());
        // The row stays enabled without an image, for its delete button; applying needs one.
        connect(this, &QAbstractButton::clicked, this, [this] {
            if (editor_.image().hasImage()) async::detach(editor_.presets().applyUserPreset(id_));
        });
        connect(delete_, &QAbstractButton::clicked, this,
                [this, panel] { async::detach(panel->deleteUserPreset(id_, name_)); });
    }
    void present(std::int64_t id, const QString& name) {
        if (id == id_ && name == name_) return;
        id_ = id;
        name_ = name;
        setObjectName(QStringLiteral("preset_user_") + QString::number(id));
        delete_->setObjectName(QStringLiteral("preset_delete_") + QString::number(id));
        setAccessibleName(name);
        update();
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        delete_->move(width() - kMargin - delete_->width(), (height() - delete_->height()) / 2);
    }
    void paintEvent(QPaintEvent*) override {
        const VornuiTheme theme = VornuiTheme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse() || hasFocus()) {
            p.setPen(Qt::NoPen);
            p.setBrush(toColor(theme.hover));
            p.drawRoundedRect(QRectF(rect()).adjusted(4, 1, -4, -1), vorn::kControlRadius, vorn::kControlRadius);
        }
        p.setPen(toColor(theme.mutedForeground));
        p.setFont(vorn::iconFont(14));
        p.drawText(QRect(kMargin + 4, 0, 16, height()), Qt::AlignCenter, vorn::glyphText(libglyph::kBookmark));
        const QFont title = vorn::textFont(12, 500);
        p.setFont(title);
        p.setPen(toColor(editor_.image().hasImage() ? theme.foreground : theme.mutedForeground));
        const QRect r(kMargin + 28, 0, width() - kMargin - 28 - 36, height());
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(title).elidedText(name_, Qt::ElideRight, r.width()));
    }

private:
    services::EditorState& editor_;
    VornIconButton* delete_;
    std::int64_t id_ = -1;
    QString name_;
};

// ---- the panel ----

namespace {

async::Future<QStringList> chooseXmpFiles(QWidget* context) {
    auto* dialog = new QFileDialog(context ? context->window() : nullptr, QStringLiteral("Import .XMP"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    // Some desktops' dialogs match patterns case-sensitively; camera software often writes capitals.
    dialog->setNameFilter(QStringLiteral("XMP presets (*.xmp *.xml *.XMP *.XML)"));
    auto promise = std::make_shared<async::Promise<QStringList>>();
    auto done = std::make_shared<bool>(false);
    auto f = promise->future();
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, promise, done](int result) {
        if (*done) return;
        *done = true;
        promise->set(result == QDialog::Accepted ? dialog->selectedFiles() : QStringList());
    });
    QObject::connect(dialog, &QObject::destroyed, [promise, done] {
        if (*done) return;
        *done = true;
        promise->set(QStringList());
    });
    dialog->open();
    return f;
}

}  // namespace

PresetsPanel::PresetsPanel(services::EditorState& editor, QWidget* parent)
    : QWidget(parent), editor_(editor), chooser_(chooseXmpFiles) {
    setObjectName(QStringLiteral("presets_panel"));
    setAccessibleName(QStringLiteral("Presets"));
    for (const QString& c : categories()) expanded_.insert(c);
    expanded_.insert(kUserSection);

    importXmp_ = new LibraryButton(QStringLiteral("Import .XMP"), LibraryButton::Look::outlined, libglyph::kFileInput, this);
    importXmp_->setObjectName(QStringLiteral("presets_import_xmp"));
    save_ = new LibraryButton(QStringLiteral("Save Preset"), LibraryButton::Look::filled, glyph::kPlus, this);
    save_->setObjectName(QStringLiteral("presets_save"));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(importXmp_, 1);
    buttons->addWidget(save_, 1);

    search_ = new VornSearchField(QStringLiteral("Search presets..."), this);
    search_->lineEdit()->setObjectName(QStringLiteral("presets_search"));

    QWidget* divider = makeDivider(this);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("presets_sections"));
    QPalette bg = content->palette();
    bg.setColor(QPalette::Window, toColor(VornuiTheme::of(this).panel));
    content->setPalette(bg);
    content->setAutoFillBackground(true);
    scroll->setWidget(content);
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(0, 4, 0, 8);
    column_->setSpacing(2);

    for (const QString& c : categories()) {
        auto* header = new PresetSectionHeader(c, content);
        connect(header, &QAbstractButton::clicked, this, [this, c] { toggleSection(c); });
        column_->addWidget(header);
        builtInHeaders_.push_back(header);
        for (const BuiltInPreset& p : builtInPresets()) {
            if (p.category != c) continue;
            auto* row = new BuiltInPresetRow(p, editor_, content);
            column_->addWidget(row);
            builtInRows_.push_back(row);
        }
    }
    userHeader_ = new PresetSectionHeader(kUserSection, content);
    connect(userHeader_, &QAbstractButton::clicked, this, [this] { toggleSection(kUserSection); });
    column_->addWidget(userHeader_);
    userColumn_ = new QVBoxLayout;
    userColumn_->setSpacing(2);
    column_->addLayout(userColumn_);
    column_->addStretch(1);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* top = new QVBoxLayout;
    top->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    top->setSpacing(8);
    top->addLayout(buttons);
    top->addWidget(search_);
    outer->addLayout(top);
    outer->addWidget(divider);
    outer->addWidget(scroll, 1);

    connect(importXmp_, &QAbstractButton::clicked, this, [this] { async::detach(importXmp()); });
    connect(save_, &QAbstractButton::clicked, this, [this] { async::detach(saveCurrentPreset()); });
    connect(search_, &VornSearchField::changed, this, [this](const QString& text) {
        query_ = text;
        relayout();
    });
    connect(&editor_.image(), &services::ImageState::imageChanged, this, &PresetsPanel::sync);
    connect(&editor_.presets(), &services::PresetsState::presetsChanged, this, &PresetsPanel::syncUserPresets);
    sync();
    relayout();
}

PresetsPanel::~PresetsPanel() = default;

void PresetsPanel::sync() {
    // Looks apply to the open image: without one they cannot be applied or saved.
    const bool image = editor_.image().hasImage();
    if (save_->isEnabled() != image) {
        save_->setEnabled(image);
        for (BuiltInPresetRow* row : builtInRows_) row->setEnabled(image);
        for (UserPresetRow* row : userRows_) row->update();
    }
    syncUserPresets();
}

void PresetsPanel::syncUserPresets() {
    std::vector<std::pair<std::int64_t, QString>> now;
    for (const models::PresetSummary& p : editor_.presets().userPresets()) now.emplace_back(p.presetId, p.name);
    if (now == shownUser_) return;
    shownUser_ = std::move(now);
    QWidget* content = userHeader_->parentWidget();
    while (userRows_.size() < shownUser_.size()) {
        auto* row = new UserPresetRow(this, editor_, content);
        userColumn_->addWidget(row);
        userRows_.push_back(row);
    }
    while (userRows_.size() > shownUser_.size()) {
        delete userRows_.back();
        userRows_.pop_back();
    }
    for (std::size_t i = 0; i < shownUser_.size(); ++i) userRows_[i]->present(shownUser_[i].first, shownUser_[i].second);
    relayout();
}

void PresetsPanel::relayout() {
    const std::vector<PresetSection> sections = filterBuiltInPresets(query_);
    for (PresetSectionHeader* header : builtInHeaders_) {
        auto at = std::find_if(sections.begin(), sections.end(), [&](const PresetSection& s) { return s.category == header->name(); });
        const int count = at == sections.end() ? 0 : int(at->presets.size());
        header->present(count, expanded_.contains(header->name()));
        header->setVisible(count > 0);
    }
    for (BuiltInPresetRow* row : builtInRows_) {
        const QString& category = row->preset().category;
        bool kept = false;
        for (const PresetSection& s : sections)
            if (s.category == category)
                kept = std::find(s.presets.begin(), s.presets.end(), &row->preset()) != s.presets.end();
        row->setVisible(kept && expanded_.contains(category));
    }
    const int users = int(userRows_.size());
    userHeader_->present(users, expanded_.contains(kUserSection));
    userHeader_->setVisible(users > 0);
    for (UserPresetRow* row : userRows_) row->setVisible(expanded_.contains(kUserSection));
}

void PresetsPanel::toggleSection(const QString& name) {
    if (!expanded_.remove(name)) expanded_.insert(name);
    relayout();
}

async::Future<void> PresetsPanel::saveCurrentPreset() {
    const QPointer<PresetsPanel> self(this);
    TextRequest ask;
    ask.title = QStringLiteral("Save as Preset");
    ask.label = QStringLiteral("Preset Name");
    ask.hint = QStringLiteral("e.g. My Favorite Teal");
    ask.confirmLabel = QStringLiteral("Save");
    ask.fieldKey = QStringLiteral("preset_name");
    ask.confirmKey = QStringLiteral("preset_save_confirm");
    auto name = co_await askText(this, std::move(ask));
    if (!self || !name || name->isEmpty()) co_return;
    auto saved = co_await editor_.presets().saveCurrentAsPreset(*name);
    if (!self || !saved) co_return;
    VornSnackBar::show(this, QStringLiteral("Saved preset \"") + *name + QStringLiteral("\""));
}

async::Future<void> PresetsPanel::deleteUserPreset(std::int64_t presetId, QString name) {
    const QPointer<PresetsPanel> self(this);
    ConfirmRequest ask;
    ask.title = QStringLiteral("Delete Preset?");
    ask.text = QStringLiteral("This deletes the preset \"") + name + QStringLiteral("\". It cannot be undone.");
    ask.confirmLabel = QStringLiteral("Delete");
    ask.confirmKey = QStringLiteral("preset_delete_confirm");
    const bool yes = co_await askConfirm(this, std::move(ask));
    if (!self || !yes) co_return;
    co_await editor_.presets().deleteUserPreset(presetId);
}

async::Future<void> PresetsPanel::importXmp() {
    const QPointer<PresetsPanel> self(this);
    auto chosen = chooser_(this);
    const QStringList files = co_await std::move(chosen);
    if (!self || files.isEmpty()) co_return;
    int imported = 0;
    for (const QString& path : files) {
        const QString fileName = QFileInfo(path).fileName();
        auto fail = [&](const QString& error) {
            debugLog(QStringLiteral("Failed to import ") + fileName + QStringLiteral(": ") + error);
        };
        QFile file(path);
        // A large file chosen by mistake is not read into memory.
        if (QFileInfo(path).size() > kMaxXmpFileBytes) {
            fail(QStringLiteral("the file is larger than 8 MiB"));
            continue;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            fail(file.errorString());
            continue;
        }
        const QString text = QString::fromUtf8(file.read(kMaxXmpFileBytes + 1));
        file.close();
        auto done = co_await editor_.presets().importXmpPreset(xmpPresetName(fileName), text);
        if (!self) co_return;
        if (!done) {
            fail(done.error());
            continue;
        }
        ++imported;
    }
    if (imported == 0) co_return;
    VornSnackBar::show(this, QStringLiteral("Successfully imported ") + QString::number(imported) + QStringLiteral(" XMP preset(s)"),
                       vorn::kSnackBarMs, VornuiTheme::of(this).accent);
    co_await editor_.presets().refreshUserPresets();
}

}  // namespace corlith::ui
