/*
 * Builds a result with one request status and the same product status for each product id, in the
 * request's order.
 */
#include "update/install/NativeInstaller.h"

namespace qw::update {

NativeInstallResult uniformInstallResult(NativeInstallStatus status, std::span<std::string const> productIds,
                                         ProductInstallStatus productStatus)
{
    NativeInstallResult result {status, {}};
    result.products.reserve(productIds.size());
    for (auto const& id : productIds)
        result.products.push_back({id, productStatus});
    return result;
}

}
