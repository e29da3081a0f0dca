// Export macro of the kuw library.
//
// kuw is built with hidden visibility; only declarations marked KUW_EXPORT are part of its
// shared-library interface.
#pragma once

#define KUW_EXPORT __attribute__((visibility("default")))
