/*
 * Checks the parsing and verification of minisign keys and signatures against published vectors,
 * freshly signed content and inputs altered on purpose. The helpers assemble the raw layouts by
 * hand, so the known-answer test does not depend on the signer, while the other tests start from a
 * key pair made by make_signed. The refusal tests compare the start of the error text as well as
 * the failure, so an input turned down for the wrong reason still fails the test.
 */
#include "updater/minisign.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/digest.h"
#include "updater/signer.h"
#include "updater/update_fixture.h"

namespace ovaro::updater::minisign {
namespace {

using base::base64_encode;

// The result is dereferenced unchecked, so pass only well-formed hex literals.
std::string unhex(std::string_view hex) { return *base::from_hex(hex); }

// Key and signature files assembled by hand from raw bytes, independently of the signer.
std::string pub_file(std::string_view key_id, std::string_view key) {
  // The inner Base64 holds 2 + 8 + 32 = 42 bytes; the outer one wraps the whole text, comment line
  // included, because parse_public_key takes the file in that form.
  return base64_encode("untrusted comment: test key\n" + base64_encode("Ed" + std::string(key_id) + std::string(key)) +
                       "\n");
}
std::string sig_line(std::string_view algorithm, std::string_view key_id, std::string_view signature) {
  // Encoded once only: with a 64-byte signature this is the bare line of 2 + 8 + 64 = 74 bytes.
  return base64_encode(std::string(algorithm) + std::string(key_id) + std::string(signature));
}

TEST(Minisign, KnownAnswersOfItsPrimitives) {
  // BLAKE2b-512 of "abc" (RFC 7693, appendix A).
  EXPECT_EQ(base::to_hex(blake2b512("abc")),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
            "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
  // Ed25519 test 1 of RFC 8032: the empty message, read out of hand-made minisign files with algorithm "Ed".
  const std::string id = "\x01\x02\x03\x04\x05\x06\x07\x08";
  auto key = parse_public_key(pub_file(id, unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")));
  ASSERT_TRUE(key) << key.error();
  auto signature = parse_signature(sig_line(
      "Ed", id,
      unhex(
          "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b")));
  ASSERT_TRUE(signature) << signature.error();
  EXPECT_FALSE(signature->trusted);
  EXPECT_TRUE(verify(*key, *signature, ""));
  // The vector signs the empty message, so a single added byte must already break it.
  EXPECT_FALSE(verify(*key, *signature, "x"));
  // The id bytes 01 to 08 print last byte first, since the id is read as a little-endian number.
  EXPECT_EQ(key_id_text(key->key_id), "0807060504030201");
}

struct Signed {
  signer::SecretKey key;
  PublicKey public_key;
  std::string content = "release bytes \x00\x01\x02 end";
};

Signed make_signed() {
  Signed s;
  s.key = *signer::generate();
  // The public half goes through its file form and the parser, so the tests verify with a key
  // obtained the way the updater gets one.
  s.public_key = *parse_public_key(base64_encode(signer::public_key_file(s.key)));
  return s;
}

TEST(Minisign, AcceptsBothAlgorithmsAndTheBareSignatureLine) {
  auto s = make_signed();
  for (bool prehashed : {false, true}) {
    auto file = *signer::sign(s.key, s.content, {.prehashed = prehashed, .trusted_comment = "timestamp:1 file:a"});
    auto parsed = parse_signature(base64_encode(file));
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->prehashed, prehashed);
    ASSERT_TRUE(parsed->trusted);
    EXPECT_EQ(parsed->trusted->comment, "timestamp:1 file:a");
    EXPECT_TRUE(verify(s.public_key, *parsed, s.content)) << (prehashed ? "ED" : "Ed");

    // The second line alone: the signature without its trusted comment.
    auto second = file.substr(file.find('\n') + 1);
    // This line is already Base64 of the raw bytes, so it goes to the parser without the outer
    // encoding that the whole file needs above.
    auto bare = parse_signature(second.substr(0, second.find('\n')));
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_FALSE(bare->trusted);
    EXPECT_TRUE(verify(s.public_key, *bare, s.content));
  }
}

TEST(Minisign, RefusesEveryTampering) {
  auto s = make_signed();
  // A second, unrelated key pair: its id and its key both differ from those of the signer.
  auto other = make_signed();
  const auto file = *signer::sign(s.key, s.content);
  const auto raw_line = testing::signature_line(file);
  // Copies the seed and public key and flips one bit of the id, so that only the comparison of ids
  // can refuse this key.
  auto other_id = signer::SecretKey(s.key);
  other_id.key_id[0] ^= 1;

  std::string tampered = s.content;
  tampered[3] ^= 0x01;
  struct Case {
    const char* name;
    PublicKey key;
    std::string signature_file;
    std::string content;
    std::string error;  // empty: refused by the parser rather than the check
  };
  std::vector<Case> cases{
      {"another key", other.public_key, file, s.content, "the signature was made with key"},
      {"same key under another id", *parse_public_key(base64_encode(signer::public_key_file(other_id))), file,
       s.content, "the signature was made with key"},
      {"one byte changed", s.public_key, file, tampered, "the signature does not match the file"},
      {"trusted comment edited", s.public_key, testing::with_line(file, 2, "trusted comment: ovaro-student release!"),
       s.content, "the trusted comment does not match its signature"},
      {"global signature of another comment", s.public_key,
       testing::with_line(file, 3, base64_encode(*signer::ed25519_sign(s.key, raw_line.substr(10) + "other"))),
       s.content, "the trusted comment does not match its signature"},
      {"unknown algorithm", s.public_key, testing::with_line(file, 1, base64_encode("EX" + raw_line.substr(2))),
       s.content, "unsupported signature algorithm \"EX\""},
      {"signature line cut short", s.public_key, testing::with_line(file, 1, base64_encode(raw_line.substr(0, 73))),
       s.content, "the signature line has 73 bytes, not 74"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_signature(base64_encode(c.signature_file));
    // Errors of the parser and of the check end up in one Status, so a case need not say which of
    // the two refuses it.
    Status outcome = parsed ? verify(c.key, *parsed, c.content) : Status(fail(parsed.error()));
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_TRUE(outcome.error().starts_with(c.error)) << c.name << ": " << outcome.error();
  }
}

TEST(Minisign, RefusesKeysThatAreNotEd25519PublicKeys) {
  auto s = make_signed();
  auto good = signer::public_key_file(s.key);
  auto key_line = good.substr(good.find('\n') + 1);
  // Drops the newline that ends the key file, leaving bare Base64 to decode.
  key_line.pop_back();
  auto raw = *base::base64_decode(key_line);
  // In order: broken outer Base64, a key line without its comment line, a key one byte short, and
  // 42 bytes that start with "ED" instead of "Ed".
  struct Case {
    std::string base64_file;
    std::string error;
  } cases[] = {
      {"not base64!", "the update key is not valid Base64"},
      {base64_encode(key_line + "\n"), "the update key is not a minisign public key"},
      {base64_encode("untrusted comment: k\n" + base64_encode(raw.substr(0, 41)) + "\n"),
       "the update key has 41 bytes, not 42"},
      {base64_encode("untrusted comment: k\n" + base64_encode("ED" + raw.substr(2)) + "\n"),
       "the update key is not an Ed25519 key"},
  };
  for (const auto& c : cases) {
    auto key = parse_public_key(c.base64_file);
    ASSERT_FALSE(key) << c.error;
    EXPECT_TRUE(key.error().starts_with(c.error)) << key.error();
  }
  // The unaltered file still parses, so the refusals above come from the alterations.
  EXPECT_TRUE(parse_public_key(base64_encode(good)));
}

}  // namespace
}  // namespace ovaro::updater::minisign
