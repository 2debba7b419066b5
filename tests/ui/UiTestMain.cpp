#include "ui/UiTestSupport.h"

// Registered before main runs; gtest's own main sets it up before the first test.
static ::testing::Environment* const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new velmorant::uitest::QtEnvironment);
