// Compiled once and reused by the test programs (tests/CMakeLists.txt):
// GoogleTest and the standard headers most tests include cost more compile
// time than most test files themselves. Tests still include what they use.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>
