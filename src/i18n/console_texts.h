// The texts that the station prints in its console window, in seventeen
// languages, and the choice of one language at start-up.
#pragma once
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace tvl {

// Text key → text. Every language carries the same thirteen keys:
// "console", "lan", "internet", "keepOpen", "setupCode", "dataErr",
// "portErr", "upnp.unsupported", "upnp.noservice", "upnp.denied",
// "upnp.noext", "upnp.cgnat", "upnp.manual". Placeholders: "%s" a text,
// "%d" a decimal integer, "%v" an error's message (see formatText).
using ConsoleTexts = std::map<std::string, std::string>;

// The texts of one language by its two-letter code; an unknown code gives
// the English texts.
const ConsoleTexts& consoleTexts(const std::string& lang);

// The seventeen language codes, "en" first.
std::vector<std::string> consoleLanguages();

// Whether lang is one of the seventeen codes.
bool hasConsoleLanguage(const std::string& lang);

// The user's locale name from the operating system (such as "tr-TR"), or ""
// when it gives none. Empty on Linux and other Unix systems, where the
// environment variables already carry the locale.
std::string systemLocale();

// Chooses the console language. Candidates in turn: option (the "lang"
// command-line value), the environment variables TAVRILO_LANG, LC_ALL,
// LC_MESSAGES, LANG and LANGUAGE, then systemLocale. Each is trimmed and
// lower-cased; one of at least two bytes gives its first two bytes as the
// code ("nb" and "nn" count as "no"); the first code of the table wins,
// "en" when none does. getenv returns "" for an unset variable.
std::string consoleLangCode(const std::string& option,
                            const std::function<std::string(const char*)>& getenv,
                            const std::function<std::string()>& systemLocale);

// consoleLangCode with the process environment and the real system locale,
// giving the chosen language's texts.
const ConsoleTexts& consoleLang(const std::string& option);

// Fills the placeholders "%s", "%d" and "%v" of tmpl, left to right, with
// args (already written as text); "%%" is a single "%". A placeholder
// without an argument and any other "%" sequence stay as they are; surplus
// arguments are ignored.
std::string formatText(const std::string& tmpl, std::initializer_list<std::string> args);

}  // namespace tvl
