#pragma once
// What a browser-driven test does when the shared browser did not start.
#include "tests/support/RequiredTool.h"

#include <gtest/gtest.h>

// Ends the running test (in a function that returns nothing): a failure under
// CI (CI=true), a skip elsewhere, each naming what is missing.
#define OX_END_WITHOUT_BROWSER(missing)                                                  \
  do {                                                                                   \
    if (::oxtest::UnderCi()) FAIL() << "the browser is missing (CI=true): " << (missing); \
    GTEST_SKIP() << "no browser: " << (missing);                                         \
  } while (0)
