/*
 * Decodes minisign keys and signatures from Base64 text and checks content against them with
 * OpenSSL's Ed25519. The parsers test each decoded length before they copy into fixed arrays, so
 * the checking code gets complete values. verify() compares the key ids, then checks the signature
 * over the content or its digest, then the second signature that covers the trusted comment, if
 * there is one. verify_file() runs the same steps over a mapped file. ed25519_verify() answers
 * only yes or no, so an OpenSSL error counts as a mismatch.
 */
#include "updater/minisign.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/file.h"

namespace ovaro::updater::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The prefix includes its space, because the signed comment starts right after it; one byte more
// or less would make the comment's signature fail.
constexpr std::string_view kTrusted = "trusted comment: ";

std::string_view trim(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The lines of a key or signature file, each without its line end ("\r\n" is taken as well).
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // A final line end adds no empty line, but blank lines in between are kept, since the parsers
  // find lines by position. The views point into the given text, which must outlive them.
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Copies N bytes without looking at the length of the source, so the caller must have checked it.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  std::memcpy(out.data(), bytes.data(), N);
}

Result<std::string> decode(std::string_view text, std::string_view what) {
  auto bytes = base::base64_decode(trim(text));
  if (!bytes) return fail(std::string(what) + " is not valid Base64: " + bytes.error());
  return bytes;
}

// The 74 bytes of a signature line: algorithm, key id, signature.
Result<Signature> parse_signature_line(std::string_view bytes) {
  // This test is what permits the fixed offsets below: 2 bytes of algorithm, 8 of key id and 64 of
  // signature make 74.
  if (bytes.size() != 74) return fail("the signature line has " + std::to_string(bytes.size()) + " bytes, not 74");
  Signature out;
  // The two names differ only in case: "Ed" signs the content itself, "ED" its BLAKE2b-512 digest.
  // verify() chooses its input by this flag.
  auto algorithm = bytes.substr(0, 2);
  if (algorithm == "Ed")
    out.prehashed = false;
  else if (algorithm == "ED")
    out.prehashed = true;
  else
    return fail("unsupported signature algorithm \"" + std::string(algorithm) + "\"");
  copy_into(out.key_id, bytes.substr(2, 8));
  copy_into(out.signature, bytes.substr(10, 64));
  return out;
}

