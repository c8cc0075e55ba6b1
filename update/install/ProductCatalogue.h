#pragma once

// The product catalogue built into the service, the native installer and the
// install agent: the only product ids any of them acts for. Every product has
// a row under its own sku, and the bundle sku has one row per product; the
// maker's common package is not a catalogue product.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace qw::update {

struct CatalogueRow
{
    std::string_view sku;
    std::string_view productId;
};

extern std::array<CatalogueRow, 52> const catalogueSkuProducts;

// The distinct product ids of the catalogue, ascending bytewise.
std::vector<std::string> catalogueProductIds();

}
