// GoogleTest, Qt and the standard headers: for the test programs of the
// window code.
#pragma once
#include "qt.h"
#include <gmock/gmock.h>
#include <gtest/gtest.h>
