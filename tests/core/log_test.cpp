#include <gtest/gtest.h>

#include "shell/MessageLog.h"

TEST(MessageLog, Placeholder) { SUCCEED(); }
