#pragma once

// Turns an approved group of staged updates into one install transaction.

#include "update/install/NativeInstaller.h"

#include <cstdint>
#include <vector>

namespace qw::update {

// Outcome of an apply or a retry. kind: 0 deferred (a product is still in
// use), 2 elevation required, 3 failed, 4 installed; detail: the reason code
// of a failure; products: the installer's per-product results, empty when no
// installer ran.
struct ApplyResult
{
    std::int32_t kind = 3;
    std::int32_t detail = 0;
    std::vector<ProductInstallResult> products;
};

}
