// Renders per second of the shipped login page with realistic settings, into a sink that discards.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tmpl/set.hpp"
#include "tmpl/sink.hpp"
#include "tmpl/value.hpp"

namespace {

using gatehouse::tmpl::Set;
using gatehouse::tmpl::Sink;
using gatehouse::tmpl::Value;

class DiscardingSink final : public Sink {
 public:
  void write(std::string_view bytes) override {
    benchmark::DoNotOptimize(bytes.data());
    written += bytes.size();
  }
  std::size_t written = 0;
};

// Used only when the shipped template cannot be found: a page of similar shape.
constexpr std::string_view StandInPage = R"(<!doctype html><html lang="en"><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; connect-src {{.orgURL}} https:">
<title>Sign in to the cluster</title><style>body{font-family:sans-serif;margin:2em}</style></head><body>
<main id="gh" data-issuer="{{.orgURL}}" data-client="{{.clientID}}" data-server="{{.kubeAPIServer}}" data-ca="{{.kubeCA}}">
<p id="status" role="status"></p><button id="signin">Sign in</button></main>
<script>/* about ten kilobytes of constant script in the real page */</script></body></html>)";

std::string readLoginTemplate() {
  std::string candidates[] = {
      std::string(std::getenv("GATEHOUSE_SOURCE") ? std::getenv("GATEHOUSE_SOURCE") : ".") +
          "/templates/authentication/login.tmpl",
      "templates/authentication/login.tmpl",
      "../../templates/authentication/login.tmpl",
  };
  for (const std::string& path : candidates) {
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  return std::string(StandInPage);
}

// The four settings, as a deployment would have them: a 1.5 KB base64 CA certificate among them.
Value loginData() {
  std::string ca = "LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0tCk1JSUM";
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; ca.size() < 1536; ++i) ca += alphabet[(i * 37 + 11) % alphabet.size()];
  ca += "==";
  return Value(Value::Map{
      {"orgURL", Value("https://login.example.com/oauth2/default")},
      {"clientID", Value("0oa1b2c3d4e5f6g7h8i9")},
      {"kubeCA", Value(ca)},
      {"kubeAPIServer", Value("https://api.prod.example.com:6443")},
  });
}

std::string_view pageName(const Set& set) {
  return set.defined("authentication/login.tmpl") ? "authentication/login.tmpl" : "login.tmpl";
}

// Steady state (release mode): the set is prepared once, every render only executes.
void BM_LoginRender(benchmark::State& state) {
  Set set;
  if (!set.parse("login.tmpl", readLoginTemplate())) {
    state.SkipWithError("login template does not parse");
    return;
  }
  const Value data = loginData();
  DiscardingSink sink;
  if (!set.execute(pageName(set), data, sink)) {
    state.SkipWithError("login template does not render");
    return;
  }
  for (auto _ : state) {
    auto rendered = set.execute(pageName(set), data, sink);
    benchmark::DoNotOptimize(rendered);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(sink.written));
  state.counters["renders/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoginRender);

// Debug mode: every render parses a fresh set and prepares the page before executing it.
void BM_LoginParsePrepareRender(benchmark::State& state) {
  const std::string text = readLoginTemplate();
  const Value data = loginData();
  DiscardingSink sink;
  for (auto _ : state) {
    Set set;
    if (!set.parse("login.tmpl", text)) {
      state.SkipWithError("login template does not parse");
      return;
    }
    auto rendered = set.execute(pageName(set), data, sink);
    benchmark::DoNotOptimize(rendered);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["renders/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoginParsePrepareRender);

}  // namespace

BENCHMARK_MAIN();
