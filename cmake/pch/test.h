// GoogleTest and the standard headers: for the test programs.
#pragma once
#include "stl.h"
#include <gmock/gmock.h>
#include <gtest/gtest.h>
