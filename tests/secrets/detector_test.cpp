#include "secrets/detector.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "hash/hash.h"
#include "secrets/rules.h"

namespace tq {
namespace {

std::string rule_name(const SecretFinding& f) { return std::string(secret_rules()[f.rule].name); }

SecretDetector detector() {
  Result<SecretDetector> made = SecretDetector::make();
  EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().text());
  return std::move(*made);
}

// Keys are built from pieces so that this file holds no credential-shaped text.
std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(SecretDetectorTest, FindsTheSecretInItsContext) {
  struct Case {
    const char* name;
    std::string text;
    std::string rule;
    std::string secret;  // what the finding covers
  };
  const std::string aws = "AKIA" + repeat("Q7Z2", 4);
  const std::string github = "ghp_" + repeat("a1B2c3", 6);
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0." + repeat("Xy7_", 8);
  const std::string value = std::string("Zq8xT4vLm2") + "Rp9sWk";
  const Case cases[] = {
      {"shell export", "export AWS_ACCESS_KEY_ID=" + aws + "\n", "aws-access-key-id", aws},
      {"json member", "{\"token\": \"" + github + "\"}", "github-token", github},
      {"bearer jwt wins over the header", "curl -H 'Authorization: Bearer " + jwt + "'", "jwt",
       jwt},
      {"assignment value", "DB_PASSWORD=" + value, "secret-assignment", value},
      {"database url password", "postgres://app:" + value + "@db.internal:5432/x",
       "database-url-password", value},
  };
  SecretDetector d = detector();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::vector<SecretFinding>> found = d.scan(c.text);
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->size(), 1u);
    const SecretFinding& f = (*found)[0];
    EXPECT_EQ(rule_name(f), c.rule);
    EXPECT_EQ(c.text.substr(f.offset, f.length), c.secret);
    EXPECT_EQ(hex_lower(f.sha256), sha256_bytes(c.secret));
  }
}

TEST(SecretDetectorTest, LeavesLookalikesAlone) {
  const std::string cases[] = {
      "password=${DB_PASSWORD}",
      "api_key: process.env.OPENAI_KEY",
      "password: hunter2",
      "postgres://user:password@localhost/db",
      "token=AAAAAAAAAAAAAAAAAAAA",
      "commit 3f786850e387550fdab836ed7e6dc881de23001b",
      "id 0f8fad5b-d9cb-469f-a165-70867728950e",
      "[REDACTED:github-token:1a2b3c4d] and password=\"[REDACTED:secret-assignment:0f0f0f0f]\"",
      "ghp_" + repeat("a1B2c3", 6) + "x",  // one character too long
  };
  SecretDetector d = detector();
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    Result<std::vector<SecretFinding>> found = d.scan(text);
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(found->empty()) << rule_name((*found)[0]);
  }
}

TEST(SecretDetectorTest, ForkedDetectorsFindTheSameAndHostileTextEnds) {
  SecretDetector d = detector();
  Result<SecretDetector> other = d.fork();
  ASSERT_TRUE(other.has_value());
  // Runs that make a backtracking engine retry at every position.
  const std::string hostile = repeat("password=", 20000) + repeat("a", 100000) +
                              repeat("-----BEGIN PRIVATE KEY-----", 2000) + "AKIA" +
                              repeat("Q7Z2", 4);
  Result<std::vector<SecretFinding>> a = d.scan(hostile);
  Result<std::vector<SecretFinding>> b = other->scan(hostile);
  ASSERT_TRUE(a.has_value() && b.has_value());
  ASSERT_EQ(a->size(), 1u);
  EXPECT_EQ(rule_name((*a)[0]), "aws-access-key-id");
  EXPECT_EQ((*b)[0].offset, (*a)[0].offset);
}

}  // namespace
}  // namespace tq
