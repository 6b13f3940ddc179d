/*
 * Checks the console's translated texts, the choice of their language and the filling of their
 * placeholders. The English table serves as the yardstick: every other language must have the same
 * keys, the same placeholders in the same order and as many line breaks. The language choice runs
 * on a made-up environment and system locale, so most of its cases don't depend on the machine.
 * The last test fills in real texts from the tables as well as small samples.
 */
#include "i18n/console_texts.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tvl {
namespace {

// The full set of keys. A key added to the tables must be added here too, since the sizes are
// compared as well as the names.
const std::vector<std::string> kKeys = {
    "console", "lan", "internet", "keepOpen", "setupCode", "dataErr", "portErr",
    "upnp.unsupported", "upnp.noservice", "upnp.denied", "upnp.noext", "upnp.cgnat", "upnp.manual"};

// The placeholders of a text, in order ("%s", "%d", "%v").
std::vector<std::string> placeholders(const std::string& s) {
  // Takes each percent sign with the character after it, whatever that is, and then skips both, so
  // "100%% %s" gives "%%" and "%s". A lone percent sign at the end is ignored. Writing the bound
  // as i + 1 keeps it right for an empty string, where size() - 1 would wrap around.
  std::vector<std::string> out;
  for (std::size_t i = 0; i + 1 < s.size(); ++i)
    if (s[i] == '%') {
      out.push_back(s.substr(i, 2));
      ++i;
    }
  return out;
}

// Counts matches that don't overlap. The part must not be empty, or the search would never move
// on.
std::size_t count(const std::string& s, const std::string& part) {
  std::size_t n = 0;
  for (auto p = s.find(part); p != std::string::npos; p = s.find(part, p + part.size())) ++n;
  return n;
}

TEST(ConsoleTexts, EveryLanguageCarriesTheKeysWithEnglishPlaceholders) {
  const auto langs = consoleLanguages();
  // The order counts too, as whole vectors are compared. A new language has to be entered here in
  // its place.
  ASSERT_EQ(langs, (std::vector<std::string>{"en", "tr", "de", "es", "it", "pt", "hi", "ja", "fr",
                                             "sv", "no", "da", "fi", "ru", "uk", "az", "nl"}));
  const ConsoleTexts& en = consoleTexts("en");
  for (const auto& lang : langs) {
    SCOPED_TRACE(lang);
    ASSERT_TRUE(hasConsoleLanguage(lang));
    const ConsoleTexts& t = consoleTexts(lang);
    // Equal size together with each key being found below means that a table can have no extra
    // key.
    ASSERT_EQ(t.size(), kKeys.size());
    for (const auto& key : kKeys) {
      SCOPED_TRACE(key);
      ASSERT_EQ(t.count(key), 1u);
      const std::string& text = t.at(key);
      EXPECT_FALSE(text.empty());
      // Arguments are filled in by position, so a translation that swapped two placeholders would
      // show the values in the wrong places.
      EXPECT_EQ(placeholders(text), placeholders(en.at(key)));
      EXPECT_EQ(count(text, "\n"), count(en.at(key), "\n"));
      // This is an option the user types, so it must survive translation unchanged.
      EXPECT_EQ(count(text, "-port 8080"), count(en.at(key), "-port 8080"));
      if (lang != "en") {
        EXPECT_NE(text, en.at(key)) << "untranslated";
      }
    }
  }
  EXPECT_FALSE(hasConsoleLanguage("xx"));
  // Comparing addresses shows that an unknown code gives the English table itself, not a copy.
  EXPECT_EQ(&consoleTexts("xx"), &en);
}

TEST(ConsoleTexts, EnglishAndTurkishTexts) {
  struct Case { const char* key; const char* en; const char* tr; };
  // Fixes the exact wording in two languages, so any edit to these texts has to be repeated here.
  const Case cases[] = {
      {"console", "Broadcast console (this computer)", "Yayın konsolu (bu bilgisayarda)"},
      {"lan", "Listeners on the same network", "Aynı ağdaki dinleyiciler"},
      {"internet", "Listeners on the internet", "İnternetteki dinleyiciler"},
      {"keepOpen", "The radio runs as long as this window is open. Close the window to stop it.",
       "Bu pencere açık kaldığı sürece radyo çalışır. Kapatmak için pencereyi kapatın."},
      {"setupCode", "First-time setup code", "İlk kurulum kodu"},
      {"dataErr", "Could not create the settings folder: %v", "Ayar klasörü oluşturulamadı: %v"},
      {"portErr",
       "Port %d is not available (another program may be using it). Try another port: -port 8080\nError: %v",
       "Port %d kullanılamıyor (başka bir program kullanıyor olabilir). Farklı port deneyin: -port 8080\nHata: %v"},
      {"upnp.unsupported", "Your router does not support automatic port opening, or it is turned off.",
       "Modem otomatik port açmayı desteklemiyor ya da kapalı."},
      {"upnp.noservice", "No suitable service was found on the router.", "Modemde uygun servis bulunamadı."},
      {"upnp.denied", "The router did not allow automatic port opening.", "Modem otomatik port açmaya izin vermedi."},
      {"upnp.noext", "The port was opened, but the external IP address could not be determined.",
       "Port açıldı ama dış IP adresi öğrenilemedi."},
      {"upnp.cgnat",
       "Your internet provider uses a shared IP address (CGNAT). For access from outside, ask your provider "
       "for a public/static IP or use the rented-server installation.",
       "İnternet sağlayıcınız paylaşımlı IP (CGNAT) kullanıyor; dışarıdan erişim için sağlayıcınızdan "
       "sabit/genel IP isteyin ya da kiralık sunucu kurulumunu kullanın."},
      {"upnp.manual",
       "To reach listeners on the internet, forward TCP port %d to this computer in your router settings "
       "(see the installation guide).",
       "İnternetteki dinleyiciler için modem ayarlarından TCP %d portunu bu bilgisayara yönlendirin "
       "(kurulum rehberine bakın)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(consoleTexts("en").at(c.key), c.en);
    EXPECT_EQ(consoleTexts("tr").at(c.key), c.tr);
  }
}

TEST(ConsoleTexts, LanguageChoice) {
  using Env = std::map<std::string, std::string>;
  // One case holds all the sources of a choice: the option, the environment variables and the
  // system locale, with the code expected from them.
  struct Case {
    const char* name;
    std::string option;
    Env env;
    std::string locale;
    std::string want;
  };
  // The sources are tried in turn until one names a known language. With option "xx" and LANG
  // "de_DE.UTF-8", the option is unknown, so the region and encoding are cut from LANG and "de"
  // wins. "C" and "POSIX" count as no language, and if nothing fits, the result is "en". Both "nb"
  // and "nn" lead to "no".
  const Case cases[] = {
      {"nothing at all", "", {}, "", "en"},
      {"option nb", "nb", {{"LANG", "de_DE.UTF-8"}}, "", "no"},
      {"option nn-NO", "nn-NO", {}, "", "no"},
      {"option PT", "PT", {}, "", "pt"},
      {"option pt-BR", "pt-BR", {}, "", "pt"},
      {"option with blanks", "  Ja \t", {}, "", "ja"},
      {"Unicode blanks and capitals", "\u00a0\u0130T\u3000", {}, "", "it"},
      {"option unknown falls through", "xx", {{"LANG", "de_DE.UTF-8"}}, "", "de"},
      {"option one letter", "d", {{"LANG", "fi_FI"}}, "", "fi"},
      {"all seventeen accepted", "az", {}, "", "az"},
      {"TAVRILO_LANG before LC_ALL", "", {{"TAVRILO_LANG", "sv"}, {"LC_ALL", "fr_FR.UTF-8"}}, "", "sv"},
      {"LC_ALL before LANG", "", {{"LC_ALL", "fr_FR.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, "", "fr"},
      {"C and POSIX passed over", "",
       {{"LC_ALL", "C"}, {"LC_MESSAGES", "POSIX"}, {"LANG", "pt_BR.UTF-8"}}, "", "pt"},
      {"C.UTF-8 names no language", "", {{"LANG", "C.UTF-8"}, {"LANGUAGE", "uk:ru"}}, "", "uk"},
      {"LANGUAGE last of the variables", "", {{"LANGUAGE", "nl_NL"}}, "tr-TR", "nl"},
      {"system locale last", "xx", {{"LANG", "POSIX"}}, "tr-TR", "tr"},
      {"nothing usable", "zz", {{"LANG", "C"}}, "q", "en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    // Stands in for the real environment and notes each name asked for. A variable that isn't set
    // reads as an empty string.
    auto getenv = [&](const char* name) {
      asked.push_back(name);
      auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    };
    EXPECT_EQ(consoleLangCode(c.option, getenv, [&] { return c.locale; }), c.want);
    // Limits which variables may be consulted. It doesn't require that all of them are, since an
    // earlier source may already have settled the choice.
    for (const auto& name : asked)
      EXPECT_TRUE(name == "TAVRILO_LANG" || name == "LC_ALL" || name == "LC_MESSAGES" || name == "LANG" ||
                  name == "LANGUAGE")
          << name;
  }
  // The real entry point: a valid option wins over whatever the environment says.
  EXPECT_EQ(&consoleLang("de"), &consoleTexts("de"));
  // The blanks are trimmed and the case ignored before "nb" is mapped to "no".
  EXPECT_EQ(&consoleLang(" NB "), &consoleTexts("no"));
}

TEST(ConsoleTexts, FormatText) {
  struct Case {
    std::string got;
    std::string want;
  };
  // Each placeholder takes the next argument, whichever of %s, %d or %v it is. "%%" becomes one
  // percent sign and uses up none. Placeholders without an argument stay as they are, so "%s and
  // %s" with only "one" gives "one and %s", while surplus arguments are dropped. Inserted text
  // isn't scanned again, so a "%s" inside an argument comes out unchanged.
  const Case cases[] = {
      {formatText("Could not create the settings folder: %v", {"permission denied"}),
       "Could not create the settings folder: permission denied"},
      {formatText("  %s: %s://localhost:%d/console.html", {"Console", "http", "8000"}),
       "  Console: http://localhost:8000/console.html"},
      {formatText("100%% %s", {"sure"}), "100% sure"},
      {formatText("%s and %s", {"one"}), "one and %s"},
      {formatText("%s", {"a", "b"}), "a"},
      {formatText("%x stays, %", {"a"}), "%x stays, %"},
      {formatText("no placeholders", {}), "no placeholders"},
      {formatText("%v", {"has %s inside"}), "has %s inside"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

  // Two different placeholders in one real text: "8000" goes to %d and the error to %v, while the
  // 8080 in the advice stays.
  EXPECT_EQ(formatText(consoleTexts("en").at("portErr"), {"8000", "address already in use"}),
            "Port 8000 is not available (another program may be using it). Try another port: -port 8080\n"
            "Error: address already in use");
  EXPECT_EQ(formatText(consoleTexts("tr").at("upnp.manual"), {"8000"}),
            "İnternetteki dinleyiciler için modem ayarlarından TCP 8000 portunu bu bilgisayara yönlendirin "
            "(kurulum rehberine bakın).");
}

}  // namespace
}  // namespace tvl
