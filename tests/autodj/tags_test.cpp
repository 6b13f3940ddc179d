// Title and artist from the uploaded files' ID3 tags, through the real
// upload: what the library shows as a track's name, what "autodj.json"
// keeps, and tracks stored before the tags were kept, which are read once in
// the background after start-up.
#include <gtest/gtest.h>

#include "autodj/adj_store.h"
#include "autodj/adj_support.h"
#include "support/eventually.h"
#include "support/id3_maker.h"

namespace tvltest {
namespace {

namespace fs = std::filesystem;

std::string shownName(TestStation& st, const std::string& token, const std::string& id) {
  nlohmann::json list = st.api("adjlist", {}, token).json();
  for (const auto& t : list["tracks"])
    if (t["id"] == id) return t["n"];
  return "(missing)";
}

// What a tagger writes for a tag with the unsynchronisation flag: a zero
// byte after every 0xFF.
std::string unsynchronised(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    out += c;
    if (static_cast<unsigned char>(c) == 0xFF) out += '\0';
  }
  return out;
}

TEST(AdjTags, TitleAndArtistInEveryEncodingAndVersion) {
  TestStation st;
  std::string token = st.setUp();
  const std::string audio = synthFrames(42);
  struct Row {
    const char* what;
    std::string before, after;  // tag bytes before and after the audio
    std::string shown;          // the upload is named "file"
  };
  const std::string cay = "\xC3\x87" "ay \xC5\x9E" "ark\xC4\xB1s\xC4\xB1";  // Çay Şarkısı in UTF-8
  const std::u16string cay16 = u"\u00C7ay \u015Eark\u0131s\u0131";
  const Row rows[] = {
      {"2.3, UTF-16 with BOM",
       id3Tag(3, id3Frame(3, "TIT2", id3Text16(1, cay16)) + id3Frame(3, "TPE1", id3Text16(1, u"Bar\u0131\u015F"))), "",
       "Bar\xC4\xB1\xC5\x9F - " + cay},
      {"2.4, UTF-8", id3Tag(4, id3Frame(4, "TPE1", id3Text8(3, "M\xC3\xB8ller")) + id3Frame(4, "TIT2", id3Text8(3, cay))),
       "", "M\xC3\xB8ller - " + cay},
      {"2.4, UTF-16BE", id3Tag(4, id3Frame(4, "TIT2", id3Text16(2, u"Night")) + id3Frame(4, "TPE1", id3Text16(2, u"Owl"))),
       "", "Owl - Night"},
      {"2.3, ISO-8859-1", id3Tag(3, id3Frame(3, "TIT2", id3Text8(0, "Caf\xE9")) + id3Frame(3, "TPE1", id3Text8(0, "Z\xFCrich"))),
       "", "Z\xC3\xBCrich - Caf\xC3\xA9"},
      {"2.2", id3Tag(2, id3Frame(2, "TT2", id3Text8(0, "Old Song")) + id3Frame(2, "TP1", id3Text8(0, "Old Band"))), "",
       "Old Band - Old Song"},
      {"ID3v1 only", "", id3v1("Tail Title", "Tail Artist"), "Tail Artist - Tail Title"},
      {"ID3v2 title, ID3v1 artist", id3Tag(3, id3Frame(3, "TIT2", id3Text8(0, "Front"))), id3v1("Back", "Behind"),
       "Behind - Front"},
      {"title alone", id3Tag(3, id3Frame(3, "TIT2", id3Text8(3, "Just A Title"))), "", "Just A Title"},
      {"artist alone: the file's name is the title", id3Tag(3, id3Frame(3, "TPE1", id3Text8(3, "Someone"))), "",
       "Someone - file"},
      {"no tags", "", "", "file"},
      {"several artists (2.4)", id3Tag(4, id3Frame(4, "TPE1", id3Text8(3, std::string("Ann\0Bob", 7))) +
                                             id3Frame(4, "TIT2", id3Text8(3, "Duet"))),
       "", "Ann, Bob - Duet"},
      {"beyond the first plane (UTF-16 surrogates)", id3Tag(3, id3Frame(3, "TIT2", id3Text16(1, u"Hi \U0001F3B5"))), "",
       "Hi \xF0\x9F\x8E\xB5"},
      {"2.4 frame with a data length and unsynchronisation",
       id3Tag(4, id3Frame(4, "TIT2", id3Be(7, 4) + std::string("\x03" "A\xFF\x00" "B", 5) + "c", 0x03)), "",
       "A\xEF\xBF\xBD" "Bc"},
      {"2.3 tag unsynchronised as a whole", id3Tag(3, unsynchronised(id3Frame(3, "TIT2", "\x03X\xFFY")), 0x80), "",
       "X\xEF\xBF\xBDY"},
      {"control characters and blanks are cleaned", id3Tag(3, id3Frame(3, "TIT2", id3Text8(3, "  Tab\tbed \n"))), "",
       "Tabbed"},
  };
  for (const Row& r : rows) {
    std::string name = "file";
    std::string id = uploadNamed(st, token, r.before + audio + r.after, name);
    EXPECT_EQ(shownName(st, token, id), r.shown) << r.what;
  }
}

TEST(AdjTags, KeptInTheLibraryFileAndReadForOlderTracksAfterStartUp) {
  std::string dir = makeTempDir();
  const std::string tagged = id3Tag(3, id3Frame(3, "TIT2", id3Text8(0, "Later")) + id3Frame(3, "TPE1", id3Text8(0, "Known"))) +
                             synthFrames(42);
  {
    TestStation st({.dataDir = dir});
    std::string token = st.setUp();
    std::string name = "named";
    std::string id = uploadNamed(st, token, tagged, name);
    std::string text = readFile(dir + "/autodj.json");
    EXPECT_NE(text.find("\"n\": \"named\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"t\": \"Later\",\n      \"a\": \"Known\",\n"), std::string::npos) << text;
  }
  // A library from before the tags were kept: "t" and "a" are missing, and
  // the track plays under its stored name until its file has been read.
  fs::create_directories(dir + "/music");
  writeFile(dir + "/music/OLDxTRAC.mp3", tagged);
  writeFile(dir + "/autodj.json",
            "{\n  \"on\": false,\n  \"tracks\": [\n    {\n      \"id\": \"OLD-TRAC\",\n      \"f\": \"OLDxTRAC.mp3\",\n"
            "      \"n\": \"stored\",\n      \"d\": 1.09\n    }\n  ],\n  \"cur\": \"\"\n}");
  TestStation st({.dataDir = dir});
  std::string token = st.login();
  EXPECT_TRUE(eventually([&] { return shownName(st, token, "OLD-TRAC") == "Known - Later"; }));
  EXPECT_TRUE(eventually([&] { return readFile(dir + "/autodj.json").find("\"a\": \"Known\"") != std::string::npos; }));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tvltest
