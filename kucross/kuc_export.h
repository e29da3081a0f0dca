// Export macro of the kucross library.
//
// kucross is built with hidden visibility; only declarations marked KUC_EXPORT are part of
// its shared-library interface.
#pragma once

#define KUC_EXPORT __attribute__((visibility("default")))
