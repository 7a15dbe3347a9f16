#include "presets/preset_package.hpp"

#include "domain/json/record.hpp"

namespace corlith::json {

// The settings member is read by the edit record's own codec, straight from the text: object form
// only, schema_version required with no upper bound, repeated names refused at every level, unknown
// top-level members kept.
template <> struct Record<ports::InternalPreset> {
    static constexpr std::string_view name = "InternalPreset";
    static constexpr auto fields = std::tuple{
        field<&ports::InternalPreset::preset_id>("preset_id"),
        field<&ports::InternalPreset::name>("name"),
        field<&ports::InternalPreset::settings>("settings"),
        field<&ports::InternalPreset::created_at>("created_at"),
        field<&ports::InternalPreset::updated_at>("updated_at"),
    };
};

// The trailing three are defaulted (not optional) so that a shorter positional form still reads;
// null still reads as absent for the two optional ones.
template <> struct Record<ports::PresetPackage> {
    static constexpr std::string_view name = "PresetPackage";
    static constexpr auto fields = std::tuple{
        field<&ports::PresetPackage::schema_version>("schema_version"),
        field<&ports::PresetPackage::preset>("preset"),
        field<&ports::PresetPackage::migration_log>("migration_log", Presence::Defaulted),
        field<&ports::PresetPackage::xmp>("xmp", Presence::Defaulted),
        field<&ports::PresetPackage::preview>("preview", Presence::Defaulted),
    };
};

}  // namespace corlith::json

namespace corlith::presets {

std::expected<std::string, std::string> serialize_preset_package(const PresetPackage& package) {
    return json::write_text(package);
}

std::expected<PresetPackage, std::string> parse_preset_package_json(std::string_view text) {
    return json::read_text<PresetPackage>(text);
}

}  // namespace corlith::presets
