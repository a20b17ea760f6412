// Measures the two linear-time engines on the detector's rules, on the same
// texts: the files given on the command line read as one text, and hostile
// texts of `--mb` MiB each (one line of a single letter, repeats of a rule's
// prefix that never completes, random Base64, an unterminated private key).
//
//   build/check/secret_engines_bench --mb 100 $(find ~/.codex -type f)
//
// For each text: the seconds that RE2::Set and Hyperscan take to tell which
// rules occur, the seconds of the whole detector (that pass, then RE2 to
// locate), its findings, and the process's peak resident memory.
#include <hs/hs.h>
#include <re2/re2.h>
#include <re2/set.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "secrets/detector.h"
#include "secrets/rules.h"

namespace {

double seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peak_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

std::string repeated(const std::string& piece, size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() < bytes) out += piece;
  return out;
}

std::string random_base64(size_t bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937_64 random(1);
  std::string out(bytes, 'A');
  for (char& c : out) c = kAlphabet[random() % 64];
  return out;
}

int on_match(unsigned int, unsigned long long, unsigned long long, unsigned int, void* hits) {
  ++*static_cast<size_t*>(hits);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  size_t mib = 100;
  std::vector<std::pair<std::string, std::string>> texts;
  std::string files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--mb" && i + 1 < argc) {
      mib = std::strtoul(argv[++i], nullptr, 10);
      continue;
    }
    std::ifstream in(arg, std::ios::binary);
    files.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    files.push_back('\n');
  }
  const size_t bytes = mib << 20;
  if (!files.empty()) texts.emplace_back("given files", std::move(files));
  texts.emplace_back("one letter", std::string(bytes, 'a'));
  texts.emplace_back("password= repeated", repeated("password=", bytes));
  texts.emplace_back("sk-ant-api03- repeated", repeated("sk-ant-api03-", bytes));
  texts.emplace_back("random base64", random_base64(bytes));
  texts.emplace_back("unterminated key",
                     "-----BEGIN RSA PRIVATE KEY-----\n" + random_base64(bytes));

  const auto rules = tq::secret_rules();
  re2::RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(int64_t{256} << 20);
  re2::RE2::Set set(options, re2::RE2::UNANCHORED);
  std::vector<const char*> patterns;
  std::vector<std::string> owned;
  std::vector<unsigned int> flags, ids;
  for (size_t i = 0; i < rules.size(); ++i) {
    std::string error;
    if (set.Add(std::string(rules[i].pattern), &error) < 0) {
      std::fprintf(stderr, "RE2 refuses %s: %s\n", std::string(rules[i].name).c_str(),
                   error.c_str());
      return 1;
    }
    owned.emplace_back(rules[i].pattern);
    flags.push_back(HS_FLAG_SINGLEMATCH);
    ids.push_back(static_cast<unsigned int>(i));
  }
  for (const std::string& p : owned) patterns.push_back(p.c_str());
  double re2_compile = seconds([&] { (void)set.Compile(); });
  hs_database_t* db = nullptr;
  hs_compile_error_t* failure = nullptr;
  hs_scratch_t* scratch = nullptr;
  double hs_compile = seconds([&] {
    hs_compile_multi(patterns.data(), flags.data(), ids.data(),
                     static_cast<unsigned int>(patterns.size()), HS_MODE_BLOCK, nullptr, &db,
                     &failure);
    hs_alloc_scratch(db, &scratch);
  });
  std::printf("compile: RE2::Set %.3f s, Hyperscan %.3f s\n", re2_compile, hs_compile);
  tq::Result<tq::SecretDetector> detector = tq::SecretDetector::make();
  if (!detector) return 1;

  std::printf("%-24s %8s %12s %12s %12s %9s %9s\n", "text", "MiB", "RE2::Set s", "Hyperscan s",
              "detector s", "findings", "peak MiB");
  for (const auto& [name, text] : texts) {
    std::vector<int> matched;
    re2::RE2::Set::ErrorInfo info{};
    bool set_failed = false;
    const double re2_time = seconds([&] {
      set_failed = !set.Match(text, &matched, &info) && info.kind != re2::RE2::Set::kNoError;
    });
    size_t hits = 0;
    const double hs_time = seconds([&] {
      hs_scan(db, text.data(), static_cast<unsigned int>(text.size()), 0, scratch, on_match, &hits);
    });
    size_t findings = 0;
    const double detector_time = seconds([&] {
      tq::Result<std::vector<tq::SecretFinding>> found = detector->scan(text);
      findings = found ? found->size() : 0;
    });
    std::printf("%-24s %8zu %11.3f%s %12.3f %12.3f %9zu %9ld\n", name.c_str(), text.size() >> 20,
                re2_time, set_failed ? "!" : " ", hs_time, detector_time, findings, peak_mib());
  }
  std::printf("! RE2::Set gave up (its automaton ran out of memory)\n");
  hs_free_scratch(scratch);
  hs_free_database(db);
  return 0;
}