struct FreeKey {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FreeContext {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// A read-only mapping of a whole file, unmapped on every path out.
class Mapping {
 public:
  static Result<Mapping> open(const std::filesystem::path& file) {
    auto fd = base::open_regular(AT_FDCWD, file.c_str(), O_RDONLY);
    if (!fd) return fail(base::os_error_text(fd.error(), base::ErrorText::Plain));
    struct stat info {};
    if (::fstat(fd->get(), &info) != 0) return fail(base::os_error_text(errno, base::ErrorText::Plain));
    Mapping m;
    m.size_ = static_cast<std::size_t>(info.st_size);
    // mmap() refuses a length of zero, so an empty file keeps a null pointer and bytes() returns
    // an empty view for it.
    if (m.size_ == 0) return m;
    void* at = ::mmap(nullptr, m.size_, PROT_READ, MAP_PRIVATE, fd->get(), 0);
    if (at == MAP_FAILED) return fail(base::os_error_text(errno, base::ErrorText::Plain));
    m.data_ = static_cast<const char*>(at);
    return m;
  }
  Mapping() = default;
  // The source is left empty, so a mapping moved out of open() is unmapped once, by its last
  // holder.
  Mapping(Mapping&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  Mapping& operator=(Mapping&&) = delete;
  ~Mapping() {
    if (data_) ::munmap(const_cast<char*>(data_), size_);
  }
  // The view is valid only while the Mapping lives.
  std::string_view bytes() const { return data_ ? std::string_view(data_, size_) : std::string_view(); }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace

// The Base64 is nested: the outer layer wraps the whole key file, and the file's second line is
// Base64 again. That line holds 2 bytes of algorithm, 8 of key id and 32 of key, 42 in all.
Result<PublicKey> parse_public_key(std::string_view base64_file) {
  auto file = decode(base64_file, "the update key");
  if (!file) return fail(file.error());
  auto lines = lines_of(*file);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) return fail("the update key is not a minisign public key");
  auto key = decode(lines[1], "the update key's key line");
  if (!key) return fail(key.error());
  if (key->size() != 42) return fail("the update key has " + std::to_string(key->size()) + " bytes, not 42");
  if (key->substr(0, 2) != "Ed") return fail("the update key is not an Ed25519 key");
  PublicKey out;
  copy_into(out.key_id, std::string_view(*key).substr(2, 8));
  copy_into(out.key, std::string_view(*key).substr(10, 32));
  return out;
}

Result<Signature> parse_signature(std::string_view base64_file) {
  auto bytes = decode(base64_file, "the signature");
  if (!bytes) return fail(bytes.error());
  // Without the comment line the decoded bytes are taken as a bare signature line. Such a
  // signature has no trusted part.
  if (!std::string_view(*bytes).starts_with(kUntrusted)) return parse_signature_line(*bytes);

  auto lines = lines_of(*bytes);
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature.
  if (lines.size() < 4 || !lines[2].starts_with(kTrusted)) return fail("the signature is not a minisign signature");
  auto line = decode(lines[1], "the signature line");
  if (!line) return fail(line.error());
  auto out = parse_signature_line(*line);
  if (!out) return out;
  auto global = decode(lines[3], "the global signature");
  if (!global) return fail(global.error());
  if (global->size() != 64)
    return fail("the global signature has " + std::to_string(global->size()) + " bytes, not 64");
  // The comment is copied because the lines are views into the local decoded text.
  Signature::Trusted trusted{.comment = std::string(lines[2].substr(kTrusted.size())), .global_signature = {}};
  copy_into(trusted.global_signature, *global);
  out->trusted = std::move(trusted);
  return out;
}

// `signature` must point at 64 readable bytes; the length is not passed along.
bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::uint8_t* signature, std::string_view message) {
  std::unique_ptr<EVP_PKEY, FreeKey> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  std::unique_ptr<EVP_MD_CTX, FreeContext> context(EVP_MD_CTX_new());
  if (!pkey || !context) return false;
  // The digest argument stays null because Ed25519 does its own hashing and takes the message in
  // one call.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // OpenSSL returns 1 for a match and zero or a negative value otherwise, so a plain truth test
  // would take some errors for a match.
  return EVP_DigestVerify(context.get(), signature, 64, reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

std::string blake2b512(std::string_view content) {
  std::string digest(64, '\0');
  unsigned int size = 0;
  EVP_Digest(content.data(), content.size(), reinterpret_cast<unsigned char*>(digest.data()), &size, EVP_blake2b512(),
             nullptr);
  return digest;
}

std::string key_id_text(const KeyId& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The id is written from its last byte to its first, as a little-endian number reads: the bytes
  // 01 02 03 04 05 06 07 08 give "0807060504030201".
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    out += kHex[*it >> 4];
    out += kHex[*it & 0xF];
  }
  return out;
}

Status verify(const PublicKey& key, const Signature& signature, std::string_view content) {
  // The id only names a key and proves nothing; comparing it first gives a clearer message than a
  // failed signature would.
  if (signature.key_id != key.key_id)
    return fail("the signature was made with key " + key_id_text(signature.key_id) + ", not with the update key " +
                key_id_text(key.key_id));
  // The digest is kept in a variable because the view passed to ed25519_verify() points into it.
  const std::string digest = signature.prehashed ? blake2b512(content) : std::string();
  if (!ed25519_verify(key.key, signature.signature.data(), signature.prehashed ? std::string_view(digest) : content))
    return fail("the signature does not match the file");
  if (signature.trusted) {
    // The global signature covers the 64 signature bytes followed by the comment, which ties the
    // comment to this one signature: moved to another, it no longer matches.
    std::string message(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    message += signature.trusted->comment;
    if (!ed25519_verify(key.key, signature.trusted->global_signature.data(), message))
      return fail("the trusted comment does not match its signature");
  }
  return {};
}

Status verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& file) {
  auto mapped = Mapping::open(file);
  if (!mapped) return fail("cannot read the download: " + mapped.error());
  // `mapped` holds the mapping until verify() has returned, so the view it reads stays valid.
  return verify(key, signature, mapped->bytes());
}

}  // namespace ovaro::updater::minisign
