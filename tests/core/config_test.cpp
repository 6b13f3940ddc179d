// The settings record and its file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/config.h"
#include "core/files.h"
#include "support/test_station.h"

using namespace tvl;

// The expected text is compared byte for byte, so moving a member, renaming it or changing the
// two-space indent fails here. Members at their empty, false or zero value are still written when
// they belong to the fixed part, as tagline, approval and icon show.
TEST(ConfigFile, EncodingOrderIndentAndLeftOutMembers) {
  Config c;
  c.Station = "A<&>";
  c.PwSalt = "s";
  c.PwHash = "h";
  c.MaxListeners = 500;
  c.ChatOn = true;
  c.Created = 7;
  EXPECT_EQ(encodeConfig(c),
            "{\n  \"station\": \"A<&>\",\n  \"tagline\": \"\",\n  \"pwSalt\": \"s\",\n  \"pwHash\": \"h\",\n"
            "  \"approval\": false,\n  \"maxListeners\": 500,\n  \"chatOn\": true,\n  \"icon\": 0,\n"
            "  \"created\": 7\n}");
  // These five members were absent from the first text because they were empty or false; once set,
  // they follow created.
  c.DuckDomain = "d";
  c.DuckToken = "t";
  // Inserted with Z first but expected with A first: invites are written in key order, not in
  // order of arrival.
  c.Invites["ZZZZ2222"] = Invite{"zed", 1, 0, 0, 5};
  c.Invites["AAAA2222"] = Invite{"ay", 0, 2, 9, 4};
  c.InviteOnly = true;
  c.Tunnel = true;
  std::string text = encodeConfig(c);
  EXPECT_NE(text.find("\"created\": 7,\n  \"duckDomain\": \"d\",\n  \"duckToken\": \"t\",\n  \"invites\": {\n"
                      "    \"AAAA2222\": {\n      \"n\": \"ay\",\n      \"uses\": 0,\n      \"used\": 2,\n"
                      "      \"exp\": 9,\n      \"at\": 4\n    },\n    \"ZZZZ2222\""),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with("  \"inviteOnly\": true,\n  \"tunnel\": true\n}"));
  auto back = parseConfig(text);
  ASSERT_TRUE(back);
  // Encoding the parsed record again compares its written members at once, without an equality
  // operator on Config.
  EXPECT_EQ(encodeConfig(*back), text);
}

TEST(ConfigFile, IcecastTargetsKeepTheirPasswordAndComeBackWhole) {
  Config c;
  c.PwHash = "h";
  std::string plain = encodeConfig(c);
  EXPECT_EQ(plain.find("icecast"), std::string::npos);  // left out when empty
  c.Casts.push_back(CastTarget{"id1", "ice.example", 8443, "/live", "source", "pa\"ss", "on"});
  c.Casts.push_back(CastTarget{"id2", "::1", 8000, "/b", "dj", "x", "auto"});
  std::string text = encodeConfig(c);
  EXPECT_TRUE(text.ends_with("  \"icecast\": [\n    {\n      \"id\": \"id1\",\n      \"host\": \"ice.example\",\n"
                             "      \"port\": 8443,\n      \"mount\": \"/live\",\n      \"user\": \"source\",\n"
                             "      \"password\": \"pa\\\"ss\",\n      \"tls\": \"on\"\n    },\n"
                             "    {\n      \"id\": \"id2\",\n      \"host\": \"::1\",\n      \"port\": 8000,\n"
                             "      \"mount\": \"/b\",\n      \"user\": \"dj\",\n      \"password\": \"x\",\n"
                             "      \"tls\": \"auto\"\n    }\n  ]\n}"))
      << text;
  auto back = parseConfig(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Casts, c.Casts);
  // A list of the wrong shape is a damaged file.
  EXPECT_FALSE(parseConfig("{\"pwHash\": \"h\", \"icecast\": {}}"));
  EXPECT_FALSE(parseConfig("{\"pwHash\": \"h\", \"icecast\": [1]}"));
}

TEST(ConfigFile, WhatCountsAsASetup) {
  struct Case {
    const char* text;
    bool setUp;
  } cases[] = {
      {R"({"pwHash":"x","pwSalt":"y","extra":[1,2]})", true},
      {R"({"pwHash":""})", false},
      {R"({"station":"x"})", false},
      {R"({"pwHash":"x","maxListeners":"5"})", false},
      {R"({"pwHash":"x","approval":1})", false},
      {R"({"pwHash":"x","maxListeners":1.5})", false},
      {R"({"pwHash":"x","invites":{"A":{"uses":"1"}}})", false},
      {R"([1,2])", false},
      {R"({"pwHash":"x",)", false},
      {"", false},
  };
  // A setup needs an object with a non-empty pwHash, and one known member of the wrong type
  // refuses the whole text: 1.5 is not cut to 1, nor "5" read as 5. Unknown members do no harm.
  for (const auto& c : cases) EXPECT_EQ(parseConfig(c.text).has_value(), c.setUp) << c.text;
  auto c = parseConfig(R"({"pwHash":"x"})");
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->ChatOn);  // a missing member stays at its zero value
  EXPECT_EQ(c->MaxListeners, 0);
  // The stored 0 is left as it is; listenerCap turns it into 500 when asked.
  EXPECT_EQ(listenerCap(&*c), 500);
  EXPECT_EQ(encodeConfig(*c).find("extra"), std::string::npos);
}

TEST(ConfigFile, SaveReplacesWholeFileWithMode0600) {
  std::string dir = tvltest::makeTempDir();
  std::string path = dir + "/settings.json";
  Config c;
  c.PwHash = "h";
  saveConfigFile(path, c);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  auto back = loadConfigFile(path);
  ASSERT_TRUE(back);
  // A save that cannot write its temporary file leaves the old file alone.
  std::filesystem::create_directory(path + ".tmp");
  c.Station = "changed";
  // The directory now sitting at the temporary path cannot be opened as a file. The call must
  // return without throwing, and the empty station of the first save must still be read back.
  saveConfigFile(path, c);
  EXPECT_EQ(loadConfigFile(path)->Station, "");
  std::filesystem::remove_all(dir);
}
