#include "sdk/ovx_fernix_types/diagnostic.hpp"
#include <gtest/gtest.h>
TEST(X,Y){}
