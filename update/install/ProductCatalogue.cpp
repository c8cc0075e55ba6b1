/*
 * Holds the built-in table of sku and product-id rows, and derives the distinct product ids from
 * it. Every product appears under its own sku and again under the bundle sku. The bundle sku is
 * never a product id, so only productId values are gathered.
 */
#include "update/install/ProductCatalogue.h"

#include <algorithm>

namespace qw::update {

// Deployment data: the products of this deployment, each under its own sku,
// and the bundle that holds them all. Rows sorted by sku, then product id.
std::array<CatalogueRow, 52> const catalogueSkuProducts {{
    CatalogueRow {"aloft", "aloft"},
    CatalogueRow {"billow", "billow"},
    CatalogueRow {"cinder", "cinder"},
    CatalogueRow {"drift", "drift"},
    CatalogueRow {"ember", "ember"},
    CatalogueRow {"fathom", "fathom"},
    CatalogueRow {"glint", "glint"},
    CatalogueRow {"halide", "halide"},
    CatalogueRow {"hollow", "hollow"},
    CatalogueRow {"isobar", "isobar"},
    CatalogueRow {"jetty", "jetty"},
    CatalogueRow {"kestrel", "kestrel"},
    CatalogueRow {"lattice", "lattice"},
    CatalogueRow {"lumen", "lumen"},
    CatalogueRow {"mica", "mica"},
    CatalogueRow {"nimbus", "nimbus"},
    CatalogueRow {"ochre", "ochre"},
    CatalogueRow {"plinth", "plinth"},
    CatalogueRow {"quarrow-works-complete", "aloft"},
    CatalogueRow {"quarrow-works-complete", "billow"},
    CatalogueRow {"quarrow-works-complete", "cinder"},
    CatalogueRow {"quarrow-works-complete", "drift"},
    CatalogueRow {"quarrow-works-complete", "ember"},
    CatalogueRow {"quarrow-works-complete", "fathom"},
    CatalogueRow {"quarrow-works-complete", "glint"},
    CatalogueRow {"quarrow-works-complete", "halide"},
    CatalogueRow {"quarrow-works-complete", "hollow"},
    CatalogueRow {"quarrow-works-complete", "isobar"},
    CatalogueRow {"quarrow-works-complete", "jetty"},
    CatalogueRow {"quarrow-works-complete", "kestrel"},
    CatalogueRow {"quarrow-works-complete", "lattice"},
    CatalogueRow {"quarrow-works-complete", "lumen"},
    CatalogueRow {"quarrow-works-complete", "mica"},
    CatalogueRow {"quarrow-works-complete", "nimbus"},
    CatalogueRow {"quarrow-works-complete", "ochre"},
    CatalogueRow {"quarrow-works-complete", "plinth"},
    CatalogueRow {"quarrow-works-complete", "quill"},
    CatalogueRow {"quarrow-works-complete", "rime"},
    CatalogueRow {"quarrow-works-complete", "sable"},
    CatalogueRow {"quarrow-works-complete", "tundra"},
    CatalogueRow {"quarrow-works-complete", "umbra"},
    CatalogueRow {"quarrow-works-complete", "vellum"},
    CatalogueRow {"quarrow-works-complete", "willow"},
    CatalogueRow {"quarrow-works-complete", "zephyr"},
    CatalogueRow {"quill", "quill"},
    CatalogueRow {"rime", "rime"},
    CatalogueRow {"sable", "sable"},
    CatalogueRow {"tundra", "tundra"},
    CatalogueRow {"umbra", "umbra"},
    CatalogueRow {"vellum", "vellum"},
    CatalogueRow {"willow", "willow"},
    CatalogueRow {"zephyr", "zephyr"},
}};

std::vector<std::string> catalogueProductIds()
{
    std::vector<std::string> ids;
    // Reserving the row count gives an upper bound of 52, while only half that many ids survive.
    ids.reserve(catalogueSkuProducts.size());
    for (auto const& row : catalogueSkuProducts)
        ids.emplace_back(row.productId);
    // Each id appears twice, once under its own sku and once under the bundle, so sorting is
    // needed to make the duplicates adjacent for std::unique.
    std::sort(ids.begin(), ids.end());
    // std::unique only shifts survivors to the front, and erase trims the tail. For example, 52
    // entries reduce to 26 ids in ascending bytewise order.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

}
