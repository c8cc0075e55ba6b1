#pragma once

// QW_ADDRESS_SANITIZER is 1 in a build under AddressSanitizer (clang or GCC),
// else 0. Tests whose own hooks or measurements the sanitizer's allocator
// would defeat test it.
#if defined(__SANITIZE_ADDRESS__)
#define QW_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QW_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef QW_ADDRESS_SANITIZER
#define QW_ADDRESS_SANITIZER 0
#endif
