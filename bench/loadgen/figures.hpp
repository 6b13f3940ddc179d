// The figures of one run (one server, one listener count) as a line of
// name=value fields, and the side-by-side table made from such lines.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

using Row = std::map<std::string, std::string>;

// Nearest-rank percentile, with p as a fraction: the 1-based rank is p times the count, rounded
// up. Ten samples give index 4 for p = 0.5 and index 9 for p = 0.99, since 9.9 rounds up to rank
// 10. It sorts the caller's vector in place, so arrival order is lost. No samples give NaN, which
// fmt turns into "-".
inline double percentile(std::vector<float>& v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  std::size_t i = std::size_t(std::ceil(p * double(v.size())));
  return v[std::min(v.size() - 1, i == 0 ? 0 : i - 1)];
}

// A missing figure is NaN and becomes "-", which num reads back as NaN, so it stays missing
// through a written row instead of turning into a zero.
inline std::string fmt(double v, int decimals = 1) {
  if (std::isnan(v)) return "-";
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

// Fields come out in key order because Row is a sorted map. Nothing is escaped, so a value must
// hold no tab or newline if readRows is to read it back whole.
inline std::string rowLine(const Row& r) {
  std::string out;
  for (const auto& [k, v] : r) out += (out.empty() ? "" : "\t") + k + "=" + v;
  return out;
}

// A file that cannot be opened simply yields no rows.
inline std::vector<Row> readRows(const std::string& path) {
  std::vector<Row> rows;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    Row r;
    std::istringstream fields(line);
    // Only the first '=' splits a field, so a value may contain more of them; a field without one
    // is skipped.
    for (std::string f; std::getline(fields, f, '\t');)
      if (auto eq = f.find('='); eq != std::string::npos) r[f.substr(0, eq)] = f.substr(eq + 1);
    // printTable looks up "server" with at(), which throws when the key is absent, so such lines
    // are left out here.
    if (r.count("server")) rows.push_back(r);
  }
  return rows;
}

// An absent field and "-" both become NaN, which passes through fmt and ratio as "-".
inline double num(const Row& r, const std::string& k) {
  auto it = r.find(k);
  return it == r.end() || it->second == "-" ? NAN : std::atof(it->second.c_str());
}

inline std::string ratio(double a, double b) {
  if (std::isnan(a) || std::isnan(b) || b <= 0) return "-";
  return fmt(a / b, 2) + "x";
}

inline void printTable(const std::vector<Row>& rows) {
  std::printf("\n%-8s %5s %11s %10s %6s %9s | %7s %7s %7s | %7s %7s | %4s %4s %8s %4s\n", "server", "N", "listening",
              "CPU s per", "CPU", "RSS KB", "lat p50", "p99", "max", "1st p50", "max", "cut", "lag", "lost", "bad");
  std::printf("%-8s %5s %11s %10s %6s %9s | %7s %7s %7s | %7s %7s | %4s %4s %8s %4s\n", "", "", "",
              "listnr-h", "%core", "/listener", "(ms)", "(ms)", "(ms)", "(ms)", "(ms)", "off", "", "bytes", "");
  // The distinct listener counts, sorted so that the table and the ratios run from small to large
  // whatever the order of the rows.
  std::vector<double> ns;
  for (const Row& r : rows)
    if (std::find(ns.begin(), ns.end(), num(r, "n")) == ns.end()) ns.push_back(num(r, "n"));
  std::sort(ns.begin(), ns.end());
  for (double n : ns) {
    // The fixed list sets the order within each N and limits the table to these three names.
    for (const char* server : {"station", "icecast", "floor"})
      for (const Row& r : rows) {
        if (num(r, "n") != n || r.at("server") != server) continue;
        std::string listening = fmt(num(r, "listening"), 0) + "/" + fmt(n, 0);
        std::printf("%-8s %5.0f %11s %10s %6s %9s | %7s %7s %7s | %7s %7s | %4s %4s %8s %4s\n", server, n,
                    listening.c_str(), fmt(num(r, "cpu_s_per_lh"), 2).c_str(), fmt(num(r, "cpu_pct")).c_str(),
                    fmt(num(r, "rss_kb_per_listener")).c_str(), fmt(num(r, "lat_p50")).c_str(),
                    fmt(num(r, "lat_p99")).c_str(), fmt(num(r, "lat_max")).c_str(), fmt(num(r, "first_p50")).c_str(),
                    fmt(num(r, "first_max")).c_str(), fmt(num(r, "cut"), 0).c_str(), fmt(num(r, "lagging"), 0).c_str(),
                    fmt(num(r, "lost"), 0).c_str(), fmt(num(r, "bad"), 0).c_str());
      }
  }
  std::printf("\n");
  // Ratios of the station to each other server measured at the same N.
  for (const char* other : {"icecast", "floor"})
    for (double n : ns) {
      // If a server has several rows for the same N, the last one is compared, though the table
      // above prints them all.
      const Row* st = nullptr;
      const Row* ot = nullptr;
      for (const Row& r : rows)
        if (num(r, "n") == n && r.at("server") == "station") st = &r;
        else if (num(r, "n") == n && r.at("server") == other) ot = &r;
      if (!st || !ot) continue;
      // The station is the dividend throughout, so a factor above 1 means it used more or was
      // slower.
      std::printf("station/%-7s N=%-5.0f CPU %-7s memory %-7s p99 latency %s\n", other, n,
                  ratio(num(*st, "cpu_s_per_lh"), num(*ot, "cpu_s_per_lh")).c_str(),
                  ratio(num(*st, "rss_kb_per_listener"), num(*ot, "rss_kb_per_listener")).c_str(),
                  ratio(num(*st, "lat_p99"), num(*ot, "lat_p99")).c_str());
    }
  std::string gen;
  for (const Row& r : rows)
    gen += (gen.empty() ? "" : ", ") + r.at("server") + " " + r.at("n") + ": " + fmt(num(r, "loadgen_cpu_pct")) + "%";
  std::printf("load generator CPU (%% of a core): %s\n", gen.c_str());
  for (const Row& r : rows)
    if (r.count("note") && !r.at("note").empty())
      std::printf("note: %s N=%s: %s\n", r.at("server").c_str(), r.at("n").c_str(), r.at("note").c_str());
}

}  // namespace bench
