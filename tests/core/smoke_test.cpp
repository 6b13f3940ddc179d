/*
 * Starts a fresh station and checks its status reply over HTTP before setup.
 */
#include <gtest/gtest.h>

#include "support/test_station.h"

using namespace tvltest;

TEST(Smoke, StatusOverRealHttp) {
  TestStation st;
  Reply r = st.get("/api/status");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["version"], "1.5.4");
  EXPECT_EQ(r.json()["configured"], false);
}
