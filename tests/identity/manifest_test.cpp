// The two install manifests, byte for byte.
#include <gtest/gtest.h>

#include "support/test_station.h"

using namespace tvltest;

namespace {

// v is either empty or a ready-made "&v=..." piece, pasted after the size. The 512 picture is
// listed twice, the second time as maskable. Keys are in alphabetical order within each object,
// and the comparison depends on that.
std::string icons(const std::string& v) {
  return "\"icons\":[{\"sizes\":\"192x192\",\"src\":\"api/icon?s=192" + v +
         "\",\"type\":\"image/png\"},{\"sizes\":\"512x512\",\"src\":\"api/icon?s=512" + v +
         "\",\"type\":\"image/png\"},{\"purpose\":\"maskable\",\"sizes\":\"512x512\",\"src\":\"api/icon?s=512" + v +
         "\",\"type\":\"image/png\"}]";
}

// Builds the expected text without escaping, so the arguments must not hold quotes or backslashes.
// page serves as both id and start_url, and the closing line feed belongs to the compared text.
std::string manifest(const std::string& name, const std::string& shortName, const std::string& desc,
                     const std::string& page, const std::string& v) {
  return "{\"background_color\":\"#f3eff7\",\"description\":\"" + desc + "\",\"display\":\"standalone\"," +
         icons(v) + ",\"id\":\"" + page + "\",\"name\":\"" + name + "\",\"scope\":\"./\",\"short_name\":\"" +
         shortName + "\",\"start_url\":\"" + page + "\",\"theme_color\":\"#6a2ee8\"}\n";
}

}  // namespace

TEST(Manifests, ExactTextBeforeAndAfterSetup) {
  TestStation st;
  struct Case {
    const char* path;
    std::string body;
  };
  auto check = [&](const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.path);
      Reply r = st.get(c.path);
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.headers["Content-Type"], "application/manifest+json; charset=utf-8");
      EXPECT_EQ(r.headers["Cache-Control"], "no-cache");
      EXPECT_EQ(r.body, c.body);
    }
  };
  // Before setup the name is the default, the description is empty and the icon links have no
  // version.
  check({
      {"/manifest.webmanifest", manifest("Tavrilo", "Tavrilo", "", "./", "")},
      {"/console.webmanifest", manifest("Tavrilo · Console", "Tavrilo", "", "./console.html", "")},
  });

  std::string token = st.setUp("correct horse", "R&B <Night>");
  ASSERT_EQ(st.api("settings", {{"tagline", "Soul & more"}}, token).status, 200);
  // Setting the number alone is enough here, since the manifests only name the icon and do not
  // contain it.
  st.editSettings([](tvl::Config& c) { c.Icon = 1'800'000'123; });  // as after an upload
  std::string v = "&v=1800000123";
  // "&" and "<" appear as they are, because JSON needs no escape for them. The console adds its
  // suffix to name only, not to short_name.
  check({
      {"/manifest.webmanifest", manifest("R&B <Night>", "R&B <Night>", "Soul & more", "./", v)},
      {"/console.webmanifest", manifest("R&B <Night> · Console", "R&B <Night>", "Soul & more", "./console.html", v)},
  });
}
