// Reading the details out of the service's reply.
#include "assessment/details_fetch.h"

#include <gtest/gtest.h>

namespace ovaro::assessment::details {
namespace {

using base::json::Json;

TEST(ParseAttemptResponse, TakesDataAsJsonTextOrTheWholeBody) {
  EXPECT_EQ(*parse_attempt_response(R"({"data":"{\"id\":\"a1\"}"})"), Json::parse(R"({"id":"a1"})"));
  // An object under "data" is not unwrapped: the body comes back whole, with "x" beside it.
  EXPECT_EQ(*parse_attempt_response(R"({"data":{"id":"a1"},"x":1})"), Json::parse(R"({"data":{"id":"a1"},"x":1})"));
  EXPECT_EQ(*parse_attempt_response(R"({"id":"a1"})"), Json::parse(R"({"id":"a1"})"));
}

TEST(ParseAttemptResponse, FailsOnBodiesAndDataItCannotRead) {
  EXPECT_FALSE(parse_attempt_response("not json"));
  EXPECT_FALSE(parse_attempt_response(""));
  // The body is valid JSON, but its "data" text is neither JSON nor something that decrypts. Only
  // the start of the error is compared, as the rest is the decryption's own text.
  auto garbage = parse_attempt_response(R"({"data":"abc.def"})");
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().starts_with(
      "data field is neither valid JSON nor decryptable: json_err=<inner not json>, decrypt_err="))
      << garbage.error();
}

}  // namespace
}  // namespace ovaro::assessment::details
