// The XMP writer's steps: the attributes of a settings record, the notes on what the packet
// converts or cannot carry, and the packet text around the attributes.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "xmp/xmp_adapter.hpp"

namespace corlith::xmp {

// Qualified name ("crs:Exposure") and value text, unescaped.
using Attribute = std::pair<std::string, std::string>;

// The vocabulary's attributes in writing order: tone rows, point curve, HSL, detail, lens, crop,
// straighten, then rating, label, rights and description.
std::vector<Attribute> settings_attributes(const edit::EditSettings& settings);

// Appends the string members kept from an earlier import ("crs:", "xmp:", "dc:" names) that the
// packet can hold; each of the others gets an "unsupported" note instead.
void add_kept_attributes(const edit::EditSettings& settings, std::vector<Attribute>& attrs, XmpReport& report);

// The notes on the settings themselves: the point curve's change of scale and what the subset
// cannot carry (flips, flag, keywords, local masks).
void add_settings_notes(const edit::EditSettings& settings, XmpReport& report);

// The packet: one rdf:Description with the attributes, names and values escaped.
std::string xmp_packet(std::span<const Attribute> attrs);

}  // namespace corlith::xmp
